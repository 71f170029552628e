// Wire contract of api/torv/svc/terminal/terminal_group.proto and terminal_relation.proto.
#include <gtest/gtest.h>

#include "api/torv/svc/terminal/terminal_group.pb.h"
#include "api/torv/svc/terminal/terminal_relation.pb.h"
#include "tests/torv/terminal/golden.h"

namespace t = zel::svc::terminal;
using velk::test::ExpectGolden;
using velk::test::Field;
using velk::test::FieldNumbers;
using velk::test::Hex;
using velk::test::Unhex;
using velk::test::Wire;

// Each message is filled through its setters and then compared with literal bytes. A tag is the
// field number times 8 plus the wire type, so 0a is field 1 and 1a is field 3, both
// length-delimited. Renumbering a field in the proto therefore fails here even though the C++
// accessors still compile.
TEST(TerminalGroupContract, Requests) {
  t::CreateGroupRequest create;
  create.set_name("g");
  create.set_comment("c");

  // ds_id gives tag 32 (6*8+2) and the reminder days give 4a (9*8+2). The two days share one
  // length-delimited entry, 4a 02 01 02, because repeated numbers are packed. The TerminalGroup
  // record puts the same list at field 12, so numbers can't be carried over from one message to
  // the other.
  t::CreateGroupRequest own_numbers;  // the request numbers its fields on its own
  own_numbers.set_ds_id("d");
  own_numbers.add_expire_reminder_days(1);
  own_numbers.add_expire_reminder_days(2);

  // The update request wraps its reminder list in a message, which keeps "present but empty" (2a
  // 00) apart from "not mentioned" (no bytes). A plain repeated field would write nothing in both
  // cases. The mutable_ call alone makes the wrapper present, with no day added.
  t::UpdateGroupRequest emptied;
  emptied.set_id("i");
  emptied.mutable_expire_reminder_days();
  t::UpdateGroupRequest kept;
  kept.set_id("i");

  // Touching paging_config is enough to send 0a 00. The name sits two messages deep: 12 05 opens
  // the filter option, 0a 03 the fuzzy filter, and 12 01 6e holds "n", so the string wrapper keeps
  // its value in field 2.
  t::ListGroupByFilterRequest by_name;  // the terminal list's group-name lookup: present zero paging
  by_name.mutable_paging_config();
  by_name.mutable_filter_option()->mutable_name_filter_fuzzy()->set_value("n");

  // Unlike the string wrapper, whose value is field 2, this list wrapper holds its values in field
  // 1, hence the inner 0a 01 72.
  t::GroupFilter pool;
  pool.mutable_resource_pool_id()->add_value("r");

  // Repeated strings are neither packed nor deduplicated, so the same id three times gives three
  // full entries.
  t::BatchGetGroupByIdRequest same_group;
  for (int i = 0; i < 3; ++i) same_group.add_ids("g1");

  t::GetGroupByNameRequest by_group_name;
  by_group_name.set_name("n");

  // Golden keeps a reference to its message, so each message must be completely filled before this
  // call and outlive it. Every row is checked in both directions: message to bytes, then bytes to
  // a new message and back to the same bytes.
  ExpectGolden({
      {"create with name and comment", create, "0a 01 67 1a 01 63"},
      {"ds_id 6, packed reminder days 9", own_numbers, "32 01 64 4a 02 01 02"},
      {"present empty reminder list", emptied, "0a 01 69 2a 00"},
      {"absent reminder list", kept, "0a 01 69"},
      {"zero paging is present", by_name, "0a 00 12 05 0a 03 12 01 6e"},
      {"resource pool is field 6", pool, "32 03 0a 01 72"},
      {"one id per listed terminal", same_group, "0a 02 67 31 0a 02 67 31 0a 02 67 31"},
      {"lookup by name without pool", by_group_name, "0a 01 6e"},
  });
}

