/*
 * Checks the converters between the API's request and answer types and the domain types for users,
 * user groups, password settings, roles, data sources and login records. Each test fills an input
 * by hand or binds it from JSON with BindJson, passes its address to a converter and inspects the
 * optional that comes back. Where the whole record matters, ToJson turns the result into one
 * string, so key order, null lists and members left at their defaults all belong to the
 * expectation. The tests share only constant key tables and a helper that builds policy JSON, so
 * they need no particular order.
 */
#include "cmd/velkserver/internal/convert/user_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/record/record.h"
#include "tests/support/record/record_test_util.h"

namespace velk::apiconvert {
namespace {

using framework::record::ToJson;
using velk::testing::BindJson;

// The converters take a pointer and answer an optional, and a null pointer has to come back as an
// empty optional. Each converter used further down has its line here, so a new one needs a line
// too.
TEST(UserOps, AbsentArgumentsGiveAbsentResults) {
  EXPECT_FALSE(ApiTerminalUserFilter2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiCreateUser2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiBatchUpdateUserStatus2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiUpdateLoginConfig2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiBatchUpdateUserLoginConfig2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiUpdatePasswordPolicy2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiUpdatePasswordState2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiUserRedirect2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiCreateUserGroup2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiUpdGroup2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiTerminalUserGroupFilter2Entity(nullptr).has_value());
  EXPECT_FALSE(EntityTerminalUser2Api(nullptr).has_value());
  EXPECT_FALSE(EntityPasswordPolicy2Api(nullptr).has_value());
  EXPECT_FALSE(EntityPasswordState2Api(nullptr).has_value());
  EXPECT_FALSE(EntityDataSource2Api(nullptr).has_value());
  EXPECT_FALSE(EntityUserLoginInfo2Api(nullptr).has_value());
  EXPECT_FALSE(EntityUserRole2Api(nullptr).has_value());
}

// ---- API to domain ---------------------------------------------------------------------------

TEST(UserOps, LoginTimeTextBecomesOneBytePerCharacterInEveryConverter) {
  // One row feeds all three converters that turn login-time text into bytes, so they cannot drift
  // apart in how they treat a character. The name only labels a failure.
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint8_t> bytes;
  };
  // A byte is the character's code minus that of '0' (48). For "a/" that is 97 - 48 = 49 and 47 -
  // 48 = -1, which an unsigned byte holds as 255. Empty text gives an empty list, not an absent
  // result.
  const std::vector<Case> cases = {
      {"digits", "0110", {0, 1, 1, 0}},
      {"empty", "", {}},
      {"higher digits", "925", {9, 2, 5}},
      // Nothing is checked: other characters wrap around modulo 256.
      {"letter and slash", "a/", {49, 255}},
  };
  for (const auto& c : cases) {
    types::CreateUserRequest create;
    create.login_time_config = c.text;
    EXPECT_EQ(ApiCreateUser2Entity(&create)->LoginConfig, c.bytes) << c.name;

    types::UpdateUserLoginTimeConfigRequest one{"u1", c.text};
    auto dto = ApiUpdateLoginConfig2Entity(&one);
    EXPECT_EQ(dto->UserId, "u1");
    EXPECT_EQ(dto->LoginTimeConfig, c.bytes) << c.name;

    // The id u1 is listed twice on purpose: the batch must keep the caller's order and its
    // duplicates, neither sorting nor merging ids.
    types::BatchUpdateUserLoginTimeConfigRequest many{{"u1", "u2", "u1"}, c.text};
    auto batch = ApiBatchUpdateUserLoginConfig2Entity(&many);
    EXPECT_EQ(batch->UserIds, (std::vector<std::string>{"u1", "u2", "u1"}));
    EXPECT_EQ(batch->LoginTimeConfig, c.bytes) << c.name;
  }
}

// The request sets associate_default_usergroup and password_never_expired to true, yet the
// entity's flags must all read false. That shows the two are dropped by the converter and were not
// merely missing from the input.
TEST(UserOps, CreateUserCarriesIdentityAndContactButNoFlagsOrSourceName) {
  auto req = BindJson<types::CreateUserRequest>(
      R"({"user_account":"alice","name":"Alice","display_name":"A. Liddell","password":"pw",)"
      R"("datasource_id":"ds1","organization_id":"o1","telphone_number":"123","employee_id":"e7",)"
      R"("email":"a@x","associate_default_usergroup":true,"login_time_config":"10",)"
      R"("password_state":{"password_never_expired":true}})");
  auto dto = ApiCreateUser2Entity(&req);
  ASSERT_TRUE(dto.has_value());
  // Comparing the full text also pins what must stay blank: datasource_name is empty because the
  // request brings only a datasource id. The text "10" arrives as the list [1,0].
  EXPECT_EQ(ToJson(*dto), R"({"user_account":"alice","name":"Alice","display_name":"A. Liddell","password":"pw",)"
                          R"("datasource_id":"ds1","datasource_name":"","organization_id":"o1",)"
                          R"("telphone_number":"123","employee_id":"e7","email":"a@x",)"
                          R"("modifypassword_next_login":false,"forbidden_modifypassword":false,)"
                          R"("password_never_expire":false,"grant_adddomain_permission":false,)"
                          R"("grant_exitdomain_permission":false,"associate_default_usergroup":false,)"
                          R"("login_config":[1,0]})");
}

// Every list in the request holds its own distinct value, so a list copied into the wrong member
// shows up as the wrong word.
TEST(UserOps, UserFilterCarriesOnlyTheFiveForwardedLists) {
  auto filter = BindJson<types::UserFilter>(
      R"({"useraccount_filter":["acc"],"name_filter":["nm"],"organization_id_filter":["org"],)"
      R"("group_id_filter":["grp"],"role_id_filter":["role"],"status_filter":[1],)"
      R"("last_active_time_filter":["2024-01-01 00:00:00"],"datasource_id_filter":["ds"],)"
      R"("email_filter":["mail"],"employee_id_filter":["emp"]})");
  auto out = ApiTerminalUserFilter2Entity(&filter);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->UserAccountFilter, std::vector<std::string>{"acc"});
  // The names change sides here: what the API calls name_filter is matched against the display
  // name in the domain filter.
  EXPECT_EQ(out->DisplaynameFilter, std::vector<std::string>{"nm"});
  EXPECT_EQ(out->EmployIdFilter, std::vector<std::string>{"emp"});
  EXPECT_EQ(out->EmailFilter, std::vector<std::string>{"mail"});
  EXPECT_EQ(out->DataSourceIdFilter, std::vector<std::string>{"ds"});
  // The request did send a role and a status, so empty lists here mean the converter leaves them
  // out.
  EXPECT_TRUE(out->RoleIdFilter.empty());
  EXPECT_TRUE(out->StatusFilter.empty());

