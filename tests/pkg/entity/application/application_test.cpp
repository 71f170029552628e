/*
 * Checks application and authorization entities at three points: the validation of a create
 * request, the text a secret leaves in a log line, and the JSON keys of records and inputs.
 * Records are built in code, searched for exact key spellings and sent through a round trip.
 * Inputs are bound from JSON text instead, because some of their keys and value types differ from
 * those of the records.
 */
#include "pkg/entity/application.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/errcode/error_code.h"
#include "framework/logger/logger.h"
#include "framework/record/log.h"
#include "pkg/entity/authorization.h"
#include "tests/pkg/entity/support/record_json.h"

namespace e = velk::entity;
namespace lg = velk::framework::logger;
using velk::entity::testing::BindJson;
using velk::entity::testing::Contains;
using velk::entity::testing::ExpectRoundTrip;
using velk::entity::testing::Make;
namespace record = velk::framework::record;

namespace {

// This input validates as it stands, and each case edits a fresh copy, so a rejection can be put
// down to the one field that the case changed.
e::CreateApplicationDTO CompleteInput() {
  e::CreateApplicationDTO dto;
  dto.Name = "billing";
  dto.CreateByUserName = "admin";
  dto.ApiInterfaceIds = {"if1"};
  dto.AuthorizationExpireOption = e::ExpireOption{true, ""};
  return dto;
}

}  // namespace

