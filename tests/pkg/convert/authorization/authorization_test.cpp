/*
 * Checks how API interface and global domain settings become backend requests. Creating fills in
 * fields the DTO lacks, while updating carries just what was given. The two update converters
 * differ when nothing was given: one returns null, the other an empty message.
 */
#include "pkg/convert/authorization.h"

#include <gtest/gtest.h>

namespace velk::convert {
namespace {

TEST(ApiInterfaceResource, CodeActionsAndCreator) {
  entity::CreateApiInterfaceDTO dto;
  dto.Name = "users";
  dto.ApiMethod = "GET";
  dto.ApiPath = "/api/v2/users";
  dto.Comment = "c";
  dto.CreateByUserId = -5;
  dto.GroupId = "g";  // not carried
  auto r = EntityCreateApiInterface2ProtoResource(&dto);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->name(), "users");
  // The code is the Base64 form of the name, so "users" gives "dXNlcnM=".
  EXPECT_EQ(r->code(), "dXNlcnM=");
  ASSERT_EQ(r->actions_size(), 1);
  ASSERT_EQ(r->actions(0).fields().size(), 1u);
  EXPECT_EQ(r->actions(0).fields().at("name").string_value(), "GET");
  EXPECT_EQ(r->create_by(), "-5");
  EXPECT_EQ(r->description(), "c");
  EXPECT_EQ(r->api_identifier(), "/api/v2/users");
  // The DTO was given no time, so the converter supplies one; the exact value varies from run to
  // run.
  EXPECT_GT(r->create_time().seconds(), 0);
  EXPECT_TRUE(r->id().empty());
  EXPECT_TRUE(r->auth_space_id().empty());
  EXPECT_EQ(EntityCreateApiInterface2ProtoResource(nullptr), nullptr);
}

TEST(ApiInterfaceUpdate, NothingToSendGivesNoRequest) {
  entity::UpdateApiInterfaceDTO dto;
  dto.Id = "r1";
  dto.GroupId = "g";
  dto.Editable = true;
  // The id, group and editable flag do not count as changes, so null here means there is nothing
  // to send, even though the DTO itself exists.
  EXPECT_EQ(EntityUpdateApiInterfaceDTO2Proto(&dto), nullptr);
  dto.ApiMethod = "POST";
  dto.UpdateByUserId = 7;
  auto r = EntityUpdateApiInterfaceDTO2Proto(&dto);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->id(), "r1");
  ASSERT_EQ(r->actions_size(), 1);
  EXPECT_EQ(r->actions(0).fields().at("name").string_value(), "POST");
  EXPECT_TRUE(r->name().empty());
  EXPECT_EQ(r->update_by(), "7");
}

TEST(GlobalDomainConfig, OnlyGivenFieldsAreWrapped) {
  entity::UpdateGlobalDomainConfigDTO dto;
  auto empty = EntityUpdateGlobalDomainConfig2Proto(&dto);
  ASSERT_NE(empty, nullptr);
  // Zero bytes means that no field is set, yet the caller still gets a message to send.
  EXPECT_EQ(empty->ByteSizeLong(), 0u);
  dto.Abbr = "";
  dto.ExitDomainTokenValidityDays = 0;
  dto.UseClientIp = false;
  auto r = EntityUpdateGlobalDomainConfig2Proto(&dto);
  // Empty text, 0 and false are real new values. The wrapper's presence is what separates them
  // from a setting left alone.
  EXPECT_TRUE(r->has_abbr());
  EXPECT_TRUE(r->has_exit_domain_token_validity_days());
  EXPECT_TRUE(r->has_use_client_ip());
  EXPECT_FALSE(r->use_client_ip().value());
  EXPECT_FALSE(r->has_offline_login_validity_hours());
  EXPECT_FALSE(r->has_duplicate_join_domain_allowed());
}

}  // namespace
}  // namespace velk::convert
