/*
 * Checks the converters between entity values and protobuf messages for access rules,
 * organizations, user groups, redirects, commands and passwords. Request tests fill an entity,
 * convert it and read the message; reply tests fill a message and read the entity. They pin down
 * what is dropped as well as what is copied, by asserting defaults or comparing serialized bytes.
 * Tests that render local times use a fixture that sets the zone, because the expected texts hold
 * only there.
 */
#include <gtest/gtest.h>

#include "pkg/convert/hbac.h"
#include "pkg/convert/organization.h"
#include "pkg/convert/password.h"
#include "pkg/convert/time_format.h"
#include "pkg/convert/user.h"
#include "tests/support/record/record_test_util.h"

namespace velk::convert {
namespace {

namespace hpb = zel::svc::terminal;
using entity::ObjectType;

// Local texts below are Shanghai wall-clock times.
class ShanghaiZone : public ::testing::Test {
 protected:
  // As a fixture member it is built before each test body and destroyed after it, so the
  // conversions in the body run in this zone.
  velk::testing::ScopedZone zone_{"Asia/Shanghai"};
};

// ---- HBAC requests ---------------------------------------------------------------------------

TEST(HbacRequests, RuleSendsIdsAndRuleButNotTypes) {
  entity::CreateHbacRuleDTO dto;
  // Group types are given on both sides so that a copied type would differ from the
  // EntityTypeTerminal asserted below.
  dto.Subject = entity::HbacSubject{"u1", ObjectType::UserGroup};
  dto.Object = entity::HbacObject{"t1", ObjectType::TerminalGroup};
  dto.AccessPermission = entity::AccessPermission::Forbidden;
  auto r = EntityCreateHbacRule2Proto(&dto);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->subject().id(), "u1");
  EXPECT_EQ(r->object().id(), "t1");
  // UserGroup and TerminalGroup went in, yet both sides read EntityTypeTerminal. The request
  // identifies the two parties by id alone, so the types must not be expected to survive it.
  EXPECT_EQ(r->subject().type(), zel::common::EntityTypeTerminal);
  EXPECT_EQ(r->object().type(), zel::common::EntityTypeTerminal);
  EXPECT_EQ(r->rule(), hpb::AccessRuleForbidden);

  entity::GetHbacRuleDTO get;
  get.Subject = dto.Subject;
  get.Object = dto.Object;
  auto g = EntityGetHbacRule2Proto(&get);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->subject().id(), "u1");
  EXPECT_EQ(g->object().id(), "t1");
  EXPECT_EQ(g->object().type(), zel::common::EntityTypeTerminal);
}

// Null in gives null out, while an entity that exists with nothing set gives a request that exists
// and is empty. Callers can tell the two apart by testing the pointer.
TEST(HbacRequests, AbsentInputsGiveAbsentRequestsAndMissingPartsStayAbsent) {
  EXPECT_EQ(EntityCreateHbacRule2Proto(nullptr), nullptr);
  EXPECT_EQ(EntityGetHbacRule2Proto(nullptr), nullptr);
  EXPECT_EQ(EntityCreateHbacRuleOrganizationObject2Proto(nullptr), nullptr);
  EXPECT_EQ(EntityListTerminalByUserHbacFilter2Proto(nullptr), nullptr);
  EXPECT_EQ(EntityListTerminalByUserGroupHbacFilter2Proto(nullptr), nullptr);
  EXPECT_EQ(EntityListTerminalGroupObjectByUserGroupHbacFilter2Proto(nullptr), nullptr);
  EXPECT_EQ(EntityListOrganizationByUserGroupHbacFilterOption2Proto(nullptr), nullptr);

  entity::CreateHbacRuleDTO dto;  // neither subject nor object
  auto r = EntityCreateHbacRule2Proto(&dto);
  ASSERT_NE(r, nullptr);
  // These look at message presence, which even an empty submessage would turn on, so the converter
  // must not touch subject or object when the entity lacks them.
  EXPECT_FALSE(r->has_subject());
  EXPECT_FALSE(r->has_object());
  // Zero bytes means that nothing at all would go on the wire, the rule of a default DTO included.
  EXPECT_EQ(r->ByteSizeLong(), 0u);

  entity::ListTerminalByUserHbacFilterOption opt;  // neither filter nor response option
  auto l = EntityListTerminalByUserHbacFilter2Proto(&opt);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->ByteSizeLong(), 0u);
}

