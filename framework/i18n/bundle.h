#pragma once
// The process-wide message bundle: TOML catalogs per language. Built once during process
// initialisation (built-in catalogs, then "languages" under the working directory, then the
// catalogs the application registered), read-only afterwards.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/errors/error.h"
#include "framework/i18n/language.h"

namespace velk::framework::i18n {

// CLDR plural categories.
enum class PluralForm : uint8_t { Zero, One, Two, Few, Many, Other };
inline constexpr size_t kPluralForms = 6;

struct Message {
  std::array<std::optional<std::string>, kPluralForms> forms;
  const std::optional<std::string>& Form(PluralForm f) const { return forms[static_cast<size_t>(f)]; }
};

struct CatalogLanguage {
  LanguageTag tag;
  std::unordered_map<std::string, Message> messages;
};

class Bundle {
 public:
  // English is the default language and the first entry of the language list.
  Bundle();

  // Parses one catalog file; its language is the part of the name between the last two dots
  // and its format the part after the last dot ("locale.zh-Hans.toml"). Messages replace those
  // of the same ID loaded earlier for that language; nothing is merged when the file fails.
  Status AddCatalog(std::string_view file_name, std::string_view content);

  const std::vector<CatalogLanguage>& Languages() const { return languages_; }
  std::vector<std::string> LanguageNames() const;
  // The best catalog language for the tags; English when none matches.
  const CatalogLanguage& Match(const std::vector<LanguageTag>& desired) const;

 private:
  std::vector<CatalogLanguage> languages_;
  std::vector<LanguageTag> tags_;
};

struct LocaleFile {
  std::string name;
  std::string content;
};
// A set of catalog files (embedded in the binary, or anything else that can list them).
using LocaleFileSystem = std::function<Result<std::vector<LocaleFile>>()>;

// The framework's catalogs: locale.en.toml, locale.zh-Hans.toml, locale.zh-Hant.toml.
LocaleFileSystem BuiltinLocaleFileSystem();
// A file system over catalog texts compiled into the binary (see embed_catalogs.cmake).
struct EmbeddedFile {
  std::string_view name;
  std::string_view content;
};
LocaleFileSystem EmbeddedLocaleFileSystem(std::vector<EmbeddedFile> files);

// Appends a file system whose catalogs are loaded last when the bundle is built.
void RegisterOuterLocaleFileSystem(LocaleFileSystem fs);

struct BundleSources {
  LocaleFileSystem inner;
  // Catalog files "locale.*.toml" found here, in subdirectories too; skipped when absent.
  std::filesystem::path directory;
  std::vector<LocaleFileSystem> outer;
};

// Builds a bundle, logging each step through the default logger. Fails only when the inner
// catalogs cannot be listed or loaded.
Result<std::shared_ptr<const Bundle>> BuildBundle(const BundleSources& sources);

// Builds the process bundle from the built-in catalogs, "<working directory>/languages" and the
// registered file systems, installs it and resets the default language to English.
Status InitBundle();

// Makes `bundle` the one texts are rendered with.
void InstallBundle(std::shared_ptr<const Bundle> bundle);
std::shared_ptr<const Bundle> CurrentBundle();

}  // namespace velk::framework::i18n
