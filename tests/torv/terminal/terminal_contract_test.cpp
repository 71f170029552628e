// Wire contract of api/torv/svc/terminal/terminal.proto and config.proto.
#include <gtest/gtest.h>

#include "api/torv/svc/terminal/config.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "tests/torv/terminal/golden.h"

namespace t = zel::svc::terminal;
namespace pb = google::protobuf;
using velk::test::ExpectGolden;
using velk::test::Hex;
using velk::test::Unhex;
using velk::test::Wire;


// Pins the byte form of terminal requests, replies and records, and the schema names behind them.
// Messages are filled with one-letter values, so that tag, length and payload can be read off the
// expected hex, and are compared through ExpectGolden or through Wire and Hex. In the other
// direction Unhex turns written bytes into input for ParseFromString, which shows what a receiver
// makes of absent, unknown or undeclared values. The name and number checks read the generated
// descriptor pool instead.
TEST(TerminalContract, UpdateRequestsMarkChangesWithWrappers) {
  t::UpdateTerminalRequest location;
  location.set_id("t");
  // The wrapper keeps its text in field 2, so "x" becomes 12 01 78. Field 31 gives the tag 31 * 8
  // + 2 = 250, which needs two varint bytes, fa 01.
  location.mutable_location()->set_value("x");

  t::UpdateTerminalRequest only_id;
  only_id.set_id("t");

  t::UpdateTerminalRequest statuses;  // enumerations travel as present numbers, 0 included
  statuses.set_id("t");
  // The 0 inside the message is not written, but the enclosing field is: ea 01 00 is field 29 with
  // length 0. A receiver tells it from an untouched status by presence, not by the number.
  statuses.mutable_terminal_status()->set_number(0);
  statuses.mutable_registry_status()->set_number(1);
  // Calling the mutable accessor is enough to make the field present. It is set last but goes out
  // before the statuses, as 4a 00, because encoding follows field numbers and this one is 9.
  statuses.mutable_comment();

  t::UpdateTerminalRequest login;
  login.set_id("t");
  login.mutable_last_login_time()->set_seconds(1);

  t::UpdateTerminalExtendedInfoRequest ext;
  ext.set_devsn("d");
  ext.mutable_update()->set_value("p");
  ext.mutable_soc_model()->set_value("s");

  t::UpdateClientConfigRequest no_config;
  t::UpdateClientConfigRequest empty_ntp;
  empty_ntp.mutable_ntp();

  ExpectGolden({
      {"location is field 31", location, "0a 01 74 fa 01 03 12 01 78"},
      {"only id", only_id, "0a 01 74"},
      {"status numbers and an empty comment", statuses, "0a 01 74 4a 00 ea 01 00 f2 01 02 08 01"},
      {"last login time is a plain Timestamp", login, "0a 01 74 7a 02 08 01"},
      {"update is field 3, soc_model field 19", ext, "0a 01 64 1a 03 12 01 70 9a 01 03 12 01 73"},
      {"client config without wrappers", no_config, ""},
      {"client config with an empty ntp", empty_ntp, "0a 00"},
  });

  t::UpdateClientConfigRequest back;
  ASSERT_TRUE(back.ParseFromString(Unhex("0a 00")));
  EXPECT_TRUE(back.has_ntp());
  EXPECT_EQ(back.ntp().value(), "");
  EXPECT_FALSE(back.has_heartbeat_interval());
}

