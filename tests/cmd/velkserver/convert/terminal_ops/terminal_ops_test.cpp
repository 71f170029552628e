/*
 * Checks the converters that turn API requests for terminal groups, peripherals and runtime
 * samples into entity filters and DTOs, and entity values back into API answers. Most requests are
 * bound from JSON with BindJson, so a test covers the binding rules and the conversion together.
 * Answers are compared as the exact text from record::ToJson, which fixes key names, key order and
 * the written form of empty values. The converters take a pointer and give back an optional, or a
 * vector for batches. The tests share no state, so they can run in any order.
 */
#include "cmd/velkserver/internal/convert/terminal_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/record/record.h"
#include "framework/utils/time.h"
#include "tests/support/record/record_test_util.h"

namespace velk::apiconvert {
namespace {

using framework::utils::Time;
using velk::testing::BindJson;
using velk::testing::Binds;
using Texts = std::vector<std::string>;

TEST(TerminalOpsConvert, AbsentArgumentsGiveAbsentResults) {
  // Null has to come back as an empty optional and not as a default-built entity, since a filter
  // full of defaults would look like a real request without conditions.
  EXPECT_FALSE(ApiPagingConfig2Entity(nullptr));
  EXPECT_FALSE(ProtoPaging2Entity(nullptr));
  EXPECT_FALSE(ApiGroupFilter2Entity(nullptr));
  EXPECT_FALSE(ApiCreateTerminalGroup2Entity(nullptr));
  EXPECT_FALSE(ApiUpdateTerminalGroup2Entity(nullptr));
  EXPECT_FALSE(ApiPeripheralFilter2Entity(nullptr));
  EXPECT_FALSE(ApiPeripheralGroupFilter2Entity(nullptr));
  EXPECT_FALSE(ApiPeripheralGroup2Entity(nullptr));
  EXPECT_FALSE(ApiUpdatePeripheralGroup2Entity(nullptr));
  EXPECT_FALSE(ApiPeripheralGroupRelation2Entity(nullptr));
  EXPECT_FALSE(EntityPeripheral2Api(nullptr));
  EXPECT_FALSE(EntityPeripheralGroup2Api(nullptr));
  EXPECT_FALSE(ApiTerminalHardwareRuntimeFilter2Entity(nullptr));
  EXPECT_FALSE(ApiTerminalSoftwareRuntimeFilter2Entity(nullptr));
  EXPECT_FALSE(EntityMeta2Api(nullptr));
  EXPECT_FALSE(EntityTerminalOnline2Api(nullptr));
  // Lists have no absent form: no request gives no items.
  EXPECT_TRUE(ApiBatchCreateTerminalGroup2Entity(nullptr).empty());
  EXPECT_TRUE(ApiBatchCreatePeripheralEntity(nullptr).empty());
  EXPECT_TRUE(ApiBatchCreatePeripheralGroupRelation2Entity(nullptr).empty());
}

// ---- paging ---------------------------------------------------------------------------------

TEST(TerminalOpsConvert, PagingKeepsOffsetAndLimitUnderBothNames) {
  // The braced list compiles only while both converters have the same signature, because auto
  // deduces one function pointer type from the two. Offset and limit differ (20 and 10) so that
  // swapping them would fail.
  for (auto convert : {&ApiPagingConfig2Entity, &ProtoPaging2Entity}) {
    auto api = BindJson<types::PagingConfig>(R"({"offset": 20, "limit": 10})");
    auto p = convert(&api);
    // ASSERT leaves the test on failure, so the dereferences below never touch an empty optional,
    // which would be undefined behaviour. The same pattern guards the other results in these
    // tests.
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Offset, 20u);
    EXPECT_EQ(p->Limit, 10u);
    // A zero window sent is still a window.
    types::PagingConfig zero;
    auto z = convert(&zero);
    ASSERT_TRUE(z.has_value());
    EXPECT_EQ(z->Offset, 0u);
    EXPECT_EQ(z->Limit, 0u);
  }
}

// ---- terminal groups ------------------------------------------------------------------------

TEST(TerminalOpsConvert, GroupFilterKeepsNamePresenceAndDropsCreator) {
  // A key left out and an explicit null both give nullopt, while an empty string remains a present
  // value. Rows two and four also send a creator id, which must not change the outcome.
  const struct {
    const char* json;
    std::optional<std::string> want;
  } cases[] = {
      {"{}", std::nullopt},
      {R"({"name_filter_fuzzy": null, "create_by_user_id": 7})", std::nullopt},
      {R"({"name_filter_fuzzy": ""})", ""},
      {R"({"name_filter_fuzzy": "lab", "create_by_user_id": 7})", "lab"},
  };
  // The rows share the same assertion lines, so the JSON is streamed into the message to tell
  // which row failed.
  for (const auto& c : cases) {
    auto api = BindJson<types::TerminalGroupFilter>(c.json);
    auto f = ApiGroupFilter2Entity(&api);
    ASSERT_TRUE(f.has_value()) << c.json;
    EXPECT_EQ(f->NameFilterFuzzy, c.want) << c.json;
    // The creator id 7 must not end up as an id condition either, so IdFilter stays unset in every
    // row.
    EXPECT_FALSE(f->IdFilter.has_value()) << c.json;
  }
}

TEST(TerminalOpsConvert, CreatedGroupIsNotEditableAndHasNoHosts) {
  // The comment key is left out on purpose: the request still binds and the DTO gets an empty
  // text.
  auto api = BindJson<types::CreateTerminalGroupRequest>(
      R"({"name": "lab", "created_by_user_id": 42, "created_by_user_name": "alice"})");
  auto dto = ApiCreateTerminalGroup2Entity(&api);
  ASSERT_TRUE(dto.has_value());
  EXPECT_EQ(dto->Name, "lab");
  EXPECT_EQ(dto->Comment, "");
  EXPECT_EQ(dto->CreatedByUserId, 42);
  EXPECT_EQ(dto->CreatedByUserName, "alice");
  EXPECT_FALSE(dto->Editable);
  EXPECT_TRUE(dto->Hostnames.empty());
  // Here the creator's id is missing and the binding itself fails, so such a request never reaches
  // the converter. A missing comment is tolerated, a missing creator id is not.
  EXPECT_FALSE(Binds<types::CreateTerminalGroupRequest>(R"({"name": "lab", "created_by_user_name": "a"})"));
}

TEST(TerminalOpsConvert, BatchCreatedGroupsKeepOrderAndCarryHostNames) {
  // The second group leaves out comment and hostnames, so its DTO must show empty values and
  // nothing carried over from the first.
  auto api = BindJson<types::BatchCreateTerminalGroupRequest>(R"({"groups": [
      {"name": "g1", "comment": "c1", "created_by_user_id": 1, "created_by_user_name": "u1",
       "hostnames": ["h1", "h2"]},
      {"name": "g2", "created_by_user_id": 2, "created_by_user_name": "u2"}]})");
  auto dtos = ApiBatchCreateTerminalGroup2Entity(&api);
  // The size must hold before dtos[0] and dtos[1] are read, as indexing past the end of a vector
  // is undefined.
  ASSERT_EQ(dtos.size(), 2u);
  EXPECT_EQ(dtos[0].Name, "g1");
  EXPECT_EQ(dtos[0].Comment, "c1");
  EXPECT_EQ(dtos[0].CreatedByUserId, 1);
  EXPECT_EQ(dtos[0].CreatedByUserName, "u1");
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(dtos[0].Hostnames, (Texts{"h1", "h2"}));
  EXPECT_EQ(dtos[1].Name, "g2");
  EXPECT_EQ(dtos[1].Comment, "");
  EXPECT_EQ(dtos[1].CreatedByUserId, 2);
  EXPECT_TRUE(dtos[1].Hostnames.empty());
  EXPECT_FALSE(dtos[0].Editable || dtos[1].Editable);

  // A list sent empty is a valid request and gives the same empty vector as a null pointer does.
  auto none = BindJson<types::BatchCreateTerminalGroupRequest>(R"({"groups": []})");
  EXPECT_TRUE(ApiBatchCreateTerminalGroup2Entity(&none).empty());
}

