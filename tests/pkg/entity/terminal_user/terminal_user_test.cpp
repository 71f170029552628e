/*
 * Checks the JSON form of the terminal-user records: what is written as null, which key keeps its
 * own spelling, what a request body may leave out, and how the log form hides a password that the
 * plain form still carries. Values are either written with ToJson and compared as text, or bound
 * from a body with BindJson and inspected member by member, while ExpectRoundTrip covers writing
 * followed by reading. The password cases run a real logger into a memory sink and look at the
 * line it kept.
 */
#include "pkg/entity/terminal_user.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/logger/logger.h"
#include "framework/record/log.h"
#include "tests/pkg/entity/support/record_json.h"

namespace e = velk::entity;
namespace lg = velk::framework::logger;
using velk::entity::testing::BindJson;
using velk::entity::testing::Contains;
using velk::entity::testing::ExpectRoundTrip;
using velk::entity::testing::Make;
using velk::framework::utils::Time;
namespace record = velk::framework::record;

namespace {

// What a request log line holds for the record.
template <class T>
std::string LoggedLine(const T& v) {
  // The test and the logger share the sink, so the line can be read back after the call. If
  // nothing was logged the result is an empty string, which fails a caller's search for expected
  // text instead of calling front() on an empty list.
  auto sink = std::make_shared<lg::MemorySink>();
  lg::Logger log(sink, lg::Level::Debug);
  log.Info("handle request", {record::LogAttr("req", v)});
  auto lines = sink->Lines();
  return lines.empty() ? std::string() : lines.front();
}

}  // namespace

TEST(UserState, NeverExpiringUserWritesNull) {
  EXPECT_EQ(record::ToJson(e::UserState{}), R"({"expired_time":null})");
  // The last argument is the zone offset in seconds: 8 * 3600 = 28800, hence the +08:00 at the end
  // of the expected text.
  e::UserState s{Time::Date(2024, 3, 5, 7, 8, 9, 0, 8 * 3600)};
  EXPECT_EQ(record::ToJson(s), R"({"expired_time":"2024-03-05T07:08:09+08:00"})");
  ExpectRoundTrip(s);
  ExpectRoundTrip(e::UserState{});
  EXPECT_FALSE(BindJson<e::UserState>(R"({"expired_time":null})").ExpiredTime.has_value());
}

TEST(UserPasswords, LogLinesNeverCarryThePassword) {
  const std::string secret = "S3cret!pass";
  e::CreateTerminalUserDTO create;
  create.UserAccount = "alice";
  create.Password = secret;
  create.LoginConfig = {1, 0, 1};
  e::ResetUserPasswordDTO reset{"u1", secret};

  // Both checks are needed: an empty line or a dropped member would also lack the secret. The mask
  // is six stars for an eleven-character password, so its length does not show either.
  for (const std::string& line : {LoggedLine(create), LoggedLine(reset)}) {
    EXPECT_FALSE(Contains(line, secret)) << line;
    EXPECT_TRUE(Contains(line, R"("password":"******")")) << line;
  }
  EXPECT_TRUE(Contains(LoggedLine(create), R"("user_account":"alice")"));
  // The backend still gets it: only the log form masks it.
  EXPECT_TRUE(Contains(record::ToJson(reset), secret));
}

TEST(PasswordPolicy, SequenceRuleKeepsItsCamelCaseKey) {
  e::PasswordPolicy p;
  p.Id = 3;
  p.ForbiddenSeqCharacters = true;
  p.MaximunPasswordFailureBeforeLockout = 5;
  const std::string json = record::ToJson(p);
  // The closing brace in the expected text also pins this key as the last one written.
  EXPECT_TRUE(Contains(json, R"("forbidden_palindrome":false,"forbiddenSeqCharacters":true})")) << json;
  ExpectRoundTrip(p);

  // Members the body leaves out stay empty, so an update can tell "not sent" from "sent as false".
  auto u = BindJson<e::UpdatePasswordPolicyDTO>(R"({"forbiddenSeqCharacters":true,"minimum_password_length":8})");
  EXPECT_EQ(u.ForbiddenSeqCharacters, std::optional<bool>(true));
  EXPECT_EQ(u.MinimumPasswordLength, std::optional<int32_t>(8));
  EXPECT_FALSE(u.MaximumPasswordExpiration.has_value());
  EXPECT_FALSE(u.ForbiddenPalindrome.has_value());
}

TEST(PasswordState, UpdateOptionMayLeaveEveryMemberOut) {
  auto none = BindJson<e::UpdateUserPasswordStateOption>("{}");
  // This asks whether a value is present, not what it is: a false that was sent would fail it too.
  EXPECT_FALSE(none.ForceChangePasswordOnNextLogin || none.AllowChangePassword || none.PasswordNeverExpired ||
               none.PasswordExpiredTime);
  auto some = BindJson<e::UpdateUserPasswordStateOption>(R"({"allow_change_password":false})");
  EXPECT_EQ(some.AllowChangePassword, std::optional<bool>(false));
  ExpectRoundTrip(e::PasswordState{true, false, false, "2024-03-05 07:08:09"});
}

TEST(TerminalUserJson, MirroredRecordsReadBack) {
  ExpectRoundTrip(Make<e::TerminalUser>([](auto& v) {
    v.Id = "u1";
    v.UserAccount = "alice";
    v.Status = 1;
    v.LoginConfig = "0101";
  }));
  ExpectRoundTrip(Make<e::TerminalUserGroup>([](auto& v) {
    v.Id = "g1";
    v.CreatedByUserId = "7";
    v.Editable = true;
    v.CreateAt = Time::Date(2024, 3, 5, 7, 8, 9, 5, 0);
  }));
  e::ModifyUserAuthenticationConfigureRequest m;
  m.UserId = "u1";
  m.Primary.Source = {"ldap", "directory"};
  m.Primary.AdditionConfig = {{"base_dn", "dc=example"}};
  m.Others.push_back({{"otp", "one-time"}, {}});
  ExpectRoundTrip(m);
  auto from_body = BindJson<e::ModifyUserAuthenticationConfigureRequest>(
      R"({"primary":{"source":{"id":"a","description":""},"addition_config":{}},"others":[]})");
  EXPECT_EQ(from_body.UserId, "") << "the user id comes from the path";
  EXPECT_EQ(from_body.Primary.Source.Id, "a");
}
