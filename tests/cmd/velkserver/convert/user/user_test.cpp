/*
 * Checks how user groups, permissions, expiry states and authentication settings become API
 * answers, and which JSON bodies the user requests accept. Entities are filled by hand or by the
 * helpers MakePermission and Source, converted, and mostly compared as exact ToJson text, so key
 * order and the difference between null and an empty text are part of what is fixed. The UserToApi
 * tests run under a set time zone because times are written as local text. The UserRecords tests
 * compare no times and do without it.
 */
#include "cmd/velkserver/internal/convert/user.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "framework/record/record.h"
#include "framework/utils/list.h"
#include "tests/support/record/record_test_util.h"

namespace velk::apiconvert {
namespace {

using framework::record::ToJson;
using framework::utils::Time;
using velk::testing::Binds;

// GoogleTest builds a new fixture object for each test, so the zone is in place before the body
// runs and ends with it. The expected texts are eight hours ahead of UTC; without the member they
// would depend on the zone of the machine.
class UserToApi : public ::testing::Test {
 protected:
  velk::testing::ScopedZone zone_{"Asia/Shanghai"};
};

TEST_F(UserToApi, AbsentArgumentsGiveAbsentResults) {
  EXPECT_FALSE(EntityUserGroup2Api(nullptr).has_value());
  EXPECT_FALSE(EntityRolePermission2Api(nullptr).has_value());
  EXPECT_FALSE(EntityUserState2ApiExpireOption(nullptr).has_value());
  EXPECT_FALSE(EntityUserAuthenticationConfigure2Api(nullptr).has_value());
}

TEST_F(UserToApi, UserGroupIsWrittenWithLocalTimeAndWithoutSourceIdOrEditable) {
  entity::TerminalUserGroup g;
  g.Id = "ug1";
  g.Name = "ops";
  g.CreatedByUserId = "42";
  g.CreatedByUserName = "admin";
  g.Comment = "night shift";
  g.DataSourceName = "ldap";
  g.Editable = true;  // not carried
  // The last argument is the offset from UTC in seconds. 23:08:09 UTC on 4 March is 07:08:09 on 5
  // March in Shanghai, so a missing zone shift would show in both the day and the hour.
  g.CreateAt = Time::Date(2024, 3, 4, 23, 8, 9, 0, 0);
  auto api = EntityUserGroup2Api(&g);
  ASSERT_TRUE(api.has_value());
  // The keys datasource_id and editable are still written, as an empty text and false. Since
  // Editable is true in the entity, the false proves that it is not copied.
  EXPECT_EQ(ToJson(*api), R"({"id":"ug1","name":"ops","create_by_user_id":"42","created_by_user_name":"admin",)"
                          R"("datasource_id":"","datasource_name":"ldap","comment":"night shift","editable":false,)"
                          R"("create_time":"2024-03-05 07:08:09"})");

  // A default-built Time has no printable date, so the answer holds an empty text.
  g.CreateAt = Time();
  EXPECT_EQ(EntityUserGroup2Api(&g)->create_time, "");
}

// Builds a permission with one command in it and a comment made from the id: p1 gives "c-p1". The
// comment has to read p.Id, because id has already been moved from at that point.
entity::Permission MakePermission(std::string id, std::string name) {
  entity::Permission p;
  p.Id = std::move(id);
  p.Name = std::move(name);
  p.Comment = "c-" + p.Id;
  p.Commands.push_back(entity::LinuxCommand{});  // never carried
  p.CreateByUserId = 7;
  p.CreateByUserName = "root";
  p.CreateTime = "2024-01-02 03:04:05";
  return p;
}

TEST_F(UserToApi, PermissionCopiesTextsAndWritesNullCommands) {
  entity::Permission p = MakePermission("p1", "shell");
  auto api = EntityRolePermission2Api(&p);
  ASSERT_TRUE(api.has_value());
  // The entity holds one command, yet the answer's list stays empty and is written as null.
  // CreateTime is already text in the entity and passes through without a zone shift.
  EXPECT_EQ(ToJson(*api), R"({"id":"p1","name":"shell","comment":"c-p1","commands":null,"create_by_user_id":7,)"
                          R"("create_by_user_name":"root","create_time":"2024-01-02 03:04:05"})");
}

TEST_F(UserToApi, PermissionListMapsElementByElementThroughInto) {
  // Into hands over elements while the converter wants a pointer, so the lambda passes the
  // element's address. That pointer is never null, which is why each result must be present.
  const auto convert = [](const entity::Permission& p) { return EntityRolePermission2Api(&p); };
  std::vector<entity::Permission> perms = {MakePermission("p1", "a"), MakePermission("p2", "b"),
                                           MakePermission("p3", "c")};
  auto api = framework::utils::Into<std::optional<types::Permission>>(perms, convert);
  ASSERT_EQ(api.size(), 3u);
  for (size_t i = 0; i < perms.size(); ++i) {
    ASSERT_TRUE(api[i].has_value());
    EXPECT_EQ(api[i]->id, perms[i].Id);
    EXPECT_EQ(api[i]->name, perms[i].Name);
    EXPECT_TRUE(api[i]->commands.empty());
  }
  // An empty input gives an empty list, without a call that could add an absent element.
  EXPECT_TRUE(
      framework::utils::Into<std::optional<types::Permission>>(std::vector<entity::Permission>{}, convert).empty());
}

TEST_F(UserToApi, ExpireOptionFollowsThePresenceOfTheExpiryTime) {
  struct Case {
    const char* name;
    std::optional<Time> expired;
    std::string json;
  };
  // Only a missing time means "never expires". The third row is 01:08:09 at two hours ahead of
  // UTC, which is 23:08:09 UTC the day before, so it must give the same text as the second.
  const std::vector<Case> cases = {
      {"never", std::nullopt, R"({"never_expire":true,"expire_time":""})"},
      {"utc instant in local text", Time::Date(2024, 3, 4, 23, 8, 9, 0, 0),
       R"({"never_expire":false,"expire_time":"2024-03-05 07:08:09"})"},
      {"other zone, same instant", Time::Date(2024, 3, 5, 1, 8, 9, 0, 2 * 3600),
       R"({"never_expire":false,"expire_time":"2024-03-05 07:08:09"})"},
      // A stored zero time still counts as an expiry, only without a printable date.
      {"zero time", Time(), R"({"never_expire":false,"expire_time":""})"},
  };
  for (const auto& c : cases) {
    entity::UserState s;
    s.ExpiredTime = c.expired;
    auto api = EntityUserState2ApiExpireOption(&s);
    ASSERT_TRUE(api.has_value()) << c.name;
    EXPECT_EQ(ToJson(*api), c.json) << c.name;
  }
}

// Builds one source with its extra settings. The description is filled in so that it would show up
// in the exact text if it were ever copied.
entity::AuthenticationConfigure Source(std::string id, std::map<std::string, std::string> extra) {
  entity::AuthenticationConfigure c;
  c.Source.Id = std::move(id);
  c.Source.Description = "not carried";
  c.AdditionConfig = std::move(extra);
  return c;
}

TEST_F(UserToApi, AuthenticationConfigureWithoutOthersWritesNull) {
  entity::GetUserAuthenticationConfigureResponse resp;
  // The settings are given as window, digits but expected as digits, window, because std::map
  // keeps its keys sorted.
  resp.Primary = Source("otp", {{"window", "30"}, {"digits", "6"}});
  auto api = EntityUserAuthenticationConfigure2Api(&resp);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(ToJson(*api), R"({"primary":{"sourceId":"otp","addition_config":{"digits":"6","window":"30"}},)"
                          R"("others":null})");
}

TEST_F(UserToApi, AuthenticationConfigureKeepsTheOrderOfOthers) {
  entity::GetUserAuthenticationConfigureResponse resp;
  resp.Primary = Source("password", {});
  // "sms" before "email" is not alphabetical, so a sort would be noticed. An empty settings map is
  // written as null, in the primary source as well as in the others.
  resp.Others = {Source("sms", {{"phone", "1"}}), Source("email", {})};
  auto api = EntityUserAuthenticationConfigure2Api(&resp);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(ToJson(*api), R"({"primary":{"sourceId":"password","addition_config":null},)"
                          R"("others":[{"sourceId":"sms","addition_config":{"phone":"1"}},)"
                          R"({"sourceId":"email","addition_config":null}]})");
}

TEST(UserRecords, RequestBindingRules) {
  struct Case {
    const char* name;
    // A plain function pointer lets rows for different request types share one table, each with
    // its own instance of Binds.
    bool (*binds)(std::string_view);
    const char* json;
    bool ok;
  };
  // Several rows come in near pairs, so the refusal can be traced to one key. The first two differ
  // only in expire_option, which is thus required, while the first also shows that expire_time may
  // be left out.
  const std::vector<Case> cases = {
      {"update, no password state", Binds<types::UpdateUserRequest>,
       R"({"id":"u","name":"n","display_name":"d","adddomain_no_limit":false,"expire_option":{"never_expire":true}})",
       true},
      {"update, no expire option", Binds<types::UpdateUserRequest>,
       R"({"id":"u","name":"n","display_name":"d","adddomain_no_limit":false})", false},
      {"update, expire option without never_expire", Binds<types::UpdateUserRequest>,
       R"({"id":"u","name":"n","display_name":"d","adddomain_no_limit":false,"expire_option":{}})", false},
      {"create, no password", Binds<types::CreateUserRequest>, R"({"user_account":"a"})", false},
      {"create, policy missing a member", Binds<types::CreateUserRequest>,
       R"({"user_account":"a","password":"p","password_policy":{"maximum_password_expiration":1}})", false},
      {"authentication query, snake-case id", Binds<types::GetUserAuthenticationConfigureRequest>, R"({"user_id":"u"})",
       false},
      {"authentication query", Binds<types::GetUserAuthenticationConfigureRequest>, R"({"userId":"u"})", true},
      {"password states, no option", Binds<types::BatchUpdateUserPasswordStateRequest>, R"({"user_ids":["u"]})", true},
      {"user group create, no editable", Binds<types::CreateUserGroupRequest>,
       R"({"name":"g","create_by_user_id":"1","created_by_user_name":"u"})", false},
      {"user group list, half a filter", Binds<types::ListUserGroupByFilterRequest>,
       R"({"filter":{"name_filter":["a"]}})", false},
      {"user group roles, ids as a list", Binds<types::BatchUpdateUserGroupRolesRequest>,
       R"({"user_group_ids":["a"],"new_roles":[]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.binds(c.json), c.ok) << c.name;
}

TEST(UserRecords, PasswordsAreMaskedInLogs) {
  types::CreateUserRequest create;
  create.password = "s3cret";
  types::BatchResetUserPasswordRequest reset;
  reset.password = "s3cret";
  // The search is for the password itself and not for a certain mask, so the form of the mask may
  // change. Both records are tested because each has a password field of its own.
  EXPECT_EQ(framework::record::ToLogJson(create).find("s3cret"), std::string::npos);
  EXPECT_EQ(framework::record::ToLogJson(reset).find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace velk::apiconvert
