/*
 * Checks the conversion of applications, API interfaces and interface groups from entities to API
 * records, and the binding rules of the matching requests. The conversion tests fill an entity,
 * convert it through a pointer and compare the JSON text, so key names, key order and null
 * handling are all part of what is fixed here. MakeInterface and InterfaceJson are a pair: one
 * builds an interface and the other spells out the JSON expected for it. The record tests need no
 * converter; they parse JSON into request types or write default-constructed responses.
 */
#include "cmd/velkserver/internal/convert/application.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/record/record.h"
#include "tests/support/record/record_test_util.h"

namespace velk::apiconvert {
namespace {

using framework::record::ToJson;
using velk::testing::Binds;

// Name, path and comment are derived from the id, so two interfaces in one list differ in several
// members and a swap shows up. The id is copied, not moved, because later lines still read it;
// only the method is moved.
entity::ApiInterface MakeInterface(std::string id, std::string method) {
  entity::ApiInterface a;
  a.Id = id;
  a.Name = "name-" + id;
  a.ApiPath = "/api/v2/" + id;
  a.ApiMethod = std::move(method);
  a.Comment = "comment-" + id;
  a.GroupId = "g1";
  a.Editable = true;
  a.CreateByUserId = 3;
  a.CreateByUserName = "admin";
  a.CreateTime = "2024-01-02 03:04:05";
  a.UpdateTime = "2024-01-03 03:04:05";
  return a;
}

// Must stay in step with the constants in MakeInterface: a changed user, group or time there has
// to be changed here too. The arguments are pasted in without JSON escaping, so they must not
// contain quotes or backslashes.
std::string InterfaceJson(const std::string& id, const std::string& method) {
  return R"({"id":")" + id + R"(","name":"name-)" + id + R"(","api_path":"/api/v2/)" + id + R"(","api_method":")" +
         method + R"(","comment":"comment-)" + id +
         R"(","editable":true,"group_id":"g1","create_by_user_id":3,"create_by_user_name":"admin",)"
         R"("create_time":"2024-01-02 03:04:05","update_time":"2024-01-03 03:04:05"})";
}

TEST(ApplicationToApi, AbsentArgumentsGiveAbsentResults) {
  EXPECT_FALSE(EntityApiInterface2Api(nullptr).has_value());
  EXPECT_FALSE(EntityApplication2Api(nullptr).has_value());
  EXPECT_FALSE(EntityApiInterfaceGroup2Api(nullptr).has_value());
}

// The interfaces are given as i2 then i1, so a converter that sorted them by id would fail. The
// whole text is compared, which also proves that no further member is written after create_time.
TEST(ApplicationToApi, ApplicationWithInterfacesInOrder) {
  entity::Application app;
  app.Id = "app1";
  app.Name = "billing";
  app.Comment = "";
  app.AuthorizationExpireOption = entity::ExpireOption{false, "2025-01-01 00:00:00"};
  app.AuthorizationStatus = 1;
  app.ApiInterfaces = {MakeInterface("i2", "GET"), MakeInterface("i1", "POST")};
  app.CreateByUserId = 9;
  app.CreateByUserName = "ops";
  app.CreateTime = "2024-05-06 07:08:09";
  auto api = EntityApplication2Api(&app);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(ToJson(*api), R"({"id":"app1","name":"billing","comment":"",)"
                          R"("authorization_expire_option":{"never_expire":false,"expire_time":"2025-01-01 00:00:00"},)"
                          R"("authorization_status":1,"api_interfaces":[)" +
                              InterfaceJson("i2", "GET") + "," + InterfaceJson("i1", "POST") +
                              R"(],"create_by_user_id":9,"create_by_user_name":"ops",)"
                              R"("create_time":"2024-05-06 07:08:09"})");
}