TEST(TerminalContract, ListCountAndSearchRequests) {
  t::ListTerminalsRequest list;
  list.mutable_paging_config()->set_offset(10);
  list.mutable_paging_config()->set_limit(20);
  auto* f = list.mutable_filter_option();
  f->mutable_hostname_filter_fuzzy()->set_value("h");
  f->mutable_time_filter()->set_begin(5);
  f->mutable_time_filter()->set_end(1);  // sent as given, not reordered
  f->mutable_group_filter()->mutable_group_ids();
  // Set after the group filter, but its number is lower, 17 against 18, so 8a 01 comes before 92
  // 01. The four filters take 5 + 7 + 10 + 5 = 27 bytes, the 1b after the tag 12.
  f->mutable_organization_filter()->set_match_mode(
      t::TerminalOrganizationRelationFilterOption::MatchNotInOrganization);
  f->mutable_organization_filter()->mutable_organization_ids()->add_value("o");

  t::CountTerminalsRequest count_all;

  t::TerminalFilterOption gap;  // no field 29
  // All three are left empty, so the bytes hold just tags and zero lengths. They pin the numbers
  // in use, not which of 28 and 30 belongs to which field.
  gap.mutable_create_by_user_ids_filter();
  gap.mutable_excluded_ids();
  gap.mutable_osverion_compare();

  t::ListTerminalByMultiOrConditionRequest search;
  for (auto* w : {search.mutable_multi_condition()->mutable_hostname_fuzzy(),
                  search.mutable_multi_condition()->mutable_ip_fuzzy(),
                  search.mutable_multi_condition()->mutable_devsn_fuzzy()}) {
    w->set_value("k");
  }
  t::ListTerminalByMultiOrConditionRequest empty_keyword;
  empty_keyword.mutable_multi_condition()->mutable_hostname_fuzzy();
  empty_keyword.mutable_multi_condition()->mutable_ip_fuzzy();
  empty_keyword.mutable_multi_condition()->mutable_devsn_fuzzy();

  t::QueryTerminalAttributeListRequest no_flags;
  no_flags.mutable_query_option();

  ExpectGolden({
      {"list with paging and filter", list,
       "0a 04 08 0a 10 14 12 1b 12 03 12 01 68 82 01 04 08 05 10 01 8a 01 07 08 01 12 03 0a 01 6f 92 01 02 12 00"},
      {"count of all terminals", count_all, ""},
      {"filter numbers 28, 30, 32", gap, "e2 01 00 f2 01 00 82 02 00"},
      {"one keyword in three wrappers", search, "12 0f 0a 03 12 01 6b 12 03 12 01 6b 1a 03 12 01 6b"},
      {"empty keyword still three wrappers", empty_keyword, "12 06 0a 00 12 00 1a 00"},
      {"attribute query without flags", no_flags, "0a 00"},
  });
}

TEST(TerminalContract, OddlyNumberedMessages) {
  t::CountTerminalTotalOnlineDurationByFilterRequest duration;
  duration.mutable_terminal_ids()->add_value("a");
  duration.mutable_resource_pool_id()->set_value("r");

  t::UpdateTerminalLastOnlineTimeRequest online;
  online.set_terminal_id("a");
  online.mutable_time()->set_seconds(2);

  t::GetOnlineStatusResponse status;
  status.set_online_status(t::Online);

  t::DeleteTerminalRequest del;  // PHYSICAL_DELETE is the zero value
  del.set_terminal_id("a");
  del.set_delete_type(t::PHYSICAL_DELETE);

  t::BatchDeleteTerminalRequest batch_del;
  batch_del.add_terminal_ids("a");
  batch_del.add_terminal_ids("b");

  // A map travels as repeated entries with the key in field 1 and the value in field 2. Protobuf
  // leaves the entry order open, so a stable comparison needs deterministic encoding, as Wire
  // switches on.
  t::BatchCountTerminalByModelGroupIdResponse infos;
  (*infos.mutable_infos())["a"].set_terminal_count(1);
  (*infos.mutable_infos())["b"].set_online_terminal_count(2);

  t::BatchRecoverTerminalRequest recover;
  recover.add_teminal_ids("a");

  ExpectGolden({
      {"terminal_ids 3, resource_pool_id 2", duration, "12 03 12 01 72 1a 03 0a 01 61"},
      {"time is field 15", online, "0a 01 61 7a 02 08 02"},
      {"online status is field 2", status, "10 01"},
      {"physical delete writes no type", del, "0a 01 61"},
      {"batch delete", batch_del, "0a 01 61 0a 01 62"},
      {"two map keys, two entries", infos, "0a 07 0a 01 61 12 02 08 01 0a 07 0a 01 62 12 02 10 02"},
      {"teminal_ids", recover, "0a 01 61"},
  });

  // A peer writing the status as field 1 is not understood: it reads as Offline.
  t::GetOnlineStatusResponse wrong;
  // Parsing succeeds because an unknown field is no error in protobuf. 08 is field 1 with a
  // varint, while online_status is field 2 (tag 10), so it keeps its zero value.
  ASSERT_TRUE(wrong.ParseFromString(Unhex("08 01")));
  EXPECT_EQ(wrong.online_status(), t::Offline);
  EXPECT_EQ(Hex(Wire(wrong)), "08 01");  // kept and written again
}