TEST(TerminalOpsConvert, RenameWithoutCommentSendsAnEmptyComment) {
  // An omitted comment arrives as an empty text and not as a missing value, so code that reads the
  // DTO cannot tell "left alone" from "cleared".
  auto api = BindJson<types::UpdateTerminalGroupRequest>(R"({"id": "g1", "name": "new"})");
  auto dto = ApiUpdateTerminalGroup2Entity(&api);
  ASSERT_TRUE(dto.has_value());
  EXPECT_EQ(dto->Id, "g1");
  EXPECT_EQ(dto->Name, "new");
  EXPECT_EQ(dto->Comment, "");
}

TEST(TerminalOpsConvert, GroupListWritesAnEmptyPageAsNull) {
  // The total is independent of the items on the page: 3 in total, none here. The empty groups
  // list is written as null, while the peripheral lists further down write [], so the two must not
  // be moved to one common default.
  types::ListTerminalGroupByFilterResponse r;
  r.total = 3;
  EXPECT_EQ(record::ToJson(r), R"({"count":0,"total":3,"groups":null})");
}

// ---- peripherals ----------------------------------------------------------------------------

TEST(TerminalOpsConvert, BatchCreatedPeripheralsAreApiPeripheralsInRequestOrder) {
  // The second item leaves out register_code, manufacturer and comment, to show that they may be
  // missing.
  auto api = BindJson<types::BatchCreateTerminalPeripheralsRequest>(R"({"peripherals": [
      {"pid": "p1", "vid": "v1", "brand": "b1", "register_code": "r1", "manufacturer": "m1", "comment": "c1"},
      {"pid": "p2", "vid": "v2", "brand": "b2"}]})");
  // The converter stamps CreateAt itself, so the exact value cannot be known. A reading taken
  // beforehand serves as the lower bound.
  const Time before = Time::Now();
  auto ps = ApiBatchCreatePeripheralEntity(&api);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].PID, "p1");
  EXPECT_EQ(ps[0].VID, "v1");
  EXPECT_EQ(ps[0].Brand, "b1");
  EXPECT_EQ(ps[0].RegisterCode, "r1");
  EXPECT_EQ(ps[0].Manufacturer, "m1");
  EXPECT_EQ(ps[0].Comment, "c1");
  EXPECT_EQ(ps[1].PID, "p2");
  EXPECT_EQ(ps[1].VID, "v2");
  EXPECT_EQ(ps[1].RegisterCode, "");
  // Nothing in the JSON names a source type, so Api must come from the converter. Id and Hostname
  // are not in the request and stay empty.
  for (const auto& p : ps) {
    EXPECT_EQ(p.SourceType, entity::PeripheralSourceType::Api);
    // Greater or equal, because two clock readings close together may be the same.
    EXPECT_GE(p.CreateAt.UnixNano(), before.UnixNano());
    EXPECT_EQ(p.Id, "");
    EXPECT_EQ(p.Hostname, "");
  }
}