TEST(HbacRequests, OrganizationObjectCarriesTheIdEvenWhenEmpty) {
  entity::CreateHbacRuleOrganizationObjectDTO dto{"org-9"};
  EXPECT_EQ(EntityCreateHbacRuleOrganizationObject2Proto(&dto)->organization_id(), "org-9");
  dto.OrganizationId.clear();
  // Once cleared, the id takes no bytes, so the receiver cannot tell an empty id from an unset
  // one. The request itself is still returned, since the result is dereferenced here.
  EXPECT_EQ(EntityCreateHbacRuleOrganizationObject2Proto(&dto)->ByteSizeLong(), 0u);
}

TEST(HbacRequests, ListingsCopyMatchModeIdAndResponseOptionWithoutPaging) {
  // Two flags crossed with two modes give four runs. A converter that fixed either value, or
  // derived one from the other, fails in at least one of them.
  for (bool include : {false, true}) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " include " << include);
      entity::ListTerminalByUserHbacFilterOption byUser;
      // The mode number is cast into the entity enum here and read back from the message enum as a
      // number below, so both enums have to agree on 0 and 1.
      byUser.UserIdFilter = entity::UserIdFilterOption{static_cast<entity::UserIdMatchMode>(mode), "u7"};
      byUser.ResponseOption = entity::TerminalObjectResponseOption{include};
      auto u = EntityListTerminalByUserHbacFilter2Proto(&byUser);
      EXPECT_EQ(static_cast<int>(u->user_id_filter().match_mode()), mode);
      EXPECT_EQ(u->user_id_filter().user_id(), "u7");
      // Presence is asserted apart from the flag, because an absent response option would also
      // read as false in the runs where include is false.
      ASSERT_TRUE(u->has_response_option());
      EXPECT_EQ(u->response_option().include_termianl(), include);
      EXPECT_FALSE(u->has_paging_config());

      // One group filter feeds the three user-group listings below, which differ in what they list
      // and in the type of their response option.
      auto groupFilter = entity::UserGroupIdFilterOption{static_cast<entity::UserGroupIdMatchMode>(mode), "g3"};
      entity::ListTerminalByUserGroupHbacFilterOption terminals{groupFilter,
                                                                entity::TerminalObjectResponseOption{include}};
      auto t = EntityListTerminalByUserGroupHbacFilter2Proto(&terminals);
      EXPECT_EQ(static_cast<int>(t->user_group_id_filter().match_mode()), mode);
      EXPECT_EQ(t->user_group_id_filter().user_group_id(), "g3");
      ASSERT_TRUE(t->has_response_option());
      EXPECT_EQ(t->response_option().include_termianl(), include);
      EXPECT_FALSE(t->has_paging_config());

      entity::ListTerminalGroupByUserGroupHbacFilterOption groups{groupFilter,
                                                                  entity::TerminalGroupObjectResponseOption{include}};
      auto tg = EntityListTerminalGroupObjectByUserGroupHbacFilter2Proto(&groups);
      EXPECT_EQ(static_cast<int>(tg->user_group_id_filter().match_mode()), mode);
      EXPECT_EQ(tg->user_group_id_filter().user_group_id(), "g3");
      ASSERT_TRUE(tg->has_response_option());
      EXPECT_EQ(tg->response_option().include_termianl_group(), include);
      EXPECT_FALSE(tg->has_paging_config());

      entity::ListOrganizationByUserGroupHbacFilterOption orgs{groupFilter,
                                                               entity::OrganizationObjectResponseOption{include}};
      auto o = EntityListOrganizationByUserGroupHbacFilterOption2Proto(&orgs);
      EXPECT_EQ(static_cast<int>(o->user_group_id_filter().match_mode()), mode);
      EXPECT_EQ(o->user_group_id_filter().user_group_id(), "g3");
      EXPECT_FALSE(o->has_paging_config());
    }
  }
}

