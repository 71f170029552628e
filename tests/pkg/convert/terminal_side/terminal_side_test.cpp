/*
 * Checks the conversions for instructions, groups, paging, batch updates, extended info, domain
 * settings and login configuration. Outgoing requests are mostly compared as whole messages with
 * one built by hand, so a field that should not be sent fails the case just like a wrong value.
 * List converters are held to the single converter's result for each element, in input order.
 * Incoming messages are read back field by field, with values chosen so that mixed-up fields show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/convert/domain_config.h"
#include "pkg/convert/instruction.h"
#include "pkg/convert/terminal.h"
#include "pkg/convert/terminal_group.h"
#include "pkg/convert/terminal_info.h"
#include "pkg/convert/user.h"

namespace velk::convert {
namespace {

namespace qpb = zel::svc::quill::server;

// Same bytes on the wire: every field set, and only those, with the same values.
template <typename M>
void ExpectSameMessage(const M& got, const M& want) {
  // Comparing whole messages catches stray fields that no assertion would name. The debug texts
  // are built only when the comparison fails.
  EXPECT_EQ(got.SerializeAsString(), want.SerializeAsString()) << "got: " << got.ShortDebugString()
                                                               << "\nwant: " << want.ShortDebugString();
}

// Fills each field the request carries with its own value, so that two swapped texts cannot go
// unnoticed. Callers vary just the id.
entity::CreateInstructionDTO SampleInstruction(std::string id) {
  entity::CreateInstructionDTO d;
  d.InstructionId = std::move(id);
  // The raw 6 here and the status 5 below must keep matching EntityTypeUserOgranization and
  // InstructionStatusIdle on the backend side, because the enums are converted by number.
  // Renumbering either side breaks the pairing without a compile error.
  d.ObjectType = entity::ObjectType{6};
  d.ObjectId = "org-1";
  d.CustomKey = "ck";
  d.OuterId = "outer";
  d.Type = entity::InstructionType::Active;
  d.Content = "{\"a\":1}";
  d.Status = entity::InstructionStatus{5};
  return d;
}

TEST(CreateInstruction, CopiesTheEightFieldsByNumberAndNothingElse) {
  auto dto = SampleInstruction("i1");
  auto req = EntityCreateInstruction2Proto(&dto);
  ASSERT_NE(req, nullptr);

  tpb::CreateInstructionRequest want;
  want.set_instruction_id("i1");
  want.set_object_type(zel::common::EntityTypeUserOgranization);
  want.set_object_id("org-1");
  want.set_custom_key("ck");
  want.set_outer_id("outer");
  // Active goes out as InstructionTypeExpanded: the two enums use different names for this value,
  // so match them by number, not by name.
  want.set_instruction_type(tpb::InstructionTypeExpanded);
  want.set_instruction_status(tpb::InstructionStatusIdle);
  want.set_instruction_content("{\"a\":1}");
  ExpectSameMessage(*req, want);

  EXPECT_EQ(EntityCreateInstruction2Proto(nullptr), nullptr);
}

TEST(CreateInstruction, ListKeepsInputOrder) {
  // The empty id in the middle shows that such an entry is neither skipped nor moved, so results
  // can be matched to inputs by index.
  std::vector<entity::CreateInstructionDTO> dtos{SampleInstruction("a"), SampleInstruction(""), SampleInstruction("c")};
  auto reqs = EntitysCreateInstruction2Protos(dtos);
  ASSERT_EQ(reqs.size(), 3);
  for (int i = 0; i < 3; ++i) ExpectSameMessage(reqs[i], *EntityCreateInstruction2Proto(&dtos[i]));
  EXPECT_EQ(reqs[1].instruction_id(), "");  // the backend then chooses the id
  EXPECT_TRUE(EntitysCreateInstruction2Protos({}).empty());
}

TEST(CreateInstruction, ResponseOptionIsSentEvenWhenContentIsNotWanted) {
  EXPECT_EQ(EntityBatchCreateInstructionResponseOption2Proto(nullptr), nullptr);
  // Both values must give a message. With false, the message is still there but its flag is off,
  // which is different from passing no option at all.
  for (bool need : {false, true}) {
    entity::BatchCreateInstructionResponseOption opt{need};
    auto p = EntityBatchCreateInstructionResponseOption2Proto(&opt);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->need_content(), need);
  }
}

TEST(UpdateInstructionStatus, SendsIdStatusAndResultButNotTheType) {
  entity::UpdateInstructionStatusDTO dto;
  dto.InstructionId = "i9";
  dto.InstructionStatus = entity::InstructionStatus{3};
  // The type is set on purpose: the expected message below lacks it, so sending it would change
  // the bytes and fail the comparison.
  dto.InstructionType = entity::InstructionType::Policy;
  dto.InstructionResult = "exit 1";
  auto req = EntityBatchUpdateInstructionStatus2Proto(&dto);
  ASSERT_NE(req, nullptr);

  tpb::UpdateInstructionStatusRequest want;
  want.set_instruction_id("i9");
  // Status 3 travels as Failed and status 2, used in the list below, as Success.
  want.set_instruction_status(tpb::InstructionStatusFailed);
  want.set_instruction_result("exit 1");
  ExpectSameMessage(*req, want);
  EXPECT_EQ(EntityBatchUpdateInstructionStatus2Proto(nullptr), nullptr);

  // Both entries start as copies, then the second gets its own id and status, so a list that
  // repeated its first element would be noticed.
  std::vector<entity::UpdateInstructionStatusDTO> dtos(2, dto);
  dtos[1].InstructionId = "i10";
  dtos[1].InstructionStatus = entity::InstructionStatus{2};
  auto reqs = EntitysBatchUpdateInstructionStatus2Protos(dtos);
  ASSERT_EQ(reqs.size(), 2);
  EXPECT_EQ(reqs[0].instruction_id(), "i9");
  EXPECT_EQ(reqs[1].instruction_id(), "i10");
  EXPECT_EQ(reqs[1].instruction_status(), tpb::InstructionStatusSuccess);
}

TEST(CreateGroup, OnlyNameAndCommentReachTheBackend) {
  entity::CreateTermianlGroupDTO dto;
  dto.Name = "lab";
  dto.Comment = "";
  // These fields are filled in only to show that they stay behind; the expected message holds
  // nothing but the name. The empty comment adds nothing to the bytes either, as a plain string
  // field at its default is not written.
  dto.CreatedByUserId = 7;
  dto.CreatedByUserName = "admin";
  dto.Editable = true;
  dto.Hostnames = {"h1"};
  auto req = EntityCreateGroup2Proto(&dto);
  ASSERT_NE(req, nullptr);

  tpb::CreateGroupRequest want;
  want.set_name("lab");
  ExpectSameMessage(*req, want);
  EXPECT_EQ(EntityCreateGroup2Proto(nullptr), nullptr);
}

TEST(Paging, ZeroWindowIsSentAbsentWindowIsNot) {
  EXPECT_EQ(EntityPaging2Proto(nullptr), nullptr);
  // A default Paging has offset 0 and limit 0 and is still sent as a message. Only a null pointer
  // means that no window was asked for.
  entity::Paging zero;
  auto p = EntityPaging2Proto(&zero);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->offset(), 0u);
  EXPECT_EQ(p->limit(), 0u);

  // The largest 64-bit offset would be damaged by any step through a narrower type.
  entity::Paging big{UINT64_MAX, 20};
  p = EntityPaging2Proto(&big);
  EXPECT_EQ(p->offset(), UINT64_MAX);
  EXPECT_EQ(p->limit(), 20u);
}

TEST(GroupFilter, NameConditionOnlyAndIdIgnored) {
  EXPECT_EQ(EntityTerminalGroupFilter2Proto(nullptr), nullptr);

  entity::TerminalGroupFilter none;
  none.IdFilter = "g1";  // no counterpart in the backend's filter
  auto f = EntityTerminalGroupFilter2Proto(&none);
  ASSERT_NE(f, nullptr);
  // A filter holding just an id produces an empty message, so the backend receives no condition at
  // all. Callers cannot use this conversion to narrow a listing to one group.
  EXPECT_EQ(f->ByteSizeLong(), 0u);

  entity::TerminalGroupFilter empty_name;
  empty_name.NameFilterFuzzy = "";
  f = EntityTerminalGroupFilter2Proto(&empty_name);
  // An empty name is still a given condition, unlike the absent one above.
  ASSERT_TRUE(f->has_name_filter_fuzzy());
  EXPECT_EQ(f->name_filter_fuzzy().value(), "");

  entity::TerminalGroupFilter named;
  named.NameFilterFuzzy = "la";
  f = EntityTerminalGroupFilter2Proto(&named);
  EXPECT_EQ(f->name_filter_fuzzy().value(), "la");
}

TEST(BatchUpdateTerminals, EachDtoAsTheSingleUpdateMakesItInOrder) {
  std::vector<entity::UpdateTerminalDTO> dtos(3);
  dtos[0].Id = "t1";
  dtos[0].Alias = "a";
  // The second entry has nothing but an id, so an alias carried over from the first would show up
  // in it.
  dtos[1].Id = "t2";
  dtos[2].Id = "t3";
  dtos[2].Attribute = 2;
  auto reqs = EntitysBatchUpdateTerminals2Protos(dtos);
  ASSERT_EQ(reqs.size(), 3);
  // The single converter is the reference, so a new field added there must reach the batch form as
  // well.
  for (int i = 0; i < 3; ++i) ExpectSameMessage(reqs[i], *EntitUpdateTerminaly2Proto(&dtos[i]));
  EXPECT_FALSE(reqs[1].has_alias());
  EXPECT_TRUE(EntitysBatchUpdateTerminals2Protos({}).empty());
}

// In spite of its name, the converter takes the entity option and returns the backend message.
TEST(QueryAttributeOption, EachFlagGoesToItsOwnField) {
  EXPECT_EQ(ProtoQueryAttributeOption2Entity(nullptr), nullptr);
  using O = entity::QueryTerminalAttributeListOption;
  using P = tpb::QueryAttributeOption;
  // Pairs a flag of the entity with the getter that must report it, so a new flag needs one more
  // row in the table.
  struct Case {
    bool O::*flag;
    bool (P::*field)() const;
  };
  const Case cases[] = {{&O::NeedCpuFramework, &P::needcpuframework},
                        {&O::NeedOSVersion, &P::needosversion},
                        {&O::NeedKernel, &P::needkernel},
                        {&O::NeedEnvironment, &P::needenvironment},
                        {&O::NeedClientVersion, &P::needclientversion}};
  for (const auto& c : cases) {
    O opt;
    opt.*c.flag = true;
    auto p = ProtoQueryAttributeOption2Entity(&opt);
    ASSERT_NE(p, nullptr);
    // With one flag set, its own getter must be true and the other four false. Over the whole
    // table that makes 25 checks, and any two crossed flags fail.
    for (const auto& other : cases) EXPECT_EQ(((*p).*other.field)(), other.field == c.field);
  }
}

TEST(TerminalExtendedInfo, ReadsSevenFieldsAndLeavesUpdateEmpty) {
  EXPECT_FALSE(ProtoTerminalExtendedInfo2Entity(nullptr).has_value());

  tpb::TerminalExtendedInfo in;
  in.set_devsn("SN1");
  in.set_distro("deb");
  in.set_patch_version("p3");
  in.set_trustedsites("ts");
  in.set_softwareupdatetime("2024");
  in.set_agentjsonversion("v6");
  in.set_allowvncauto("yes");
  in.set_custom_content("cc");
  in.set_model("M9");
  in.set_device_name("dn");
  auto e = ProtoTerminalExtendedInfo2Entity(&in);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->DevSn, "SN1");
  EXPECT_EQ(e->Distro, "deb");
  // Update stays empty even though the message has a patch version, so the entity offers no way to
  // read that value.
  EXPECT_EQ(e->Update, "");
  EXPECT_EQ(e->TrustedSites, "ts");
  EXPECT_EQ(e->SoftwareUpdateTime, "2024");
  EXPECT_EQ(e->AgentJsonVersion, "v6");
  EXPECT_EQ(e->Allowvncauto, "yes");
  EXPECT_EQ(e->Model, "M9");
}

TEST(UserDomainPermission, OnlyGivenSettingsAreSent) {
  EXPECT_EQ(EntityUpdateUserDomainPermissionConfig2Proto(nullptr), nullptr);

  entity::UpdateUserDomainPermissionConfigDTO times_only;
  times_only.JoinDomainTimes = 3;
  auto req = EntityUpdateUserDomainPermissionConfig2Proto(&times_only);
  ASSERT_NE(req, nullptr);
  qpb::ModifyUserDomainControlPermissionConfigRequest want;
  // The one given limit must be the sole field sent; a permission flag wrapped as false would add
  // bytes and fail the comparison.
  want.mutable_join_domain_number_times_limit()->set_number(3);
  ExpectSameMessage(*req, want);

  // The values follow the order of the struct's members: join permission, join limit, exit
  // permission, exit limit. False and 0 must still be sent because they are given, and -1 must
  // keep its sign.
  entity::UpdateUserDomainPermissionConfigDTO all{false, 0, true, -1};
  req = EntityUpdateUserDomainPermissionConfig2Proto(&all);
  ASSERT_TRUE(req->has_join_domain_permission_global_allowed());
  EXPECT_FALSE(req->join_domain_permission_global_allowed().value());
  ASSERT_TRUE(req->has_join_domain_number_times_limit());
  EXPECT_EQ(req->join_domain_number_times_limit().number(), 0);
  EXPECT_TRUE(req->exit_domain_permission_global_allowed().value());
  EXPECT_EQ(req->exit_domain_number_times_limit().number(), -1);

  entity::UpdateUserDomainPermissionConfigDTO none;
  // With nothing given the request is empty but not null, so callers cannot use a null check to
  // skip a pointless update.
  EXPECT_EQ(EntityUpdateUserDomainPermissionConfig2Proto(&none)->ByteSizeLong(), 0u);
}

TEST(UserDomainPermission, ReadBackPairsEachFieldWithItsSetting) {
  EXPECT_FALSE(ProtoUserDomainControlPermissionConfig2Entity(nullptr).has_value());
  qpb::UserDomainControlPermissionConfig in;
  in.set_join_domain_permission_global_allowed(true);
  in.set_exit_domain_permission_global_allowed(false);
  // The limits 4 and 9 differ so that swapping join and exit would show.
  in.set_join_domain_number_times_limit(4);
  in.set_exit_domain_number_times_limit(9);
  auto e = ProtoUserDomainControlPermissionConfig2Entity(&in);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->JoinDomainPermission);
  EXPECT_FALSE(e->ExitDomainPermission);
  EXPECT_EQ(e->JoinDomainTimes, 4);
  EXPECT_EQ(e->ExitDomainTimes, 9);

  // The second pass turns both permissions round, which rules out a result that is fixed rather
  // than read from the message.
  in.set_join_domain_permission_global_allowed(false);
  in.set_exit_domain_permission_global_allowed(true);
  e = ProtoUserDomainControlPermissionConfig2Entity(&in);
  EXPECT_FALSE(e->JoinDomainPermission);
  EXPECT_TRUE(e->ExitDomainPermission);
}

TEST(GlobalDomainConfig, ReadsFieldsOneToEight) {
  // A null message gives an empty optional, so callers must check the result before reading a
  // setting.
  EXPECT_FALSE(ProtoGlobalDomainConfig2Entity(nullptr).has_value());
  qpb::DomainConfig in;
  in.set_abbr("CORP");
  in.set_offline_login_validity_hours(72);
  in.set_auto_join_domain_account("joiner");
  in.set_exit_domain_token_validity_days(5);
  in.set_add_terminal_access_rule_for_join_domain_account_groups(true);
  in.set_duplicate_join_domain_allowed(false);
  in.set_save_user_login_info(true);
  in.set_use_client_ip(false);
  in.set_ad_migrate_enabled(true);
  in.set_ad_cache_login_times(8);
  auto e = ProtoGlobalDomainConfig2Entity(&in);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Abbr, "CORP");
  EXPECT_EQ(e->OfflineLoginValidityHours, 72);
  EXPECT_EQ(e->AutoJoinDomainAccount, "joiner");
  EXPECT_EQ(e->ExitDomainTokenValidityDays, 5);
  EXPECT_TRUE(e->AddHbacToTerminalUserGroup);
  EXPECT_FALSE(e->AllowRepeatJoinDomain);
  EXPECT_TRUE(e->SaveUserLoginInfo);
  EXPECT_FALSE(e->UseClientIp);

  // The four flags are not crossed.
  in.set_add_terminal_access_rule_for_join_domain_account_groups(false);
  // Each flag now has the opposite of its first value, so every one of them has been read both as
  // true and as false.
  in.set_duplicate_join_domain_allowed(true);
  in.set_save_user_login_info(false);
  in.set_use_client_ip(true);
  e = ProtoGlobalDomainConfig2Entity(&in);
  EXPECT_FALSE(e->AddHbacToTerminalUserGroup);
  EXPECT_TRUE(e->AllowRepeatJoinDomain);
  EXPECT_FALSE(e->SaveUserLoginInfo);
  EXPECT_TRUE(e->UseClientIp);
}

// Each character gives one byte, its code minus that of '0', so the result is as long as the text.
// For 'a' that is 97 - 48 = 49; for a space 32 - 48 = -16, which becomes 240 as an unsigned byte.
// Input is not validated, so callers that need digits must check for them beforehand.
TEST(LoginConfig, EachCharacterBecomesItsDistanceFromZero) {
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"", {}},
      {"0123456789", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"1001", {1, 0, 0, 1}},
      {"a", {49}},    // not a digit: passed on, not refused
      {" ", {240}},   // below '0': wraps within a byte
  };
  for (const auto& c : cases) EXPECT_EQ(LoginConfigstr2b(c.text), c.bytes) << '"' << c.text << '"';
}

}  // namespace
}  // namespace velk::convert