TEST(TerminalOpsConvert, PeripheralFilterSelectsTheOneGroupEvenWhenItsIdIsEmpty) {
  // The id is wrapped in a list of one even when empty: "" gives {""} and not {}. With an empty
  // list the filter would no longer name a group at all.
  for (const char* id : {"g1", ""}) {
    types::ListTerminalPeripheralsByGroupIdRequest api{.group_id = id, .paging = {.offset = 5, .limit = 5}};
    auto f = ApiPeripheralFilter2Entity(&api);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->GroupIdFilter, Texts{id});
    EXPECT_EQ(f->PID, "");
    EXPECT_EQ(f->VID, "");
  }
}

TEST(TerminalOpsConvert, PeripheralGroupFilterHandsOnTheNamesAsGiven) {
  auto all = BindJson<types::ListTerminalPeripheralGroupsRequest>(R"({"paging": {"offset": 0, "limit": 10}})");
  auto f = ApiPeripheralGroupFilter2Entity(&all);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->GroupNameFilter.empty());

  // The names are unsorted and "b" comes twice, so sorting them or dropping duplicates during
  // conversion would fail the test.
  auto some = BindJson<types::ListTerminalPeripheralGroupsRequest>(
      R"({"group_name": ["b", "a", "b"], "paging": {"offset": 0, "limit": 10}})");
  f = ApiPeripheralGroupFilter2Entity(&some);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->GroupNameFilter, (Texts{"b", "a", "b"}));
}