TEST(TerminalContract, TerminalRecordDefaultsAndGaps) {
  t::Terminal none;
  // Empty input is a valid message, so the enumeration getters below give their zero values. This
  // pins which enumerator a sender means by leaving the field out.
  ASSERT_TRUE(none.ParseFromString(""));
  EXPECT_EQ(none.quill_registry_status(), t::RegistryStatusUnRegisted);
  EXPECT_EQ(none.terminal_status(), t::TerminalStatusDisabled);
  EXPECT_EQ(none.online_status(), t::Offline);
  EXPECT_EQ(none.local_user_status(), t::LocalUserStatusDisabled);
  EXPECT_EQ(none.strategy_type(), t::StrategyTypeNonSinglePoint);
  EXPECT_EQ(none.attribute(), t::TerminalAttributePersonal);
  EXPECT_EQ(none.environment_v2(), zel::svc::quill_client::ENV_PC);
  EXPECT_FALSE(none.has_create_time());
  EXPECT_FALSE(none.has_last_login_time());

  t::Terminal rec;
  rec.set_organization_id("o");
  rec.set_strategy_type(t::StrategyTypeSinglePoint);
  rec.set_attribute(t::TerminalAttributePublic);
  rec.set_environment_v2(zel::svc::quill_client::ENV_CLOUD);
  rec.add_disk_sn("d");
  // The tags decode to fields 24, 26, 27, 39 and 41: c8 02 is 328, or 41 * 8 with wire type 0. The
  // jump from 24 to 26 is the gap checked next.
  EXPECT_EQ(Hex(Wire(rec)), "c2 01 01 6f d0 01 01 d8 01 01 ba 02 01 64 c8 02 03");

  // Field 25 is no field of the record; an undeclared enumeration number is kept as it came.
  t::Terminal odd;
  ASSERT_TRUE(odd.ParseFromString(Unhex("ca 01 01 78 88 01 03")));
  // proto3 enumerations are open: 3 is stored in the field itself, which is why field 25 alone
  // counts as unknown. Encoding writes known fields first and unknown ones after them, so the two
  // swap places.
  EXPECT_EQ(odd.online_status(), 3);
  EXPECT_EQ(odd.GetReflection()->GetUnknownFields(odd).field_count(), 1);
  EXPECT_EQ(Hex(Wire(odd)), "88 01 03 ca 01 01 78");
  EXPECT_EQ(t::OnlineStatus_Name(static_cast<t::OnlineStatus>(1)), "Online");
}