TEST(TerminalGroupContract, Replies) {
  t::TerminalGroup g;
  g.set_id("a");
  g.set_order(3);
  g.mutable_create_time()->set_seconds(1);
  g.add_expire_reminder_days(7);
  // The record has its own numbering: order is 4 (20 03), create_time is 7 (3a 02 08 01) and the
  // reminder days are 12 (62 01 07).
  EXPECT_EQ(Hex(Wire(g)), "0a 01 61 20 03 3a 02 08 01 62 01 07");

  t::BatchGetGroupByIdResponse three;
  for (const char* id : {"a", "b", "c"}) three.add_group()->set_id(id);
  // One entry per group shows that only top-level fields are listed; counting the nested ids as
  // well would give six numbers.
  EXPECT_EQ(FieldNumbers(Wire(three)), (std::vector<int>{1, 1, 1}));

  t::ListGroupByFilterResponse list;
  // The bytes hold 5 in field 1, total 9 in field 2 and a single group in field 3. The three
  // figures differ on purpose, so mixing up any two of them would show.
  ASSERT_TRUE(list.ParseFromString(Unhex("08 05 10 09 1a 03 0a 01 61")));
  EXPECT_EQ(list.total(), 9);
  EXPECT_EQ(list.groups_size(), 1);  // rows come from the list, not from count

  EXPECT_EQ(Field("zel.svc.terminal.TerminalGroupPermission", "create_time")->number(), 7);
  EXPECT_EQ(Field("zel.svc.terminal.GroupFilter", "excluded_ids")->number(), 7);
  EXPECT_EQ(Field("zel.svc.terminal.BatchGetGroupByIdResponse", "group")->label(),
            google::protobuf::FieldDescriptor::LABEL_REPEATED);
}

TEST(TerminalRelationContract, Requests) {
  t::BatchCreateRelationshipWithOrganizationRequest add;
  for (const char* id : {"t1", "t2"}) {
    auto* r = add.add_requests();
    r->set_terminal_id(id);
    r->set_organization_id("o");
  }

  // The three delete requests differ only in the terminal list: filled (12 03 0a 01 74), present
  // but empty (12 00) and absent. The wrapper message keeps the last two distinguishable on the
  // wire.
  t::BatchDeleteRelationshipWithGroupRequest with_list;
  with_list.set_group_id("g");
  with_list.mutable_terminal_ids()->add_value("t");
  t::BatchDeleteRelationshipWithGroupRequest empty_list;
  empty_list.set_group_id("g");
  empty_list.mutable_terminal_ids();
  t::BatchDeleteRelationshipWithGroupRequest no_list;
  no_list.set_group_id("g");

  t::BatchUpdateRelationshipWithOrganizationRequest move;
  move.add_terminal_ids("t1");
  move.add_terminal_ids("t2");
  move.set_organization_id("o");

  t::ListTerminalIdsByGroupIdRequest groups;
  for (const char* id : {"a", "b", "c"}) groups.add_group_id(id);

  t::ResetRelationshipWithOrganizationRequest reset;
  reset.set_organization_id("o");

  // Numbering starts at 2 in this request: 12 is the administrator and 1a the terminal ids.
  t::BatchCreateAdministratorTerminalRelationRequest admin;
  admin.set_administrator_id("a");
  admin.add_terminal_ids("t");

  ExpectGolden({
      {"one pair per terminal", add, "0a 07 0a 02 74 31 12 01 6f 0a 07 0a 02 74 32 12 01 6f"},
      {"wrapped terminal list", with_list, "0a 01 67 12 03 0a 01 74"},
      {"present empty list", empty_list, "0a 01 67 12 00"},
      {"absent list", no_list, "0a 01 67"},
      {"move terminals", move, "0a 02 74 31 0a 02 74 32 12 01 6f"},
      {"group ids list", groups, "0a 01 61 0a 01 62 0a 01 63"},
      {"reset", reset, "0a 01 6f"},
      {"administrator fields 2 and 3", admin, "12 01 61 1a 01 74"},
  });

  // Field 1 is not declared in the delete request. Its value must not land in administrator_id,
  // yet it has to come out again when the message is serialized, because protobuf keeps unknown
  // fields.
  t::BatchDeleteAdministratorTerminalRelationRequest stray;
  ASSERT_TRUE(stray.ParseFromString(Unhex("0a 01 78")));
  EXPECT_EQ(stray.administrator_id(), "");
  EXPECT_EQ(Hex(Wire(stray)), "0a 01 78");
}