// An empty interface list is written as null, not as [], and an expiry option that was never set
// is null as well. Clients therefore see both keys even when there is nothing to report.
TEST(ApplicationToApi, EmptyInterfaceListAndMissingExpiryAreNull) {
  entity::Application app;
  app.Id = "app2";
  auto api = EntityApplication2Api(&app);
  ASSERT_TRUE(api.has_value());
  const std::string json = ToJson(*api);
  EXPECT_NE(json.find(R"("api_interfaces":null)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("authorization_expire_option":null)"), std::string::npos) << json;

  // Once the option is present it is written as an object, and its empty expire_time stays an
  // empty string instead of turning into null or vanishing.
  app.AuthorizationExpireOption = entity::ExpireOption{true, ""};
  EXPECT_NE(ToJson(*EntityApplication2Api(&app))
                .find(R"("authorization_expire_option":{"never_expire":true,"expire_time":""})"),
            std::string::npos);
}

// Converting a null pointer gives an absent value, and inside a list that value keeps its place as
// null, so the positions of the other elements do not shift. The response's total and count stay 0
// beside two elements because nothing derives them from the list.
TEST(ApplicationToApi, AbsentInterfaceIsANullElement) {
  entity::ApiInterface present = MakeInterface("i1", "PUT");
  types::ListApiInterfaceByApplicationIdResponse resp;
  resp.api_interfaces = {EntityApiInterface2Api(&present), EntityApiInterface2Api(nullptr)};
  EXPECT_EQ(ToJson(resp), R"({"total":0,"count":0,"api_interfaces":[)" + InterfaceJson("i1", "PUT") + ",null]}");
}

TEST(ApplicationToApi, GroupCopiesItsCountIndependentlyOfTheList) {
  entity::ApiInterfaceGroup g;
  g.Id = "g1";
  g.Name = "reads";
  g.Comment = "read-only";
  g.Editable = true;
  g.CreateByUserId = 4;
  g.CreateByUserName = "admin";
  g.CreateTime = "2024-01-01 00:00:00";
  g.UpdateTime = "2024-02-01 00:00:00";
  g.ApiInterfaces = {MakeInterface("i1", "DELETE")};
  // The list holds one interface but the count says 5, so a converter that took the size of the
  // list would write 1 and fail.
  g.ApiInterfaceCount = 5;
  auto api = EntityApiInterfaceGroup2Api(&g);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(ToJson(*api), R"({"id":"g1","name":"reads","comment":"read-only","editable":true,)"
                          R"("create_by_user_id":4,"create_by_user_name":"admin",)"
                          R"("create_time":"2024-01-01 00:00:00","update_time":"2024-02-01 00:00:00",)"
                          R"("api_interfaces":[)" +
                              InterfaceJson("i1", "DELETE") + R"(],"api_interface_count":5})");

  // With the list emptied the group follows the same rule as an application: the list becomes
  // null, while the count is still written as the number 0.
  g.ApiInterfaces.clear();
  g.ApiInterfaceCount = 0;
  EXPECT_NE(ToJson(*EntityApiInterfaceGroup2Api(&g)).find(R"("api_interfaces":null,"api_interface_count":0})"),
            std::string::npos);
}