  // A filter sent without any list is still a filter, with no conditions.
  types::UserFilter empty;
  // An empty filter must be told apart from a null one: only the null pointer gives an absent
  // result.
  auto none = ApiTerminalUserFilter2Entity(&empty);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->UserAccountFilter.empty());
}

TEST(UserOps, BatchStatusCopiesIdsAndStatus) {
  types::BatchUpdateTerminalUserStatusRequest req{{"u1", "u2"}, 1};
  auto dto = ApiBatchUpdateUserStatus2Entity(&req);
  ASSERT_TRUE(dto.has_value());
  EXPECT_EQ(dto->UserIds, (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(dto->UserStatus, 1);
}

// Both sides list the sixteen settings under the same keys in the same order, so a setting copied
// into the wrong member shows as a difference between the two JSON texts.
constexpr const char* kPolicyInts[] = {"maximum_password_expiration",
                                       "minimum_password_expiration",
                                       "minimum_password_length",
                                       "minimum_password_character_classes_number",
                                       "old_keys_kept_number",
                                       "maximum_password_failures_before_lockout",
                                       "maximum_failure_count_reset_interval_seconds",
                                       "password_lockout_seconds"};
// The order of these keys, like that of the integers above, must follow the field order of both
// records, because the tests compare whole JSON texts. The last key is spelled in camel case,
// unlike the others, and has to match exactly.
constexpr const char* kPolicyFlags[] = {
    "force_contains_uppercase", "force_contains_lowercase",    "force_contains_special_characters",
    "force_contains_numbers",   "forbidden_contains_username", "open_dict_check",
    "forbidden_palindrome",     "forbiddenSeqCharacters"};

// The settings with distinct numbers and only the flag at `flag` set.
std::string PolicySettingsJson(int flag) {
  // Builds only the inside of an object: the callers add the braces and, for the answer type, the
  // id and name in front.
  std::string json;
  // Each integer gets its own value, 100 for maximum_password_expiration up to 107 for
  // password_lockout_seconds, so two swapped settings cannot look alike. Every one ends in a comma
  // because the flags follow.
  for (int i = 0; i < 8; ++i) json += "\"" + std::string(kPolicyInts[i]) + "\":" + std::to_string(100 + i) + ",";
  for (int i = 0; i < 8; ++i) {
    // The last flag, at index 7, takes no comma, since the caller closes the object right after
    // it.
    json += "\"" + std::string(kPolicyFlags[i]) + "\":" + (i == flag ? "true" : "false") + (i < 7 ? "," : "");
  }
  return json;
}

// A flag has just two values, so a single run could not tell eight of them apart. Eight runs with
// one flag true in each do: if two flags were crossed, the true value would turn up under the
// other key.
TEST(UserOps, PasswordPolicyUpdateCarriesEverySettingToItsOwnMemberAsPresent) {
  for (int flag = 0; flag < 8; ++flag) {
    const std::string json = "{" + PolicySettingsJson(flag) + "}";
    auto req = BindJson<types::UpdatePasswordPolicy>(json);
    auto dto = ApiUpdatePasswordPolicy2Entity(&req);
    ASSERT_TRUE(dto.has_value());
    // The expected text is the input itself. It holds no null, so the comparison also proves that
    // each optional member of the result is filled.
    EXPECT_EQ(ToJson(*dto), json) << "flag " << kPolicyFlags[flag];
  }
  // Zero and false are values like any other: they arrive present.
  types::UpdatePasswordPolicy zero;
  auto dto = ApiUpdatePasswordPolicy2Entity(&zero);
  // Presence is asserted before the value is read, as reading an empty optional is undefined.
  ASSERT_TRUE(dto->MaximumPasswordExpiration.has_value());
  EXPECT_EQ(*dto->MaximumPasswordExpiration, 0);
  ASSERT_TRUE(dto->ForbiddenSeqCharacters.has_value());
  EXPECT_FALSE(*dto->ForbiddenSeqCharacters);
}

TEST(UserOps, PasswordPolicyAnswerCarriesEverySettingToItsOwnMember) {
  for (int flag = 0; flag < 8; ++flag) {
    // The id is 2^64 - 1, the largest unsigned 64-bit value. Passing it through a signed or
    // floating-point type on the way would change its digits in the answer.
    const std::string json = R"({"id":18446744073709551615,"name":"default",)" + PolicySettingsJson(flag) + "}";
    auto policy = BindJson<entity::PasswordPolicy>(json);
    auto api = EntityPasswordPolicy2Api(&policy);
    ASSERT_TRUE(api.has_value());
    EXPECT_EQ(ToJson(*api), json) << "flag " << kPolicyFlags[flag];
  }
}

// Each member has three states to keep apart: not sent, sent as false or empty, and sent with a
// real value. Collapsing the first two would turn a setting the caller left alone into a change.
TEST(UserOps, PasswordStateOptionKeepsThePresenceOfEachMember) {
  struct Case {
    const char* name;
    const char* json;
  };
  // Null stands for a member that was not sent. Since each row is both input and expected output,
  // a null that became false, or an empty time that became null, fails the comparison.
  const std::vector<Case> cases = {
      {"nothing sent", R"({"force_change_password_on_next_login":null,"allow_change_password":null,)"
                       R"("password_never_expired":null,"password_expired_time":null})"},
      {"false and empty are sent values",
       R"({"force_change_password_on_next_login":false,"allow_change_password":null,)"
       R"("password_never_expired":false,"password_expired_time":""})"},
      {"each member in its own place",
       R"({"force_change_password_on_next_login":true,"allow_change_password":false,)"
       R"("password_never_expired":null,"password_expired_time":"2024-05-01 08:00:00"})"},
      {"only the second flag", R"({"force_change_password_on_next_login":null,"allow_change_password":true,)"
                               R"("password_never_expired":null,"password_expired_time":null})"},
  };
  for (const auto& c : cases) {
    auto req = BindJson<types::UpdateUserPasswordStateOption>(c.json);
    auto option = ApiUpdatePasswordState2Entity(&req);
    ASSERT_TRUE(option.has_value()) << c.name;
    EXPECT_EQ(ToJson(*option), c.json) << c.name;
  }
}

// Unlike the update option, the stored state has plain flags with no "not sent" case, so the
// answer always shows true or false.
TEST(UserOps, PasswordStateAnswerCopiesFlagsAndTimeText) {
  entity::PasswordState state;
  state.ForceChangePasswordOnNextLogin = true;
  state.AllowChangePassword = false;
  state.PasswordNeverExpired = true;
  state.PasswordExpiredTime = "2024-05-01 08:00:00";
  auto api = EntityPasswordState2Api(&state);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(ToJson(*api), R"({"force_change_password_on_next_login":true,"allow_change_password":false,)"
                          R"("password_never_expired":true,"password_expired_time":"2024-05-01 08:00:00"})");

  // The second round inverts every flag and empties the time, so a converter that wrote a fixed
  // value for one of them would fail in one of the two rounds. The values follow the member order:
  // force change, allow change, never expired, expiry time.
  state = entity::PasswordState{false, true, false, ""};
  EXPECT_EQ(ToJson(*EntityPasswordState2Api(&state)),
            R"({"force_change_password_on_next_login":false,"allow_change_password":true,)"
            R"("password_never_expired":false,"password_expired_time":""})");
}

// Both members are strings, so exchanging them would still compile; the different hosts make it
// visible.
TEST(UserOps, RedirectKeepsSourceAndTargetApart) {
  types::UserRedirect in{"http://a/", "http://b/"};
  auto out = ApiUserRedirect2Entity(&in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->SourceUrl, "http://a/");
  EXPECT_EQ(out->TargetUrl, "http://b/");
}

// The creator's id and name and the editable mark are sent but have no place in the entity, so
// they must vanish without disturbing the rest.
TEST(UserOps, UserGroupRequestsCarryOnlyWhatTheServiceUses) {
  auto create = BindJson<types::CreateUserGroupRequest>(
      R"({"name":"ops","create_by_user_id":"42","created_by_user_name":"admin","editable":true,"comment":"c"})");
  // The request carries no data source, so both data source members stay empty.
  EXPECT_EQ(ToJson(*ApiCreateUserGroup2Entity(&create)),
            R"({"name":"ops","comment":"c","datasource_id":"","datasource_name":""})");
  // This time the comment is left out. It must reach the entity as an empty string.
  create = BindJson<types::CreateUserGroupRequest>(
      R"({"name":"ops","create_by_user_id":"42","created_by_user_name":"admin","editable":false})");
  EXPECT_EQ(ApiCreateUserGroup2Entity(&create)->Comment, "");

  auto update = BindJson<types::UpdateUserGroupRequest>(R"({"id":"g1","name":"ops","comment":"c"})");
  EXPECT_EQ(ToJson(*ApiUpdGroup2Entity(&update)), R"({"id":"g1","name":"ops","comment":"c"})");

  // Only the name list survives, under the key name_filters; the data source list is sent to show
  // that it is dropped.
  auto filter = BindJson<types::UserGroupFilter>(R"({"name_filter":["a","b"],"datasource_id_filter":["ds"]})");
  EXPECT_EQ(ToJson(*ApiTerminalUserGroupFilter2Entity(&filter)), R"({"name_filters":["a","b"]})");
}

// ---- domain to API ---------------------------------------------------------------------------

TEST(UserOps, TerminalUserAnswerFillsTheEightCopiedMembersOnly) {
  // Members that are not carried get values as well, so a blank in the answer is the converter's
  // doing and not a gap in the input.
  entity::TerminalUser u;
  u.Id = "u1";
  u.UserAccount = "alice";
  u.Name = "Alice";  // not carried
  u.DisplayName = "A. Liddell";
  u.PrincipalName = "alice@REALM";
  u.Status = 1;
  u.OrganizationId = "o1";  // not carried
  u.DataSourceName = "VELK";
  u.EmployeeId = "e7";
  u.Email = "a@x";
  u.Phone = "123";                        // not carried
  u.LoginConfig = "0110";                 // not carried
  u.ExpiredTime = "2025-01-01 00:00:00";  // not carried
  auto api = EntityTerminalUser2Api(&u);
  ASSERT_TRUE(api.has_value());
  // The name stays empty although the entity has one: callers see display_name instead. An empty
  // list such as role_names is written as null, not as [].
  EXPECT_EQ(ToJson(*api), R"({"id":"u1","user_account":"alice","name":"","display_name":"A. Liddell","status":1,)"
                          R"("role_names":null,"area_id":"","area_name":"","datasource_name":"VELK",)"
                          R"("telphone_number":"","employee_id":"e7","email":"a@x","login_time_config":"",)"
                          R"("last_active_time":"","principal_name":"alice@REALM"})");
}

TEST(UserOps, DataSourceAndLoginRecordAnswers) {
  entity::DataSource ds{"ds1", "VELK"};
  EXPECT_EQ(ToJson(*EntityDataSource2Api(&ds)), R"({"id":"ds1","name":"VELK"})");

  // Most members are renamed on the way: Username becomes user_account and OccurredTime becomes
  // action_time. The record's id, type and address have no counterpart in the answer, and action
  // stays empty even though the type is "login".
  entity::TerminalLoginLogoutRecord r;
  r.Id = "r1";
  r.Type = "login";
  r.Devsn = "SN-9";
  r.Username = "alice";
  r.Hostname = "pc-9";
  r.Ipaddress = "10.0.0.9";
  r.OccurredTime = "2024-05-01 08:00:00";
  EXPECT_EQ(ToJson(*EntityUserLoginInfo2Api(&r)),
            R"({"user_account":"alice","devsn":"SN-9","hostname":"pc-9","registry_status":0,"action":"",)"
            R"("action_time":"2024-05-01 08:00:00"})");
}

TEST(UserOps, RoleAnswerConvertsPermissionsInOrderAndLeavesTheTimeEmpty) {
  entity::Role role;
  role.Id = "r1";
  role.Name = "auditor";
  role.Comment = "reads logs";
  // A negative creator id shows that the value stays signed all the way to the JSON text.
  role.CreateByUserId = -5;
  role.CreateByUserName = "root";
  // The ids go in as p2, then p1, so an answer that sorted them would differ from the expected
  // text.
  for (const char* id : {"p2", "p1"}) {
    entity::Permission p;
    p.Id = id;
    p.Name = std::string("n-") + id;
    // A real entry is added so that the null commands list in the answer proves the commands were
    // dropped.
    p.Commands.push_back(entity::LinuxCommand{});  // never carried
    p.CreateByUserId = 9;
    p.CreateTime = "2024-01-02 03:04:05";
    role.Permissions.push_back(p);
  }
  auto api = EntityUserRole2Api(&role);
  ASSERT_TRUE(api.has_value());
  // The two levels differ: each permission brings its create_time along, while the role's own is
  // expected blank.
  EXPECT_EQ(ToJson(*api),
            R"({"id":"r1","name":"auditor","comment":"reads logs","Permissions":[)"
            R"({"id":"p2","name":"n-p2","comment":"","commands":null,"create_by_user_id":9,"create_by_user_name":"",)"
            R"("create_time":"2024-01-02 03:04:05"},)"
            R"({"id":"p1","name":"n-p1","comment":"","commands":null,"create_by_user_id":9,"create_by_user_name":"",)"
            R"("create_time":"2024-01-02 03:04:05"}],"create_by_user_id":-5,"create_by_user_name":"root",)"
            R"("create_time":""})");

  // With no permissions left the list must print as null, the same form as any other empty list in
  // these answers, and not as [].
  role.Permissions.clear();
  EXPECT_EQ(ToJson(*EntityUserRole2Api(&role)),
            R"({"id":"r1","name":"auditor","comment":"reads logs","Permissions":null,"create_by_user_id":-5,)"
            R"("create_by_user_name":"root","create_time":""})");
}

}  // namespace
}  // namespace velk::apiconvert