TEST(TerminalContract, NamesKeptAsDeclared) {
  const auto* pool = pb::DescriptorPool::generated_pool();
  const auto* created = pool->FindMessageTypeByName("zel.svc.terminal.CreateTerminalResponse");
  ASSERT_NE(created, nullptr);
  ASSERT_NE(created->FindFieldByName("Terminal"), nullptr);
  EXPECT_EQ(created->FindFieldByName("terminal"), nullptr);
  EXPECT_EQ(created->FindFieldByName("Terminal")->json_name(), "Terminal");

  struct Name {
    const char* message;
    const char* field;
    int number;
    const char* json;
  } names[] = {
      {"TerminalExtendedInfo", "trustedSites", 4, "trustedSites"},
      {"TerminalExtendedInfo", "softwareUpdateTime", 5, "softwareUpdateTime"},
      {"TerminalExtendedInfo", "agentJsonVersion", 6, "agentJsonVersion"},
      {"TerminalExtendedInfo", "patch_version", 3, "patchVersion"},
      {"UpdateTerminalExtendedInfoRequest", "update", 3, "update"},
      {"QueryAttributeOption", "NeedOSVersion", 2, "NeedOSVersion"},
      {"BatchRecoverTerminalRequest", "teminal_ids", 1, "teminalIds"},
      {"TerminalFilterOption", "osverion_compare", 32, "osverionCompare"},
      {"UpdateTerminalRequest", "location", 31, "location"},
      {"UpdateTerminalRequest", "registry_status", 30, "registryStatus"},
  };
  // The binary form depends on numbers, JSON on names, so both are checked. The default JSON name
  // drops each underscore and capitalizes the next letter: patch_version becomes patchVersion,
  // while trustedSites has no underscore and stays as it is.
  for (const auto& n : names) {
    const auto* m = pool->FindMessageTypeByName(std::string("zel.svc.terminal.") + n.message);
    ASSERT_NE(m, nullptr) << n.message;
    const auto* f = m->FindFieldByName(n.field);
    ASSERT_NE(f, nullptr) << n.message << "." << n.field;
    EXPECT_EQ(f->number(), n.number) << n.field;
    EXPECT_EQ(f->json_name(), n.json) << n.field;
  }

  t::TerminalExtendedInfo info;
  info.set_trustedsites("s");
  EXPECT_NE(info.ShortDebugString().find("trustedSites"), std::string::npos);

  // Numbers that must stay without a field. Bytes arriving under them are now kept as unknown; a
  // new field with such a number would start to interpret them.
  for (const auto& [message, number] : std::vector<std::pair<std::string, int>>{
           {"Terminal", 25}, {"TerminalFilterOption", 29}, {"UpdateTerminalExtendedInfoRequest", 20},
           {"UpdateTerminalRequest", 17}, {"GetOnlineStatusResponse", 1},
           {"CountTerminalTotalOnlineDurationByFilterRequest", 1}, {"GetTerminalRunningStateInfoRequest", 1}}) {
    const auto* m = pool->FindMessageTypeByName("zel.svc.terminal." + message);
    ASSERT_NE(m, nullptr) << message;
    EXPECT_EQ(m->FindFieldByNumber(number), nullptr) << message << " " << number;
  }
}

TEST(TerminalContract, CommonBatchResponseCarriesPerKeyErrors) {
  t::BatchDeleteTerminalResponse reply;
  // The subscript creates the entry for k1, and err refers into the map, so the setters below
  // change the reply itself. The two codes travel as 08 06 10 04, code 6 and sub-code 4.
  auto& err = (*reply.mutable_response()->mutable_error_messages())["k1"];
  err.set_code(zel::common::ObjectNotExists);
  err.set_sub_code(t::TerminalNotExist);
  (*reply.mutable_response()->mutable_success_result())["k2"] = "ok";
  reply.mutable_response()->set_total(2);
  reply.mutable_response()->set_success(1);
  EXPECT_EQ(Hex(Wire(reply)),
            "0a 1a 08 02 10 01 1a 0a 0a 02 6b 31 12 04 08 06 10 04 22 08 0a 02 6b 32 12 02 6f 6b");
  // Decoding only sees the keyed error records; the sub-code reads back unchanged.
  t::BatchDeleteTerminalResponse back;
  ASSERT_TRUE(back.ParseFromString(Wire(reply)));
  ASSERT_EQ(back.response().error_messages().size(), 1u);
  EXPECT_EQ(back.response().error_messages().at("k1").sub_code(), t::TerminalNotExist);
}