// ---- HBAC replies ----------------------------------------------------------------------------

TEST(HbacReplies, RuleKeepsIdTypesAndPermission) {
  hpb::HbacRule rule;
  rule.set_rule_id("r1");
  rule.mutable_subject()->set_id("u1");
  // Subject and object get different types, so a converter that swapped them or used one for both
  // is caught. Unlike the requests above, a reply does carry its types into the entity.
  rule.mutable_subject()->set_type(zel::common::EntityTypeUser);
  rule.mutable_object()->set_id("o1");
  rule.mutable_object()->set_type(zel::common::EntityTypeTerminalOrganization);
  rule.set_rule(hpb::AccessRuleAllowed);
  auto e = ProtoHbacRule2Entity(&rule);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Id, "r1");
  ASSERT_TRUE(e->Subject);
  EXPECT_EQ(e->Subject->Id, "u1");
  EXPECT_EQ(e->Subject->Type, ObjectType::User);
  ASSERT_TRUE(e->Object);
  EXPECT_EQ(e->Object->Id, "o1");
  EXPECT_EQ(e->Object->Type, ObjectType::TerminalOrganization);
  EXPECT_EQ(e->AccessPermission, entity::AccessPermission::Allowed);

  // Only the subject is removed, which shows that each side follows its own presence: the object
  // must still be converted and the rule must not be rejected as a whole.
  rule.clear_subject();
  e = ProtoHbacRule2Entity(&rule);
  EXPECT_FALSE(e->Subject);
  EXPECT_TRUE(e->Object);
  EXPECT_FALSE(ProtoHbacRule2Entity(nullptr));
}

// Both object converters go through the same two states. With only id and name set, the nested
// entity stays absent; once the nested message exists, it is converted too.
TEST(HbacReplies, ObjectsConvertTheirTerminalOrGroupWhenPresent) {
  hpb::HbacTerminalObject t;
  t.set_object_id("oid");
  t.set_object_name("name");
  auto e = ProtoHbacTerminalObject2Entity(&t);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ObjectId, "oid");
  EXPECT_EQ(e->ObjectName, "name");
  EXPECT_FALSE(e->Terminal);
  // Calling mutable_terminal() creates the nested message, and that presence makes the entity's
  // Terminal appear.
  t.mutable_terminal()->set_id("t1");
  t.mutable_terminal()->set_quill_fqdn("host.example");
  e = ProtoHbacTerminalObject2Entity(&t);
  ASSERT_TRUE(e->Terminal);
  // The entity's Hostname is filled from quill_fqdn, so the two names have to be matched by hand
  // when either side changes.
  EXPECT_EQ(e->Terminal->Id, "t1");
  EXPECT_EQ(e->Terminal->Hostname, "host.example");

  hpb::HbacTerminalGroupObject g;
  g.set_object_id("gid");
  g.set_object_name("gname");
  auto ge = ProtoHbacTerminalGroupObject2Entity(&g);
  ASSERT_TRUE(ge);
  EXPECT_EQ(ge->ObjectId, "gid");
  EXPECT_EQ(ge->ObjectName, "gname");
  EXPECT_FALSE(ge->TerminalGroup);
  g.mutable_terminal_group()->set_name("lab");
  g.mutable_terminal_group()->set_order(4);
  ge = ProtoHbacTerminalGroupObject2Entity(&g);
  ASSERT_TRUE(ge->TerminalGroup);
  EXPECT_EQ(ge->TerminalGroup->Name, "lab");
  // The message calls this value order and the entity calls it Sort; the 4 set above must arrive
  // unchanged.
  EXPECT_EQ(ge->TerminalGroup->Sort, 4);

  EXPECT_FALSE(ProtoHbacTerminalObject2Entity(nullptr));
  EXPECT_FALSE(ProtoHbacTerminalGroupObject2Entity(nullptr));
}

