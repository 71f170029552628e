/*
 * Pins how storage, organization, hbac, software, approval and peripheral records look as JSON,
 * and which storage requests are refused. Several keys are spelled differently from the members
 * behind them, so the tests search for literal key text. Records are checked with ExpectRoundTrip,
 * and hand-written requests are read through BindJson.
 */
#include "pkg/entity/storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/errcode/error_code.h"
#include "pkg/entity/approval.h"
#include "pkg/entity/hbac.h"
#include "pkg/entity/organization.h"
#include "pkg/entity/peripheral.h"
#include "pkg/entity/software.h"
#include "tests/pkg/entity/support/record_json.h"

namespace e = velk::entity;
using velk::entity::testing::BindJson;
using velk::entity::testing::Contains;
using velk::entity::testing::ExpectRoundTrip;
using velk::entity::testing::Make;
using velk::framework::utils::Time;
namespace record = velk::framework::record;

TEST(NetworkStorageValidate, NameAndAddressAreRequired) {
  struct Case {
    std::string name, address;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"share", "//10.0.0.5/share", true},
      {"share", "", false},
      {"", "//10.0.0.5/share", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "|" + c.address);
    e::CreateNetworkStorageDTO dto;
    dto.Name = c.name;
    dto.Address = c.address;
    auto r = dto.Validate();
    EXPECT_EQ(r.has_value(), c.ok);
    // An error exists only in a refused result, so it may not be read for the valid row.
    if (!r) {
      EXPECT_EQ(velk::AsOrDefault(r.error()).Code(), 300002);
    }
  }
}

TEST(NetworkStorageJson, ObjectsOnlyWhenThereAreAny) {
  e::NetworkStorage s;
  s.Id = "s1";
  s.Name = "share";
  s.CreateTime = Time::Date(2024, 3, 5, 7, 8, 9, 0, 8 * 3600);
  // Without objects the key itself is missing, rather than holding an empty list.
  EXPECT_FALSE(Contains(record::ToJson(s), "objects"));
  ExpectRoundTrip(s);
  s.Objects = {{e::ObjectType::UserGroup, "ug1"}};
  EXPECT_TRUE(Contains(record::ToJson(s), R"("objects":[{"object_type":5,"object_id":"ug1"}])"));
  ExpectRoundTrip(s);
}

TEST(NetworkStorageJson, UpdaterTravelsUnderTheCreatorKeys) {
  e::UpdateNetworkStorageDTO u;
  u.Id = "s1";
  // The updater's members are written under the create_by keys. Renaming the keys to match the
  // members would change the format for whoever reads this JSON.
  u.UpdateByUserId = 42;
  u.UpdateByUserName = "bob";
  const std::string json = record::ToJson(u);
  EXPECT_TRUE(Contains(json, R"("name":null)")) << json;
  EXPECT_TRUE(Contains(json, R"("create_by_user_id":42,"create_by_user_name":"bob")")) << json;
}

TEST(OrganizationJson, InternalMembersStayOutAndCreatorKeysDiffer) {
  e::Organization o;
  o.Id = "o1";
  // Distinctive values let the loop below look for leaked contents as well as for member names.
  o.OuterID = "outer-secret-id";
  o.FromID = "from-id";
  o.IsDelete = 1;
  o.FullPathIds = {"root", "o1"};
  const std::string json = record::ToJson(o);
  for (const char* hidden : {"OuterID", "outer-secret-id", "FromID", "from-id", "IsDelete"}) {
    EXPECT_FALSE(Contains(json, hidden)) << hidden;
  }
  // Passes although the hidden members are lost on reading, because the comparison is between two
  // JSON texts and neither holds them.
  ExpectRoundTrip(o);

  e::TerminalGroup g;
  // The stored group writes its creator under created_by_uer_id, while the creation request below
  // reads created_by_user_id. The two keys have to be kept apart.
  g.CreatedByUserId = 7;
  EXPECT_TRUE(Contains(record::ToJson(g), R"("created_by_uer_id":7)"));
  ExpectRoundTrip(g);
  auto created = BindJson<e::CreateTermianlGroupDTO>(
      R"({"name":"lab","comment":"","created_by_user_id":9,"created_by_user_name":"ann","editable":true,"hostnames":["h1"]})");
  EXPECT_EQ(created.CreatedByUserId, 9);
  EXPECT_EQ(created.Hostnames, std::vector<std::string>{"h1"});
}

TEST(HbacObjectsJson, FullRecordOnlyWhenAskedFor) {
  // Without a full record the terminal key stays and holds null, unlike the objects list of a
  // network storage, which disappears.
  auto bare = Make<e::HbacTerminalObject>([](auto& v) {
    v.ObjectId = "t1";
    v.ObjectName = "host-1";
  });
  EXPECT_EQ(record::ToJson(bare), R"({"object_id":"t1","object_name":"host-1","terminal":null})");
  e::HbacTerminalObject full = bare;
  full.Terminal = Make<e::Terminal>([](auto& v) {
    v.Id = "t1";
    v.Hostname = "host-1";
  });
  ExpectRoundTrip(full);

  auto opt = BindJson<e::ListTerminalByUserHbacFilterOption>(
      R"({"user_id_filter":{"match_mode":1,"user_id":"u1"},"response_option":{"include_termianl":true}})");
  // Both parts are optional and are dereferenced below, so the test has to stop here if either is
  // missing.
  ASSERT_TRUE(opt.UserIdFilter && opt.ResponseOption);
  EXPECT_EQ(opt.UserIdFilter->MatchMode, e::UserIdMatchMode::HasNoRule);
  EXPECT_TRUE(opt.ResponseOption->IncludeTerminal);
}

TEST(RecordShapes, PlainRecordsBuildAsDeclared) {
  e::TerminalSoftwareRecord sw;
  sw.Id = "r1";
  sw.DevSn = "DEV-1";
  e::CreateTerminalSoftwareRecordDTO create;
  // Assigning through the base reference copies the TerminalSoftware part of the record into the
  // request and leaves the request's other members alone.
  static_cast<e::TerminalSoftware&>(create) = sw;
  EXPECT_EQ(create.DevSn, "DEV-1");

  e::Approval a;
  // The numbers are part of the written form, 3 for Pending and 6 for Accepted, so reordering the
  // enumerators would change the meaning of JSON written earlier.
  EXPECT_EQ(static_cast<int32_t>(e::ApprovalStatus::Pending), 3);
  a.ApprovalStatus = e::ApprovalStatus::Accepted;
  EXPECT_TRUE(Contains(record::ToJson(a), R"("approval_status":6)"));
  // The request's keys mix several spellings: id fills UUID, and devtype fills DevType.
  auto req = BindJson<e::CreateApprovalDTO>(
      R"({"apply_reason":"r","apply_time":"t","apply_user":"u","dead_time":"d","devtype":2,"file_name":"f",)"
      R"("devsn":"s","file_path":"p","id":"uuid-1","retCode":0,"md5Code":"m","remarks":"","only_once":true,)"
      R"("hostname":"h"})");
  EXPECT_EQ(req.UUID, "uuid-1");
  EXPECT_EQ(req.DevType, 2);

  auto p = Make<e::TerminalPeripheral>([](auto& v) {
    v.PID = "0781";
    v.VID = "5567";
    v.SourceType = e::PeripheralSourceType::Api;
  });
  EXPECT_EQ(static_cast<int32_t>(p.SourceType), 1);
}
