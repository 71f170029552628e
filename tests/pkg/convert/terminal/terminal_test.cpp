/*
 * Checks the terminal conversions in both directions, along with the optional wrappers they are
 * built on. On the way out, an absent optional leaves its field unset, while an empty text, a zero
 * or an empty list is still sent, because the backend can tell the two apart. On the way in,
 * backend messages become entities whose missing times are the zero Time. Several fields exist on
 * both sides yet are not carried, and the cases pin that down too.
 */
#include "pkg/convert/terminal.h"

#include <gtest/gtest.h>

#include "pkg/convert/optional.h"

namespace velk::convert {
namespace {

// A null pointer stands for absence and a non-null wrapper for a value, even an empty one. Callers
// must test for null before reading the wrapper.
TEST(OptionalWrappers, AbsentStaysAbsentEmptyIsPresent) {
  EXPECT_EQ(EntityOptionalString2Proto(std::nullopt), nullptr);
  auto s = EntityOptionalString2Proto(std::string{});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->value(), "");
  auto n = EntityOptionalInt2Proto(0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->number(), 0);
  EXPECT_EQ(EntityOptionalNumber2Proto(std::nullopt), nullptr);
  EXPECT_EQ(EntityOptionalBool2Proto(std::nullopt), nullptr);
  ASSERT_NE(EntityOptionalBool2Proto(false), nullptr);
  EXPECT_EQ(EntityOptionalStringArray2Proto(std::nullopt), nullptr);
  auto a = EntityOptionalStringArray2Proto(std::vector<std::string>{});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->value_size(), 0);
}

TEST(UpdateTerminal, OnlyIdGivesOnlyFieldOne) {
  entity::UpdateTerminalDTO dto;
  dto.Id = "t1";
  auto req = EntitUpdateTerminaly2Proto(&dto);
  ASSERT_NE(req, nullptr);
  // 0x0a is field 1 with a length-delimited value, 0x02 is the length, then comes the id. The
  // explicit size of 4 makes the comparison cover the whole message, so any further field would
  // fail it.
  EXPECT_EQ(req->SerializeAsString(), std::string("\x0a\x02t1", 4));
  EXPECT_EQ(EntitUpdateTerminaly2Proto(nullptr), nullptr);
}

TEST(UpdateTerminal, GivenEmptyValuesAreSentAndUncarriedOnesDropped) {
  entity::UpdateTerminalDTO dto;
  dto.Id = "t1";
  dto.Alias = "";
  dto.TerminalStatus = 0;
  dto.RegistryStatus = 1;
  dto.Mac = "aa";          // not carried
  dto.Environment = "x";   // not carried
  dto.OnlineStatus = 1;    // not carried
  auto req = EntitUpdateTerminaly2Proto(&dto);
  ASSERT_TRUE(req->has_alias());
  EXPECT_EQ(req->alias().value(), "");
  ASSERT_TRUE(req->has_terminal_status());
  EXPECT_EQ(req->registry_status().number(), 1);
  // The DTO's Mac was given above, so an unset field here shows that it is dropped on purpose and
  // not for lack of input.
  EXPECT_FALSE(req->has_mac());
  EXPECT_FALSE(req->has_environment());
  EXPECT_FALSE(req->has_quill_fqdn());
  EXPECT_FALSE(req->has_last_login_time());
}

TEST(TerminalFilter, RelationsAndTimeWindow) {
  entity::TerminalFilter f;
  f.HostnameFilterFuzzy = "h";
  f.CommentFilterFuzzy = "c";
  f.TimePeriodFilter = entity::TimePeriodOption{1, 2};
  f.OrganizationFilter = entity::TerminalOrganizationRelationFilterOption{};
  // NotInOrganizations travels as the number 1, checked below; the group filter's untouched mode
  // travels as 0.
  f.OrganizationFilter->MatchMode = entity::TerminalOrganizationRelationMatchMode::NotInOrganizations;
  auto p = EntityTerminalFilter2Proto(&f);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->hostname_filter_fuzzy().value(), "h");
  // The two fuzzy texts land in differently named fields: the hostname keeps its fuzzy suffix,
  // while the comment goes into comment_filter.
  EXPECT_EQ(p->comment_filter().value(), "c");
  EXPECT_FALSE(p->has_devsn_filter_fuzzy());
  EXPECT_EQ(p->time_filter().begin(), 1u);
  EXPECT_EQ(p->time_filter().end(), 2u);
  EXPECT_EQ(p->organization_filter().match_mode(), 1);
  EXPECT_FALSE(p->organization_filter().has_organization_ids());  // no list: no id condition
  EXPECT_FALSE(p->has_group_filter());

  // The same filter is changed and converted again. Giving an empty id list now makes the field
  // present, where before it was left out.
  f.OrganizationFilter->OrganizationIds = std::vector<std::string>{};
  f.GroupFilter = entity::TerminalGroupRelationFilterOption{};
  f.GroupFilter->GroupIds = std::vector<std::string>{"g1", "g2"};
  f.GroupFilter->GroupNameFilterFuzzy = "not carried";
  p = EntityTerminalFilter2Proto(&f);
  EXPECT_TRUE(p->organization_filter().has_organization_ids());  // an empty list is still sent
  EXPECT_EQ(p->organization_filter().organization_ids().value_size(), 0);
  EXPECT_EQ(p->group_filter().match_mode(), 0);
  ASSERT_EQ(p->group_filter().group_ids().value_size(), 2);
  EXPECT_EQ(p->group_filter().group_ids().value(1), "g2");
}