// ---- organizations ---------------------------------------------------------------------------

TEST(OrganizationRequests, SingleCarriesCreatorBatchDoesNot) {
  // The braces fill the DTO in member order, so "root" must come out as pid, "10" as code and "42"
  // as create_by. Reordering the members would shift these values without a compile error, as they
  // are all strings.
  entity::CreateOrganizationDTO a{"A", "root", "10", "42", "alice"};
  auto one = EntityCreateOrganization2Proto(&a);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->name(), "A");
  EXPECT_EQ(one->pid(), "root");
  EXPECT_EQ(one->create_by(), "42");
  EXPECT_EQ(one->code(), "10");
  EXPECT_EQ(one->description(), "");
  EXPECT_EQ(one->full_name(), "");
  EXPECT_FALSE(one->has_extension());
  EXPECT_EQ(EntityCreateOrganization2Proto(nullptr), nullptr);

  // B names A as its parent, so the batch holds a parent and its child. Input order must be kept,
  // with A at index 0 and B at index 1.
  entity::CreateOrganizationDTO b{"B", "A", "11", "43", "bob"};
  auto batch = EntityCreateOrganizations2Proto({a, b});
  ASSERT_EQ(batch.organizations_size(), 2);
  EXPECT_EQ(batch.organizations(0).name(), "A");
  EXPECT_EQ(batch.organizations(1).name(), "B");
  EXPECT_EQ(batch.organizations(1).pid(), "A");
  EXPECT_EQ(batch.organizations(1).code(), "11");
  // The same DTO that gave create_by "42" on its own gives none inside a batch, so batch entries
  // cannot be relied on to say who created them.
  EXPECT_EQ(batch.organizations(0).create_by(), "");
  EXPECT_EQ(batch.organizations(1).create_by(), "");
  EXPECT_EQ(EntityCreateOrganizations2Proto({}).organizations_size(), 0);
}

// ---- user groups, identifiers, redirects, commands -------------------------------------------

TEST(UserGroups, CreateSetsFourFieldsOnly) {
  entity::CreateTerminalUserGroupDTO dto{"ops", "", "ds1", "ldap"};
  auto g = EntityCreateUserGroup2Proto(&dto);
  ASSERT_NE(g, nullptr);
  // Comparing serialized bytes with a message built by hand also catches extras: a non-default
  // field set beyond the expected ones would add bytes and break the match.
  zel::svc::user::Group want;
  want.set_name("ops");
  want.set_ds_id("ds1");
  want.set_ds_name("ldap");
  EXPECT_EQ(g->SerializeAsString(), want.SerializeAsString());
  EXPECT_EQ(EntityCreateUserGroup2Proto(nullptr), nullptr);
}

TEST_F(ShanghaiZone, UserGroupReplyReadsTimeLocallyAndIgnoresCreator) {
  zel::svc::user::Group g;
  g.set_id("g1");
  g.set_name("ops");
  g.set_description("night shift");
  g.set_ds_id("ds1");
  g.set_ds_name("ldap");
  // Filled on purpose, so that the blank creator fields asserted below prove that the converter
  // skips this value rather than finding nothing to read.
  g.set_create_by("admin");
  // The message states the flag in the negative and the entity in the positive, so true here has
  // to read as Editable false.
  g.set_is_not_editable(true);
  g.mutable_create_time()->set_seconds(1709593689);
  auto e = ProtoUserGroup2Entity(&g);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Id, "g1");
  EXPECT_EQ(e->Name, "ops");
  EXPECT_EQ(e->Comment, "night shift");
  EXPECT_EQ(e->DataSourceName, "ldap");
  EXPECT_EQ(e->CreatedByUserId, "");
  EXPECT_EQ(e->CreatedByUserName, "");
  EXPECT_FALSE(e->Editable);
  // CreateAt is a Time rather than text, so it is printed through the formatter, which turns
  // 1709593689 into Shanghai time.
  EXPECT_EQ(EntityTime2LocalStringOfDateTime(e->CreateAt), "2024-03-05 07:08:09");

  g.clear_create_time();
  // Without a create time the entity holds the zero Time, which the formatter prints as empty
  // text, and not a date in 1970.
  EXPECT_TRUE(ProtoUserGroup2Entity(&g)->CreateAt.IsZero());
  EXPECT_FALSE(ProtoUserGroup2Entity(nullptr));
}

