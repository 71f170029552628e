/*
 * Keeps one process-wide table from numeric codes to functions that build their texts, guarded by
 * a shared mutex. Lookups take the lock shared, while registration and initialisation take it
 * exclusively. InitErrCodeDictionary replaces the whole table, so it has to run before other codes
 * are registered, or their entries are lost.
 */
#include "framework/errcode/error_code.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace velk::framework::errcode {
namespace {

// Filled during initialisation and read by every request afterwards.
struct Table {
  std::shared_mutex mu;
  std::unordered_map<int64_t, Dictionary> entries;
};

Table& Dict() {
  static Table t;
  return t;
}

std::unordered_map<int64_t, Dictionary> FrameworkEntries() {
  return {
      {Succeed.Code(), &i18n::Succeed},
      {ServerInternalError.Code(), &i18n::ServerInternalError},
      {DatabaseOperationError.Code(), &i18n::DatabaseOperationError},
      {NoAccessPermissionError.Code(), &i18n::NoAccessPermissionError},
      {UnimplementedMethodError.Code(), &i18n::UnimplementedMethodError},
      {FileAccessError.Code(), &i18n::FileAccessError},
      {FileWriteError.Code(), &i18n::FileWriteError},
  };
}

}  // namespace

i18n::LocalizedText ErrorCode::Localized() const {
  Dictionary ctor;
  {
    auto& t = Dict();
    std::shared_lock lock(t.mu);
    auto it = t.entries.find(code_);
    // Copied out so that the constructor runs after the lock is released and may itself use the
    // table.
    if (it != t.entries.end()) ctor = it->second;
  }
  // An entry holding an empty function falls back like a missing one.
  return ctor ? ctor() : i18n::ServerInternalErrorWithSubCode(code_);
}

std::string ErrorCode::Text() const { return Localized().Localize({"en"}); }

void InitErrCodeDictionary() {
  auto& t = Dict();
  std::unique_lock lock(t.mu);
  t.entries = FrameworkEntries();
}

void RegisterErrCodeDictionary(ErrorCode code, Dictionary constructor) {
  auto& t = Dict();
  std::unique_lock lock(t.mu);
  t.entries.insert_or_assign(code.Code(), std::move(constructor));
}

ErrorCode AsOrDefault(const Error& err, std::initializer_list<ErrorCode> defaults) {
  // An empty error carries no code, so it too yields the default rather than Succeed.
  if (const ErrorCode* c = err.As<ErrorCode>()) return *c;
  return defaults.size() > 0 ? *defaults.begin() : ServerInternalError;
}

}  // namespace velk::framework::errcode
