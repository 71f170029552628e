// The API records as they are written: declaration order, keys as spelled, null for empty lists
// and absent records, {} for a record without members.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "cmd/velkserver/internal/types/basic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"
#include "cmd/velkserver/internal/types/shared.h"
#include "cmd/velkserver/internal/types/software.h"
#include "pkg/application_helper/application_helper.h"
#include "tests/cmd/velkserver/handler/fixture.h"

namespace {

namespace rec = velk::framework::record;
namespace types = velk::types;

// One role holding one permission holding one command shows the key order at three depths in a
// single string. Members left unset still appear, as "" or 0. The comparison is exact, so renaming
// a key or moving a member in any of the three records breaks it.
TEST(Records, SharedRecordsKeepTheirKeysAndOrder) {
  types::Role role;
  role.id = "r1";
  types::LinuxCommand ls;
  ls.name = "ls";
  types::Permission p;
  p.id = "p1";
  p.commands.push_back(ls);
  role.permissions.push_back(p);
  EXPECT_EQ(rec::ToJson(role),
            R"({"id":"r1","name":"","comment":"","Permissions":[{"id":"p1","name":"","comment":"","commands":[)"
            R"({"id":"","name":"ls","path":"","comment":"","create_by_user_id":0,"create_by_user_name":"",)"
            R"("create_time":"","update_time":""}],"create_by_user_id":0,"create_by_user_name":"","create_time":""}],)"
            R"("create_by_user_id":0,"create_by_user_name":"","create_time":""})");

  // Spellings differ from record to record and are pinned here one by one: the organization has
  // "create_by_user_id" beside "created_by_user_name", while the terminal group below has
  // "created_by" in both keys.
  EXPECT_EQ(rec::ToJson(types::Organization{}),
            R"({"id":"","pid":"","name":"","full_name":"","level":0,"full_path_name":null,"display_order":0,)"
            R"("create_by_user_id":0,"created_by_user_name":"","create_time":"","update_at":""})");
  EXPECT_EQ(rec::ToJson(types::TerminalGroup{}),
            R"({"id":"","name":"","created_by_user_id":0,"created_by_user_name":"","comment":"","create_time":""})");
  // Both renderings of a list in one record: successes stays empty and is written as null, errors
  // gets one entry and is written as an array.
  types::CommonBatchResponse batch;
  batch.total = 2;
  batch.success = 1;
  batch.errors.push_back({"k", {300000, "server internal error", "x"}});
  EXPECT_EQ(rec::ToJson(batch),
            R"({"total":2,"success":1,"successes":null,"errors":[{"key":"k","error":{"code":300000,)"
            R"("message":"server internal error","friendly_message":"x"}}]})");
  // Two different numbers, so that swapped members would show.
  EXPECT_EQ(rec::ToJson(types::PagingConfig{3, 4}), R"({"offset":3,"limit":4})");

  // Checked by its number of keys and by its first and last key instead of by its whole text. This
  // works because boost::json::object keeps the order in which the keys were parsed.
  auto terminal = boost::json::parse(rec::ToJson(types::Terminal{})).as_object();
  EXPECT_EQ(terminal.size(), 28u);
  EXPECT_EQ(terminal.begin()->key(), "id");
  EXPECT_TRUE(terminal.contains("asible_config"));
  EXPECT_EQ((terminal.end() - 1)->key(), "comment");
}

// The order of the counts belongs to each response: roles have count before total, software
// statistics have total before count.
TEST(Records, ResponsesWithoutValues) {
  EXPECT_EQ(rec::ToJson(types::DeleteRoleResponse{}), "{}");
  EXPECT_EQ(rec::ToJson(types::CreateRoleResponse{}), R"({"role":null})");
  EXPECT_EQ(rec::ToJson(types::ListRoleByFilterResponse{}), R"({"count":0,"total":0,"roles":null})");
  EXPECT_EQ(rec::ToJson(types::GetStatisticInfoResponse{}),
            R"({"organization_count":0,"user_count":0,"terminal_count":0})");
  EXPECT_EQ(rec::ToJson(types::ListSoftwareStatisticInfoByFilterResponse{}), R"({"total":0,"count":0,"infos":null})");
}

TEST(Records, EnvelopeCarriesAnEmptyRecordAsEmptyObject) {
  velk::testing::InitLanguages();
  velk::framework::httpserver::Request r;
  velk::framework::httpserver::Response w;
  // The optional holds a record, one without members. An empty optional would be a different
  // answer, so the check looks for "data":{} in the body.
  velk::application_helper::WriteResponse(r, w, std::optional<types::UpdateRoleResponse>(types::UpdateRoleResponse{}),
                                          velk::Error());
  EXPECT_EQ(w.status, 200);
  EXPECT_NE(w.body.find(R"("data":{})"), std::string::npos) << w.body;
}

}  // namespace