// The backend takes lists for these conditions, so a single value becomes a list of one. Fuzzy
// texts are the exception and stay single values.
TEST(TerminalFilter, SingleValuesTravelAsOneElementLists) {
  entity::TerminalFilter f;
  EXPECT_EQ(EntityTerminalFilter2Proto(&f)->ByteSizeLong(), 0u);  // no condition, nothing sent
  f.IdFilter = "t1";
  f.KernelFilter = "";
  f.OnlineStatusFilter = 1;
  f.AttributeFilter = 0;
  f.PcModelFilterFuzzy = "lenovo";
  auto p = EntityTerminalFilter2Proto(&f);
  ASSERT_EQ(p->id_filter().value_size(), 1);
  EXPECT_EQ(p->id_filter().value(0), "t1");
  ASSERT_EQ(p->kernel_filter().value_size(), 1);  // an empty text is still a condition
  EXPECT_EQ(p->kernel_filter().value(0), "");
  ASSERT_EQ(p->online_status_filter().value_size(), 1);
  EXPECT_EQ(p->online_status_filter().value(0), 1);
  ASSERT_TRUE(p->has_attribute_filter());
  // Attribute 0 is a value to match, not a sign that no condition was given.
  EXPECT_EQ(p->attribute_filter().value(0), 0);
  EXPECT_EQ(p->pc_model_filter_fuzzy().value(), "lenovo");
  EXPECT_FALSE(p->has_cpuframework_filter());
  EXPECT_FALSE(p->has_terminal_status_filter());
  EXPECT_FALSE(p->has_comment_filter());
}

TEST(ExtendedInfo, GivenFieldsWrappedInOrder) {
  entity::UpdateTerminalExtendedInfoDTO dto;
  dto.Devsn = "d";
  dto.TrustedSites = "";
  dto.Model = "m";
  auto r = EntityUpdateTerminalExtendedInfo2Proto(&dto);
  ASSERT_NE(r, nullptr);
  // The serial number is a plain field without a presence check, so it is compared directly; the
  // others are wrappers and can be absent.
  EXPECT_EQ(r->devsn(), "d");
  // An empty text still gets its wrapper, which lets an update clear the setting.
  EXPECT_TRUE(r->has_trustedsites());
  EXPECT_EQ(r->model().value(), "m");
  EXPECT_FALSE(r->has_distro());
  EXPECT_FALSE(r->has_system_id());
}

TEST(HbacRuleFilter, IdsOnlyInOrder) {
  entity::HbacRuleFilter f;
  f.SubjectIdFilter = {"s1", "s2"};
  f.SubjectTypeFilter = {entity::ObjectType{1}};
  f.ObjectIdFilter = {"o1"};
  auto p = EntityListHbacRulesByFilter2Proto(&f);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->subjects_size(), 2);
  EXPECT_EQ(p->subjects(1).id(), "s2");
  // The subject type given above is not carried: the message keeps its default 0 although the
  // filter asked for 1.
  EXPECT_EQ(p->subjects(0).type(), 0);
  ASSERT_EQ(p->objects_size(), 1);
  EXPECT_EQ(p->objects(0).id(), "o1");
  EXPECT_FALSE(p->has_terminal_filter());
}

TEST(ProtoTerminal, CopiesAndZeroTimes) {
  tpb::Terminal t;
  t.set_id("i");
  t.set_quill_fqdn("host");
  t.set_quill_host_serial("sn");
  t.set_attribute(static_cast<tpb::TerminalAttribute>(1));
  t.set_mac("m");
  t.set_organization_id("o");
  auto e = ProtoTerminal2Entity(&t);
  ASSERT_TRUE(e);
  // The entity's Hostname is read from quill_fqdn and its SerialNo from quill_host_serial.
  EXPECT_EQ(e->Hostname, "host");
  EXPECT_EQ(e->SerialNo, "sn");
  EXPECT_EQ(e->Attribube, entity::TerminalAttribute::Public);
  // The message does have a mac, but the conversion leaves the entity's empty. Code that needs the
  // address cannot get it from this entity.
  EXPECT_EQ(e->Mac, "");
  EXPECT_EQ(e->OrganizationId, "o");
  // Unlike organizations, where a missing time reads as 1970, a terminal without one has the zero
  // Time, so IsZero() does detect absence here.
  EXPECT_TRUE(e->CreateAt.IsZero());
  EXPECT_FALSE(ProtoTerminal2Entity(nullptr));
}

TEST(ProtoInstruction, AbsentTimesAreZero) {
  tpb::Instruction in;
  in.set_id("x");
  in.set_instruction_content("c");
  in.mutable_create_time()->set_seconds(1700000000);
  auto e = ProtoInstruction2Entity(&in);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Content, "c");
  EXPECT_FALSE(e->CreateAt.IsZero());
  // Each time is converted on its own: one being present does not fill in the others.
  EXPECT_TRUE(e->UpdateAt.IsZero());
  EXPECT_TRUE(e->IssueAt.IsZero());
}

}  // namespace
}  // namespace velk::convert
