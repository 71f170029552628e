/*
 * Checks the converters that turn API requests about interfaces, interface groups and applications
 * into entity filters and DTOs. A request is usually bound from JSON, converted, and then compared
 * field by field or as exact ToJson text. Filters and updates must keep a key left out apart from
 * an empty or zero value, while creation fills the gaps with empty values. The converters copy
 * without judging the content; that is left to the DTO's Validate, which the test for creating an
 * application calls itself.
 */
#include "cmd/velkserver/internal/convert/application_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/record/record.h"
#include "tests/support/record/record_test_util.h"

namespace velk::apiconvert {
namespace {

using framework::record::ToJson;
using velk::testing::BindJson;

TEST(ApplicationOps, ResponseOptionCarriesTheGroupDetailWish) {
  // Both values are tried, so a converter that returned a constant would fail one of the rounds.
  for (bool want : {true, false}) {
    types::ApiInterfaceResponseOption option;
    option.need_group_detail_info = want;
    EXPECT_EQ(ApiApiInterfaceResponseOption2Entity(&option)->NeedGroupDetailInfo, want);
  }
}

TEST(ApplicationOps, AbsentArgumentsGiveAbsentResults) {
  // An empty optional keeps "no filter sent" apart from a filter that was sent without conditions,
  // which the next test shows to be a present value.
  EXPECT_FALSE(ApiApiInterfaceFilter2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiApiInterfaceGroupFilter2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiApiInterfaceResponseOption2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiApplicationFilter2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiCreateApiInterface2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiCreateApiInterfaceGroup2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiExpireOption2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiCreateApplication2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiUpdateApplication2Entity(nullptr).has_value());
}

TEST(ApplicationOps, FiltersKeepThePresenceOfTheirConditions) {
  // Here api is the request as JSON and entity the expected text of the converted filter. The
  // three tables below share this form.
  struct Case {
    const char* name;
    const char* api;
    const char* entity;
  };
  // The name can be absent and is then written as null, but the group list has no such state: left
  // out, it becomes []. The order g2, g1 must survive.
  const std::vector<Case> interfaces = {
      {"nothing sent", R"({})", R"({"name_filter_fuzzy":null,"group_filter":[]})"},
      {"empty name is a condition", R"({"name_filter_fuzzy":""})", R"({"name_filter_fuzzy":"","group_filter":[]})"},
      {"both", R"({"name_filter_fuzzy":"user","group_filter":["g2","g1"]})",
       R"({"name_filter_fuzzy":"user","group_filter":["g2","g1"]})"},
  };
  for (const auto& c : interfaces) {
    auto f = BindJson<types::ApiInterfaceFilter>(c.api);
    EXPECT_EQ(ToJson(*ApiApiInterfaceFilter2Entity(&f)), c.entity) << c.name;
  }

  // An interface group filter has the name as its only condition, with the same difference between
  // null and an empty text.
  const std::vector<Case> groups = {
      {"nothing sent", R"({})", R"({"name_filter_fuzzy":null})"},
      {"empty name is a condition", R"({"name_filter_fuzzy":""})", R"({"name_filter_fuzzy":""})"},
  };
  for (const auto& c : groups) {
    auto f = BindJson<types::ApiInterfaceGroupFilter>(c.api);
    EXPECT_EQ(ToJson(*ApiApiInterfaceGroupFilter2Entity(&f)), c.entity) << c.name;
  }

  // Status 0 is a value to filter by, so a test for "not zero" in the converter would lose it.
  // Left out, the status is null, and each condition is independent of the other.
  const std::vector<Case> applications = {
      {"nothing sent", R"({})", R"({"name_filter_fuzzy":null,"authorization_status":null})"},
      {"status 0 is a condition", R"({"authorization_status":0})",
       R"({"name_filter_fuzzy":null,"authorization_status":0})"},
      {"both", R"({"name_filter_fuzzy":"crm","authorization_status":2})",
       R"({"name_filter_fuzzy":"crm","authorization_status":2})"},
  };
  for (const auto& c : applications) {
    auto f = BindJson<types::ApplicationFilter>(c.api);
    EXPECT_EQ(ToJson(*ApiApplicationFilter2Entity(&f)), c.entity) << c.name;
  }
}

TEST(ApplicationOps, CreateInterfaceAndGroupGiveEmptyValuesForKeysLeftOut) {
  // Comment, group_id and editable are left out and come back as two empty texts and false.
  auto minimal = BindJson<types::CreateApiInterfaceRequest>(
      R"({"name":"list","api_path":"/api/v2/x","api_method":"GET","create_by_user_id":3,"create_by_user_name":"admin"})");
  EXPECT_EQ(ToJson(*ApiCreateApiInterface2Entity(&minimal)),
            R"({"name":"list","api_path":"/api/v2/x","api_method":"GET","comment":"","group_id":"",)"
            R"("editable":false,"create_by_user_id":3,"create_by_user_name":"admin"})");

  // With all keys sent, none of the defaults may override them. The creator id -1 passes
  // unchanged, so the conversion keeps the sign and sets no lower limit.
  auto full = BindJson<types::CreateApiInterfaceRequest>(
      R"({"name":"del","api_path":"/api/v2/y","api_method":"DELETE","editable":true,"comment":"c",)"
      R"("group_id":"g1","create_by_user_id":-1,"create_by_user_name":"root"})");
  EXPECT_EQ(ToJson(*ApiCreateApiInterface2Entity(&full)),
            R"({"name":"del","api_path":"/api/v2/y","api_method":"DELETE","comment":"c","group_id":"g1",)"
            R"("editable":true,"create_by_user_id":-1,"create_by_user_name":"root"})");

  auto group = BindJson<types::CreateApiInterfaceGroupRequest>(
      R"({"name":"reads","create_by_user_id":3,"create_by_user_name":"admin"})");
  // The group's DTO has no api_path, api_method or group_id, so the exact text also guards against
  // extra keys.
  EXPECT_EQ(ToJson(*ApiCreateApiInterfaceGroup2Entity(&group)),
            R"({"name":"reads","comment":"","editable":false,"create_by_user_id":3,"create_by_user_name":"admin"})");
  // The variable is assigned as a whole, so nothing from the first request can reach the second
  // result.
  group = BindJson<types::CreateApiInterfaceGroupRequest>(
      R"({"name":"writes","comment":"c","editable":true,"create_by_user_id":4,"create_by_user_name":"ops"})");
  EXPECT_EQ(ToJson(*ApiCreateApiInterfaceGroup2Entity(&group)),
            R"({"name":"writes","comment":"c","editable":true,"create_by_user_id":4,"create_by_user_name":"ops"})");
}

TEST(ApplicationOps, ExpireOptionCopiesBothMembers) {
  // The braces fill the members in declaration order: the flag, then the time. The time remains
  // text and is not parsed here.
  types::ExpireOption never{true, ""};
  auto out = ApiExpireOption2Entity(&never);
  EXPECT_TRUE(out->NeverExpire);
  EXPECT_EQ(out->ExpireTime, "");
  types::ExpireOption until{false, "2025-01-01 00:00:00"};
  out = ApiExpireOption2Entity(&until);
  EXPECT_FALSE(out->NeverExpire);
  EXPECT_EQ(out->ExpireTime, "2025-01-01 00:00:00");
}

TEST(ApplicationOps, CreateApplicationStartsAuthorizedWithTheRequestedExpiry) {
  // The interface ids are out of order and i2 is repeated; both must survive, as the converter
  // neither sorts nor removes duplicates.
  auto req = BindJson<types::CreateApplicationRequest>(
      R"({"name":"crm","authorization_expire_option":{"never_expire":false,"expire_time":"2025-01-01 00:00:00"},)"
      R"("create_by_user_id":3,"create_by_user_name":"admin","api_interface_ids":["i2","i1","i2"]})");
  auto dto = ApiCreateApplication2Entity(&req);
  ASSERT_TRUE(dto.has_value());
  // The request holds no status, so the 1 is set by the converter. The ids are read from
  // api_interface_ids but written by the DTO as apiinterface_ids.
  EXPECT_EQ(ToJson(*dto), R"({"name":"crm","comment":"",)"
                          R"("authorization_expire_option":{"never_expire":false,"expire_time":"2025-01-01 00:00:00"},)"
                          R"("create_by_user_id":3,"create_by_user_name":"admin","authorization_status":1,)"
                          R"("apiinterface_ids":["i2","i1","i2"]})");
  EXPECT_TRUE(dto->Validate().has_value());

  // The option is copied as sent; judging it is the service's part.
  req.authorization_expire_option = types::ExpireOption{false, ""};
  dto = ApiCreateApplication2Entity(&req);
  // This shows that the option did arrive, so the failing Validate below is due to its content, an
  // expiry without a time, and not to a lost option.
  ASSERT_TRUE(dto->AuthorizationExpireOption.has_value());
  EXPECT_FALSE(dto->Validate().has_value());
}

TEST(ApplicationOps, UpdateApplicationKeepsThePresenceOfEachChange) {
  // Only the id and the updating user are sent, so each other field must remain unset and not turn
  // into an empty value that would read as a change.
  auto only_id = BindJson<types::UpdateApplicationRequest>(R"({"id":"a1","update_by_user_id":7})");
  auto dto = ApiUpdateApplication2Entity(&only_id);
  ASSERT_TRUE(dto.has_value());
  EXPECT_EQ(dto->Id, "a1");
  EXPECT_EQ(dto->UpdateByUserId, 7);
  EXPECT_FALSE(dto->Name.has_value());
  EXPECT_FALSE(dto->Comment.has_value());
  EXPECT_FALSE(dto->AuthorizationExpireOption.has_value());
  EXPECT_FALSE(dto->AuthorizationStatus.has_value());
  EXPECT_FALSE(dto->ApiInterfaceIds.has_value());  // left out: the grants stay

  // Empty texts, status 0 and an empty list are changes like any other.
  auto zeros = BindJson<types::UpdateApplicationRequest>(
      R"({"id":"a1","name":"","comment":"","authorization_expire_option":{"never_expire":true},)"
      R"("authorization_status":0,"api_interface_ids":[],"update_by_user_id":7})");
  // The previous DTO is replaced as a whole, so the values checked below can only come from this
  // request.
  dto = ApiUpdateApplication2Entity(&zeros);
  ASSERT_TRUE(dto->ApiInterfaceIds.has_value());  // sent empty: every grant is withdrawn
  EXPECT_TRUE(dto->ApiInterfaceIds->empty());
  ASSERT_TRUE(dto->Name.has_value());
  EXPECT_EQ(*dto->Name, "");
  ASSERT_TRUE(dto->Comment.has_value());
  ASSERT_TRUE(dto->AuthorizationExpireOption.has_value());
  EXPECT_TRUE(dto->AuthorizationExpireOption->NeverExpire);
  ASSERT_TRUE(dto->AuthorizationStatus.has_value());
  EXPECT_EQ(*dto->AuthorizationStatus, 0);

  // The third state, with a value in every field, checks that the contents arrive and not just
  // their presence.
  auto full = BindJson<types::UpdateApplicationRequest>(
      R"({"id":"a1","name":"crm2","comment":"c","authorization_expire_option":{"never_expire":false,)"
      R"("expire_time":"2025-01-01 00:00:00"},"authorization_status":2,"api_interface_ids":["i1","i3"],)"
      R"("update_by_user_id":7})");
  dto = ApiUpdateApplication2Entity(&full);
  EXPECT_EQ(*dto->Name, "crm2");
  EXPECT_EQ(*dto->Comment, "c");
  EXPECT_EQ(dto->AuthorizationExpireOption->ExpireTime, "2025-01-01 00:00:00");
  EXPECT_EQ(*dto->AuthorizationStatus, 2);
  ASSERT_TRUE(dto->ApiInterfaceIds.has_value());
  // ToJson is given the optional itself and writes a present list as a plain array, which compares
  // order and content in one step.
  EXPECT_EQ(ToJson(dto->ApiInterfaceIds), R"(["i1","i3"])");
}

}  // namespace
}  // namespace velk::apiconvert