TEST(TerminalOpsConvert, NewPeripheralGroupIsStampedNowAndRenameCarriesItsId) {
  auto create = BindJson<types::CreateTerminalPeripheralGroupRequest>(R"({"group_name": "usb", "comment": "c"})");
  const Time before = Time::Now();
  auto g = ApiPeripheralGroup2Entity(&create);
  ASSERT_TRUE(g.has_value());
  // The converter hands out no id for a new group; only the update further down brings one along
  // from its request.
  EXPECT_EQ(g->Id, "");
  EXPECT_EQ(g->Name, "usb");
  EXPECT_EQ(g->Comment, "c");
  EXPECT_GE(g->CreateAt.UnixNano(), before.UnixNano());
  // The clock is read again after the conversion, so together with the reading before it the stamp
  // is held between two bounds.
  EXPECT_LE(g->CreateAt.UnixNano(), Time::Now().UnixNano());

  auto update = BindJson<types::UpdateTerminalPeripheralGroupRequest>(R"({"id": "g9", "group_name": "usb2"})");
  auto u = ApiUpdatePeripheralGroup2Entity(&update);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->Id, "g9");
  EXPECT_EQ(u->Name, "usb2");
  EXPECT_EQ(u->Comment, "");
}

TEST(TerminalOpsConvert, RelationsKeepPeripheralAndGroupApart) {
  // Both ids are plain texts, so exchanging them would still compile. Distinct values such as p1
  // and g1 make an exchange visible.
  auto single = BindJson<types::CreateTerminalPeripheralGroupRelationRequest>(
      R"({"peripheral_id": "p1", "group_id": "g1"})");
  auto r = ApiPeripheralGroupRelation2Entity(&single);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->PeripheralId, "p1");
  EXPECT_EQ(r->GroupId, "g1");
  EXPECT_EQ(r->Id, "");

  auto batch = BindJson<types::BatchCreateTerminalPeripheralGroupRelationRequest>(
      R"({"relations": [{"peripheral_id": "p1", "group_id": "g1"}, {"peripheral_id": "p2", "group_id": "g2"}]})");
  auto rs = ApiBatchCreatePeripheralGroupRelation2Entity(&batch);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].PeripheralId, "p1");
  EXPECT_EQ(rs[0].GroupId, "g1");
  EXPECT_EQ(rs[1].PeripheralId, "p2");
  EXPECT_EQ(rs[1].GroupId, "g2");
}

TEST(TerminalOpsConvert, PeripheralIsWrittenWithEveryKeyInOrder) {
  entity::TerminalPeripheral p{.Id = "1z",
                               .PID = "p",
                               .VID = "v",
                               .RegisterCode = "rc",
                               .Hostname = "",
                               .Brand = "b",
                               .Manufacturer = "m",
                               .Comment = "c",
                               .SourceType = entity::PeripheralSourceType::Api,
                               .CreateAt = Time::Now()};
  auto api = EntityPeripheral2Api(&p);
  ASSERT_TRUE(api.has_value());
  // The adjacent raw strings join into one text that must match byte for byte. The empty hostname
  // is still written, while SourceType and CreateAt are set above and must not appear.
  EXPECT_EQ(record::ToJson(*api),
            R"({"id":"1z","pid":"p","vid":"v","hostname":"","register_code":"rc","brand":"b",)"
            R"("manufacturer":"m","comment":"c"})");

  // Comment and CreateAt are filled in so that they would show up in the text if the converter
  // began to copy them.
  entity::TerminalPeripheralGroup g{.Id = "g1", .Name = "usb", .Comment = "not answered", .CreateAt = Time::Now()};
  auto ag = EntityPeripheralGroup2Api(&g);
  ASSERT_TRUE(ag.has_value());
  EXPECT_EQ(record::ToJson(*ag), R"({"id":"g1","name":"usb"})");
}

TEST(TerminalOpsConvert, PeripheralListsWriteAnEmptyPageAsAnEmptyArray) {
  // Default-built responses stand for a page without items. Here the empty list becomes [], and
  // total keeps the 4 set by hand although count is 0.
  types::ListTerminalPeripheralsResponse peripherals;
  peripherals.total = 4;
  EXPECT_EQ(record::ToJson(peripherals), R"({"count":0,"total":4,"peripherals":[]})");
  types::ListTerminalPeripheralGroupsResponse groups;
  EXPECT_EQ(record::ToJson(groups), R"({"count":0,"total":0,"peripherals":[]})");
}

// ---- runtime samples ------------------------------------------------------------------------

