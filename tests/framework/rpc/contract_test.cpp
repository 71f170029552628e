/*
 * Checks the helpers that turn protobuf values into text and vet their strings: enum names, a
 * one-line text form of messages, and UTF-8 validity. The tests need no server or shared state;
 * each builds messages in memory and compares the result. Much of the input is data the schema
 * doesn't declare, such as unlisted enum numbers and unknown fields, which must still come out
 * readable.
 */
#include "framework/rpc/contract.h"

#include <gtest/gtest.h>

#include "api/torv/common/common.pb.h"
#include "api/torv/common/errors.pb.h"
#include "api/torv/common/filter.pb.h"
#include "velk/test/echo.pb.h"

namespace rpc = velk::framework::rpc;

// A number without a declared name falls back to decimal, including negative ones: 105 gives "105"
// and -1 gives "-1". A null descriptor takes the same path, so 3 gives "3".
TEST(EnumName, DeclaredValuesByNameOthersInDecimal) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {rpc::EnumName(zel::common::ObjectNotExists), "ObjectNotExists"},
      {rpc::EnumName(static_cast<zel::common::ErrorCode>(105)), "105"},
      {rpc::EnumName(static_cast<zel::common::ErrorCode>(-1)), "-1"},
      {rpc::EnumName(static_cast<zel::common::EntityType>(9)), "9"},
      {rpc::EnumName(zel::common::KeywordFilter::PrefixSearch), "PrefixSearch"},
      {rpc::EnumName(nullptr, 3), "3"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Labels are inserted as b then a but must print as a then b, so the output doesn't depend on the
// map's iteration order. Passwords and tokens are replaced by a marker, and the undeclared mood 5
// prints as a number.
TEST(TextForm, DeclarationOrderNamesBracesMapOrderAndRedaction) {
  velk::test::Sample s;
  s.set_name("n\"q");
  s.set_id(7);
  s.mutable_note()->set_value("x");
  s.set_user_password("hunter2");
  (*s.mutable_labels())["b"] = "2";
  (*s.mutable_labels())["a"] = "1";
  s.add_numbers(1);
  s.add_numbers(2);
  s.set_mood(velk::test::MoodHappy);
  s.set_blob(std::string("\x01\xff", 2));
  s.mutable_child()->set_mood(static_cast<velk::test::Mood>(5));
  s.set_access_token("tok");
  // Unknown fields can't be set through the generated class, so one is appended to the wire bytes
  // and parsed back. The tag is 20 * 8 + 0 = 160 for a varint field, encoded as a0 01, and the
  // value is 03.
  std::string wire = s.SerializeAsString();
  wire += std::string("\xa0\x01\x03", 3);  // field 20 = 3, unknown to the schema
  velk::test::Sample parsed;
  ASSERT_TRUE(parsed.ParseFromString(wire));

  EXPECT_EQ(rpc::TextForm(parsed),
            "name: \"n\\\"q\" id: 7 note {value: \"x\"} user_password: \"[REDACTED]\" "
            "labels {key: \"a\" value: \"1\"} labels {key: \"b\" value: \"2\"} numbers: 1 numbers: 2 "
            "mood: MoodHappy blob: \"\\001\\377\" child {mood: 5} access_token: \"[REDACTED]\" 20: 3");
}

// Three kinds of nothing stay distinct: a null message, a message with no fields set, and a
// submessage that is present but empty.
TEST(TextForm, AbsentAndEmptyMessages) {
  EXPECT_EQ(rpc::TextForm(nullptr), "<nil>");
  EXPECT_EQ(rpc::TextForm(zel::common::ErrorDetail()), "");
  zel::common::ErrorDetail d;
  d.mutable_error();  // present but empty
  EXPECT_EQ(rpc::TextForm(d), "error {}");
}

TEST(CheckUtf8, FindsInvalidTextAnywhereButInBytes) {
  // c3 opens a two-byte sequence, but 28 is not a continuation byte.
  const std::string bad("\xc3\x28", 2);
  // Each case puts text in one place of the message. The last three are malformed in their own
  // way: ed a0 80 encodes the surrogate U+D800, c0 af spells "/" in two bytes instead of one, and
  // e4 b8 lacks its third byte.
  struct Case {
    const char* name;
    std::function<void(velk::test::Sample&)> fill;
    bool ok;
  } cases[] = {
      {"plain valid text", [](auto& s) { s.set_name("héllo 中文"); }, true},
      {"invalid bytes field", [&](auto& s) { s.set_blob(bad); }, true},
      {"top-level string", [&](auto& s) { s.set_name(bad); }, false},
      {"inside a wrapper", [&](auto& s) { s.mutable_note()->set_value(bad); }, false},
      {"map value", [&](auto& s) { (*s.mutable_labels())["k"] = bad; }, false},
      {"map key", [&](auto& s) { (*s.mutable_labels())[bad] = "v"; }, false},
      {"nested message", [&](auto& s) { s.mutable_child()->set_name(bad); }, false},
      {"surrogate", [](auto& s) { s.set_name("\xed\xa0\x80"); }, false},
      {"overlong", [](auto& s) { s.set_name("\xc0\xaf"); }, false},
      {"truncated", [](auto& s) { s.set_name("ab\xe4\xb8"); }, false},
  };
  for (const auto& c : cases) {
    velk::test::Sample s;
    c.fill(s);
    EXPECT_EQ(rpc::CheckUtf8(s).has_value(), c.ok) << c.name;
  }
}