TEST(CreateApplicationValidate, NeedsNameCreatorInterfacesAndAnExpiry) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer.
    void (*change)(e::CreateApplicationDTO&);
    bool ok;
  };
  const std::vector<Case> cases = {
      {"never expires", [](e::CreateApplicationDTO&) {}, true},
      {"expires at a time",
       [](e::CreateApplicationDTO& d) {
         d.AuthorizationExpireOption = e::ExpireOption{false, "2030-01-01 00:00:00"};
       },
       true},
      {"expiry text is not parsed",
       [](e::CreateApplicationDTO& d) {
         // Validation asks only for some text here, so code that uses the time later has to cope
         // with text that is not a date.
         d.AuthorizationExpireOption = e::ExpireOption{false, "soon"};
       },
       true},
      {"neither never nor a time",
       [](e::CreateApplicationDTO& d) {
         d.AuthorizationExpireOption = e::ExpireOption{false, ""};
       },
       false},
      {"no expiry option", [](e::CreateApplicationDTO& d) { d.AuthorizationExpireOption.reset(); }, false},
      {"no interface ids", [](e::CreateApplicationDTO& d) { d.ApiInterfaceIds.clear(); }, false},
      {"no name", [](e::CreateApplicationDTO& d) { d.Name.clear(); }, false},
      {"no creator name", [](e::CreateApplicationDTO& d) { d.CreateByUserName.clear(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dto = CompleteInput();
    c.change(dto);
    auto r = dto.Validate();
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      // The rejections share one code, so a caller cannot learn from it which field was wrong.
      EXPECT_EQ(velk::AsOrDefault(r.error()).Code(), 300090);
    }
  }
}

TEST(ApplicationSecrets, LogLinesNeverCarryKeyOrSecret) {
  e::ApplicationAuthorizationSecret s{"app1", "AK-live-123", "SK-live-456"};
  auto sink = std::make_shared<lg::MemorySink>();
  // The whole object is handed to the logger, so leaving out the two values is up to how the type
  // renders itself for logs. The id stays visible, and ToJson below still gives all three.
  lg::Logger(sink, lg::Level::Debug).Info("created", {record::LogAttr("secret", s)});
  ASSERT_EQ(sink->Lines().size(), 1u);
  const std::string line = sink->Lines().front();
  EXPECT_FALSE(Contains(line, "AK-live-123")) << line;
  EXPECT_FALSE(Contains(line, "SK-live-456")) << line;
  EXPECT_TRUE(Contains(line, R"("id":"app1")")) << line;
  // Returned where an endpoint exists to return them.
  EXPECT_EQ(record::ToJson(s), R"({"id":"app1","app_key":"AK-live-123","app_secret":"SK-live-456"})");
}

TEST(ApplicationJson, CachedRecordsReadBack) {
  auto api = Make<e::ApiInterface>([](auto& v) {
    v.Id = "if1";
    v.Name = "list";
    v.ApiPath = "/api/v2/x";
    v.ApiMethod = "GET";
    v.Editable = true;
    v.CreateByUserId = -1;
    v.CreateTime = "2024-03-05 07:08:09";
  });
  auto app = Make<e::Application>([&](auto& v) {
    v.Id = "a1";
    v.Name = "billing";
    v.ApiInterfaces = {api};
    v.CreateByUserId = 9;
  });
  // An unset expiry is written as null rather than left out. The round trip runs with the option
  // unset and then set, since cached records may hold either.
  EXPECT_TRUE(Contains(record::ToJson(app), R"("authorization_expire_option":null)"));
  ExpectRoundTrip(app);
  app.AuthorizationExpireOption = e::ExpireOption{false, "2030-01-01 00:00:00"};
  ExpectRoundTrip(app);
  ExpectRoundTrip(api);
  auto group = Make<e::ApiInterfaceGroup>([&](auto& v) {
    v.Id = "grp";
    v.ApiInterfaces = {api};
    v.ApiInterfaceCount = 1;
  });
  // The key has no underscore before "count". Records already stored under it would stop reading
  // back if the spelling changed.
  EXPECT_TRUE(Contains(record::ToJson(group), R"("api_interfacecount":1)"));
  ExpectRoundTrip(group);

  // The create input takes the interface ids under its own spelling, the update under another.
  auto create = BindJson<e::CreateApplicationDTO>(
      R"({"name":"n","comment":"","create_by_user_id":1,"create_by_user_name":"c","apiinterface_ids":["i"]})");
  EXPECT_EQ(create.ApiInterfaceIds, std::vector<std::string>{"i"});
  // Binding accepts text without an expiry key and leaves the optional unset; it is Validate that
  // turns such an input down.
  EXPECT_FALSE(create.AuthorizationExpireOption.has_value());
  auto api_create = BindJson<e::CreateApiInterfaceDTO>(
      R"({"name":"n","api_path":"/p","api_method":"GET","comment":"","editable":false,"create_by_user_id":1,"create_by_user_name":"c"})");
  EXPECT_EQ(api_create.GroupId, "") << "the group may be left out";
}

TEST(AuthorizationCatalogueJson, PermissionKeysDifferBetweenRecordAndInput) {
  auto cmd = Make<e::LinuxCommand>([](auto& v) {
    v.Id = "c1";
    v.Path = "/usr/bin/top";
    // A command's creator id is unsigned and a permission's is signed, so the largest 64-bit value
    // and the -3 below must both be written without wrapping.
    v.CreateByUserId = 18446744073709551615ull;
  });
  auto perm = Make<e::Permission>([&](auto& v) {
    v.Id = "p1";
    v.Commands = {cmd};
    v.CreateByUserId = -3;
    v.CreateByUserName = "ann";
  });
  const std::string json = record::ToJson(perm);
  // The record lists whole command objects under "command", while the create input below takes
  // plain ids under "commands".
  EXPECT_TRUE(Contains(json, R"("command":[{"id":"c1")")) << json;
  EXPECT_TRUE(Contains(json, R"("create_by_user_id":18446744073709551615)")) << json;
  EXPECT_TRUE(Contains(json, R"("create_by_user_id":-3,"create4_by_user_name":"ann")")) << json;
  ExpectRoundTrip(perm);
  // A role holds the permission, which holds the command, so this round trip covers three levels
  // of nesting.
  ExpectRoundTrip(Make<e::Role>([&](auto& v) {
    v.Id = "r1";
    v.Permissions = {perm};
    v.CreateByUserName = "ann";
  }));

  auto create = BindJson<e::CreatePermissionDTO>(
      R"({"name":"n","comment":"","commands":["c1","c2"],"create_by_user_id":"7","create4_by_user_name":"ann"})");
  EXPECT_EQ(create.Commands, (std::vector<std::string>{"c1", "c2"}));
  // The creator id is text in this input but a number in the record.
  EXPECT_EQ(create.CreateByUserId, "7");
  auto group_roles = BindJson<e::UpdateUserGroupRoleDTO>(R"({"user_group_id":"ug1","role_ids":["r1"]})");
  // Despite its plural name the member holds a single id, read from "user_group_id".
  EXPECT_EQ(group_roles.UserGroupIds, "ug1");
}