TEST(TerminalOpsConvert, HardwareRuntimeFilterNamesTheTerminalAndKeepsTheWindow) {
  // The start key becomes Begin and end becomes End. The bounds are passed on as the same numbers,
  // and the single terminal id becomes a list of one.
  auto windowed = BindJson<types::ListTerminalHardwareRuntimeInfoRequest>(
      R"({"terminal_id": "t1", "time_filter": {"start": 20240101000000, "end": 20240102000000}})");
  auto f = ApiTerminalHardwareRuntimeFilter2Entity(&windowed);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->TerminalId, Texts{"t1"});
  ASSERT_TRUE(f->TimeFilter.has_value());
  EXPECT_EQ(f->TimeFilter->Begin, 20240101000000u);
  EXPECT_EQ(f->TimeFilter->End, 20240102000000u);

  // An empty id still makes a one-element list, which the service refuses.
  auto open = BindJson<types::ListTerminalHardwareRuntimeInfoRequest>(R"({"terminal_id": ""})");
  // The assignment replaces the whole optional, so the window from the first request cannot linger
  // and TimeFilter must be unset.
  f = ApiTerminalHardwareRuntimeFilter2Entity(&open);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->TerminalId, Texts{""});
  EXPECT_FALSE(f->TimeFilter.has_value());
}

TEST(TerminalOpsConvert, SoftwareRuntimeFilterNamesTheTerminal) {
  auto api = BindJson<types::ListTerminalProcessInfoRequest>(
      R"({"terminal_id": "t7", "paging": {"offset": 0, "limit": 20}})");
  // As with the hardware filter, the request names one terminal and the filter holds it as a list
  // of one.
  auto f = ApiTerminalSoftwareRuntimeFilter2Entity(&api);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->TerminalId, Texts{"t7"});
}

TEST(TerminalOpsConvert, HardwareMetaIsWrittenWithoutTheTerminalId) {
  entity::TerminalHardwareMeta m;
  // Each field gets its own text, so two crossed fields would change the output. TerminalId is set
  // so that it would be noticed in the answer, and HardwareDist goes out under the key
  // hardware_disk.
  m.TerminalId = "t1";
  m.HardwareCPU = "cpu";
  m.HardwareDist = "disk";
  m.HardwareAudio = "audio";
  m.HardwareNetworkCard = "nic";
  m.HardwareChassis = "chassis";
  m.HardwareBIOS = "bios";
  m.HardwareMemory = "mem";
  m.HardwareScreen = "screen";
  m.HardwareGraphics = "gpu";
  auto api = EntityMeta2Api(&m);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(record::ToJson(*api),
            R"({"hardware_cpu":"cpu","hardware_disk":"disk","hardware_audio":"audio","hardware_network_card":"nic",)"
            R"("hardware_chassis":"chassis","hardware_bios":"bios","hardware_memory":"mem","hardware_screen":"screen",)"
            R"("hardware_graphics":"gpu"})");
}

TEST(TerminalOpsConvert, OnlineSampleTimeStaysItsDigits) {
  // CreateTime is a number in the entity and a quoted text in the answer. The digits are not
  // reformatted as a date, so the zone of the machine plays no part.
  entity::TerminalOnlineSampling s{.Id = "s1", .Total = 12, .Online = 5, .CreateTime = 20240305070809};
  auto api = EntityTerminalOnline2Api(&s);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(record::ToJson(*api), R"({"total":12,"online":5,"create_time":"20240305070809"})");

  types::ListTerminalOnlineStatisticInfoResponse none;
  EXPECT_EQ(record::ToJson(none), R"({"count":0,"total":0,"datas":[]})");
}

TEST(TerminalOpsConvert, TerminalListsWriteNoItemsAsAnEmptyArray) {
  // The hardware runtime answer has no total key, unlike the other two, so clients get only the
  // count of the items there.
  EXPECT_EQ(record::ToJson(types::ListTerminalInfoByFilterResponse{}),
            R"({"count":0,"total":0,"terminal_infos":[]})");
  EXPECT_EQ(record::ToJson(types::ListTerminalHardwareRuntimeInfoResponse{}), R"({"count":0,"infos":[]})");
  EXPECT_EQ(record::ToJson(types::ListTerminalProcessInfoResponse{}), R"({"count":0,"total":0,"infos":[]})");
}

}  // namespace
}  // namespace velk::apiconvert
