/*
 * Helpers that parse a JSON text and bind it to a record type, for tests of converters and binding
 * rules.
 */
#pragma once
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "framework/record/record.h"

namespace velk::apiconvert::testing {

template <class T>
T BindJson(const std::string& text) {
  auto bound = record::Bind<T>(boost::json::parse(text));
  EXPECT_TRUE(bound.has_value()) << text;
  // The failed expectation doesn't end the test, so a default record is returned instead.
  return bound.value_or(T{});
}

template <class T>
bool Binds(const std::string& text) {
  return record::Bind<T>(boost::json::parse(text)).has_value();
}

}  // namespace velk::apiconvert::testing