// The oneof case is checked apart from the text, because user_id() also returns its default when
// another member, or none, is set. Reading the string alone could not prove that this member was
// chosen.
TEST(UserIds, AlwaysChooseUserId) {
  for (const std::string id : {"u-1", ""}) {
    auto u = EntityUser2UniqueIdProto(id);
    EXPECT_EQ(u.unique_id_case(), zel::svc::terminal_user::TerminalUserUniqueIdentify::kUserId);
    EXPECT_EQ(u.user_id(), id);
  }
}

// Source and target are different addresses, so a converter that swaps them fails both checks.
TEST(Redirects, SourceAndTarget) {
  entity::UserRedirect r{"https://a.example/x", "https://b.example/y"};
  auto p = EntityUserRedirect2Proto(&r);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->redirect_source(), "https://a.example/x");
  EXPECT_EQ(p->redirect_target(), "https://b.example/y");
  EXPECT_EQ(EntityUserRedirect2Proto(nullptr), nullptr);
}

TEST(LinuxCommands, CreatorAndTimesAreNotRead) {
  zel::svc::terminal_user::LinuxCommand c;
  c.set_id("c1");
  c.set_name("ls");
  c.set_path("/bin/ls");
  c.set_describe("list");
  // The creator ids and both times get non-default values, so the zero and blank results below
  // show that they are skipped. Code that needs them has to read the message itself.
  c.set_create_by_user_id("42");
  c.set_modify_by_user_id("43");
  c.mutable_create_time()->set_seconds(1);
  c.mutable_update_time()->set_seconds(2);
  auto e = ProtoLinuxCommand2Entity(&c);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Id, "c1");
  EXPECT_EQ(e->Name, "ls");
  EXPECT_EQ(e->Path, "/bin/ls");
  EXPECT_EQ(e->Comment, "list");
  EXPECT_EQ(e->CreateByUserId, 0u);
  EXPECT_EQ(e->CreateByUserName, "");
  EXPECT_EQ(e->CreateTime, "");
  EXPECT_EQ(e->UpdateTime, "");
  EXPECT_FALSE(ProtoLinuxCommand2Entity(nullptr));
}

// ---- password policy and state ---------------------------------------------------------------