// Rows come in near-identical pairs, so a refusal can be traced to the one member that differs. A
// response_option may be left out, but an empty object in its place is refused. The method is
// matched by case, so GET binds and get does not, and an update that leaves api_method out passes
// while one that sends PATCH fails.
TEST(ApplicationRecords, RequestBindingRules) {
  struct Case {
    const char* name;
    // A plain function pointer lets one table hold checks for different request types, since every
    // instantiation of Binds used here has this signature.
    bool (*binds)(std::string_view);
    const char* json;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"create, complete", Binds<types::CreateApplicationRequest>,
       R"({"name":"a","authorization_expire_option":{"never_expire":true},"create_by_user_id":1,)"
       R"("create_by_user_name":"u","api_interface_ids":["i1"]})",
       true},
      {"create, no expiry option", Binds<types::CreateApplicationRequest>,
       R"({"name":"a","create_by_user_id":1,"create_by_user_name":"u","api_interface_ids":["i1"]})", false},
      {"create, option without never_expire", Binds<types::CreateApplicationRequest>,
       R"({"name":"a","authorization_expire_option":{"expire_time":"2025-01-01 00:00:00"},"create_by_user_id":1,)"
       R"("create_by_user_name":"u","api_interface_ids":["i1"]})",
       false},
      {"create, no interface ids", Binds<types::CreateApplicationRequest>,
       R"({"name":"a","authorization_expire_option":{"never_expire":true},"create_by_user_id":1,)"
       R"("create_by_user_name":"u"})",
       false},
      {"get, no option", Binds<types::GetApplicationRequest>, R"({"id":"a"})", true},
      {"get, empty option", Binds<types::GetApplicationRequest>, R"({"id":"a","response_option":{}})", false},
      {"interface list, empty option", Binds<types::ListApiInterfaceByFilterRequest>, R"({"response_option":{}})",
       false},
      {"interface, GET", Binds<types::CreateApiInterfaceRequest>,
       R"({"name":"n","api_path":"/p","api_method":"GET","create_by_user_id":1,"create_by_user_name":"u"})", true},
      {"interface, lower-case get", Binds<types::CreateApiInterfaceRequest>,
       R"({"name":"n","api_path":"/p","api_method":"get","create_by_user_id":1,"create_by_user_name":"u"})", false},
      {"interface, PATCH", Binds<types::CreateApiInterfaceRequest>,
       R"({"name":"n","api_path":"/p","api_method":"PATCH","create_by_user_id":1,"create_by_user_name":"u"})", false},
      {"interface update, id only", Binds<types::UpdateApiInterfaceRequest>,
       R"({"id":"i","update_by_user_id":1,"api_redirect_address":"x"})", true},
      {"interface update, bad method", Binds<types::UpdateApiInterfaceRequest>,
       R"({"id":"i","update_by_user_id":1,"api_method":"PATCH"})", false},
      {"interface delete, no user", Binds<types::DeleteApiInterfaceRequest>, R"({"id":"i"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.binds(c.json), c.ok) << c.name;
}

// An update has to tell a member that was left out from one that was sent empty. Without
// api_interface_ids the optional has no value; with [] it has a value holding zero ids. The same
// goes for name, where an empty string is present and a missing key is not.
TEST(ApplicationRecords, UpdateKeepsPresenceOfInterfaceIds) {
  auto left_out = framework::record::Bind<types::UpdateApplicationRequest>(
      boost::json::parse(R"({"id":"a","update_by_user_id":1})"));
  ASSERT_TRUE(left_out.has_value());
  EXPECT_FALSE(left_out->api_interface_ids.has_value());
  EXPECT_FALSE(left_out->name.has_value());
  auto emptied = framework::record::Bind<types::UpdateApplicationRequest>(
      boost::json::parse(R"({"id":"a","update_by_user_id":1,"api_interface_ids":[],"name":""})"));
  ASSERT_TRUE(emptied.has_value());
  ASSERT_TRUE(emptied->api_interface_ids.has_value());
  EXPECT_TRUE(emptied->api_interface_ids->empty());
  EXPECT_EQ(emptied->name, "");
}

// Absent members are treated in two ways: the exist responses drop the missing record's key
// altogether, whereas the filter response keeps api_interfaces and writes null.
TEST(ApplicationRecords, NameTestAnswersWithoutTheRecordWhenNoneExists) {
  EXPECT_EQ(ToJson(types::ExistApplicationByNameResponse{}), R"({"exist":false})");
  EXPECT_EQ(ToJson(types::ExistApiInterfaceByNameResponse{}), R"({"exist":false})");
  EXPECT_EQ(ToJson(types::ExistApiInterfaceGroupByNameResponse{}), R"({"exist":false})");
  EXPECT_EQ(ToJson(types::ListApiInterfaceByFilterResponse{}), R"({"total":0,"count":0,"api_interfaces":null})");
}

}  // namespace
}  // namespace velk::apiconvert
