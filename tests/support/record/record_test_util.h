#pragma once
// Helpers the record-binding and local-time tests share.
#include <gtest/gtest.h>

#include <time.h>

#include <boost/json/parse.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "framework/record/record.h"
#include "framework/utils/time.h"

namespace velk::testing {

// Requests reach the converters bound from JSON, so the tests build them the same way.
template <class T>
T BindJson(std::string_view json) {
  auto bound = framework::record::Bind<T>(boost::json::parse(json));
  EXPECT_TRUE(bound.has_value()) << json;
  return bound.has_value() ? *bound : T{};
}

template <class T>
bool Binds(std::string_view json) {
  return framework::record::Bind<T>(boost::json::parse(json)).has_value();
}

// Local times depend on TZ; a zone other than UTC makes a missing conversion show. The old
// value is put back so later tests see the zone they started with. The process reads TZ once, so
// each change is read again explicitly.
class ScopedZone {
 public:
  explicit ScopedZone(const std::string& zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone.c_str(), 1);
    framework::utils::ReloadLocalZone();
  }
  ~ScopedZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    framework::utils::ReloadLocalZone();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace velk::testing