TEST(PasswordPolicyReply, EachFieldLandsInItsSetting) {
  zel::svc::krb5::PasswordPolicy p;
  // This is the largest unsigned 64-bit value, and the 4294967295 below is the largest unsigned
  // 32-bit one. Passing either through a signed type of its own width would turn it into -1.
  p.set_policy_id(18446744073709551615u);
  p.set_policy_name("default");
  p.set_maximum_password_expiration(4294967295u);
  p.set_minimum_password_expiration(2);
  // The numeric settings get values that differ from one another, 2 to 7 and 600 among them, so
  // two settings read from each other's source cannot both match.
  p.set_minimum_password_length(3);
  p.set_minimum_password_character_classes_number(4);
  p.set_old_keys_kept_number(5);
  p.set_maximum_password_failures_before_lockout(6);
  p.set_maximum_failure_count_reset_interval_seconds(7);
  p.set_password_lockout_seconds(600);
  auto e = ProtoPasswordPolicy2Entity(&p);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Id, 18446744073709551615u);
  EXPECT_EQ(e->Name, "default");
  EXPECT_EQ(e->MaximumPasswordExpiration, 4294967295);  // unsigned, not -1
  EXPECT_EQ(e->MinimumPasswordExpiration, 2);
  EXPECT_EQ(e->MinimumPasswordLength, 3);
  EXPECT_EQ(e->MinimumPasswordCharacterClassesNumber, 4);
  EXPECT_EQ(e->OldKeysKeptnumber, 5);
  EXPECT_EQ(e->MaximunPasswordFailureBeforeLockout, 6);
  EXPECT_EQ(e->MaximumFailureCountResetIntervalSeconds, 7);
  EXPECT_EQ(e->PasswordLockoutSeconds, 600);
  EXPECT_FALSE(ProtoPasswordPolicy2Entity(nullptr));

  // One flag at a time, so a swapped pair cannot pass.
  using P = zel::svc::krb5::PasswordPolicy;
  using E = entity::PasswordPolicy;
  // Pairs a message setter with the entity member it must reach, both as pointers to members, so
  // one loop can drive the whole table and a new flag needs only a new row.
  struct Flag {
    void (P::*set)(bool);
    bool E::*field;
  };
  const Flag flags[] = {
      {&P::set_force_contains_uppercase, &E::ForceContainsUppercase},
      {&P::set_force_contains_lowercase, &E::ForceContainsLowerCase},
      {&P::set_force_contains_special_characters, &E::ForceContainsSpecialCharacters},
      {&P::set_force_contains_numbers, &E::ForceContainsNumbers},
      {&P::set_forbidden_contains_username, &E::ForbiddenContainsUserName},
      {&P::set_open_dict_check, &E::OpenDictCheck},
      {&P::set_forbidden_palindrome, &E::ForbiddenPalindrome},
      {&P::set_forbidden_seq_characters, &E::ForbiddenSeqCharacters},
  };
  // Round i sets one flag on a fresh message and compares every listed member with i == j. With i
  // = 2, only ForceContainsSpecialCharacters may be true and the other seven must stay false.
  for (size_t i = 0; i < std::size(flags); ++i) {
    P one;
    (one.*flags[i].set)(true);
    auto got = ProtoPasswordPolicy2Entity(&one);
    for (size_t j = 0; j < std::size(flags); ++j) EXPECT_EQ((*got).*flags[j].field, i == j) << i << "," << j;
  }
}

TEST_F(ShanghaiZone, PasswordStateFlagsAndLocalExpiry) {
  // Two converters accept the same message and must agree, so one body runs through pointers to
  // both. The braced list compiles only while both have the same function type.
  for (auto* convert : {&ProtoPasswordState2Entity, &ProtoUserPasswordState2Entity}) {
    zel::svc::krb5::UserPasswordState s;
    s.set_force_change_password_on_next_login(true);
    s.set_password_never_expired(true);
    auto e = convert(&s);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->ForceChangePasswordOnNextLogin);
    EXPECT_FALSE(e->AllowChangePassword);
    EXPECT_TRUE(e->PasswordNeverExpired);
    // No expiry time was set on the message, and the entity shows that as blank text rather than
    // as a date.
    EXPECT_EQ(e->PasswordExpiredTime, "");

    // The message is changed, not rebuilt, so password_never_expired is still true from above. The
    // expiry set below is rendered all the same, which means the flag does not suppress the time
    // and a reader has to weigh the two.
    s.set_allow_change_password(true);
    s.set_force_change_password_on_next_login(false);
    s.mutable_password_expired_time()->set_seconds(1709593689);
    e = convert(&s);
    EXPECT_FALSE(e->ForceChangePasswordOnNextLogin);
    EXPECT_TRUE(e->AllowChangePassword);
    EXPECT_EQ(e->PasswordExpiredTime, "2024-03-05 07:08:09");
    EXPECT_FALSE(convert(nullptr));
  }
}

}  // namespace
}  // namespace velk::convert
