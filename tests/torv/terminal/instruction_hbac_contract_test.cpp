// Wire contract of api/torv/svc/terminal/instruction.proto and terminal_hbac.proto.
#include <gtest/gtest.h>

#include "api/torv/svc/terminal/instruction.pb.h"
#include "api/torv/svc/terminal/terminal_hbac.pb.h"
#include "tests/torv/terminal/golden.h"

namespace t = zel::svc::terminal;
namespace c = zel::common;
using velk::test::ExpectGolden;
using velk::test::Field;
using velk::test::FieldNumbers;
using velk::test::Hex;
using velk::test::Unhex;
using velk::test::Wire;

// Proto3 leaves out a scalar or enum that equals its default, so setting a field to zero or ""
// here is the same on the wire as never setting it. Eight setters run but only four fields are
// written.
TEST(InstructionContract, DomainExitCreateWritesNoZeroFields) {
  // What the server-initiated domain exit sends for one terminal.
  t::CreateInstructionRequest exit;
  exit.set_instruction_id("");
  exit.set_object_type(c::EntityTypeTerminal);
  exit.set_object_id("t1");
  exit.set_custom_key("ExitDomianByServer:sn");
  exit.set_outer_id("");
  exit.set_instruction_type(t::InstructionTypeMessage);
  exit.set_instruction_status(t::InstructionStatusReadyPushed);
  exit.set_instruction_content("{}");

  const std::string bytes = Wire(exit);
  // The two empty strings (instruction_id, outer_id) vanish, and so do the object type and the
  // status, whose values are 0. What remains is object_id (3), custom_key (4), the type with value
  // 1 (6) and the content (8).
  EXPECT_EQ(FieldNumbers(bytes), (std::vector<int>{3, 4, 6, 8}));
  // The key is written exactly as spelled above, 21 bytes long, hence the length 15 after tag 22.
  // Changing its spelling changes the bytes.
  EXPECT_EQ(Hex(bytes),
            "1a 02 74 31 22 15 45 78 69 74 44 6f 6d 69 61 6e 42 79 53 65 72 76 65 72 3a 73 6e 30 01 42 02 7b 7d");

  t::BatchCreateInstructionRequest batch;  // no response option on this path
  *batch.add_instructions() = exit;
  // Only field 1 appears because response_option was never touched. Calling
  // mutable_response_option() would add 12 00, as the with_option case in the next test shows.
  EXPECT_EQ(FieldNumbers(Wire(batch)), (std::vector<int>{1}));

  t::CreateInstructionRequest back;
  // The omitted enums come back as their zero values, so the reader still sees a terminal and a
  // ready-pushed status. It can't tell whether the sender set them.
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(back.object_type(), c::EntityTypeTerminal);
  EXPECT_EQ(back.instruction_status(), t::InstructionStatusReadyPushed);
}

TEST(InstructionContract, Requests) {
  t::CreateInstructionRequest never_filled;  // fields the server never fills keep their numbers
  never_filled.set_group_id("g");
  never_filled.set_instruction_level(t::InstructionLevelEmergency);
  never_filled.set_custom_type(5);

  // A request with no fields set encodes to zero bytes, and zero bytes parse successfully back
  // into an empty message.
  t::BatchDeleteInstructionRequest none_found;

  t::BatchGetInstructionByIdRequest content;
  content.add_ids("a");
  content.set_need_content(true);

  t::BatchCreateInstructionRequest with_option;
  // Setting need_content to false writes nothing inside the option, but reaching it through the
  // mutable_ accessor makes the option itself present, giving 12 00.
  with_option.mutable_response_option()->set_need_content(false);

  t::BatchUpdateInstructionStatusRequest status;
  auto* s = status.add_request();
  s->set_instruction_id("i");
  s->set_instruction_status(t::InstructionStatusFailed);
  s->set_instruction_result("r");

  // Packing keeps the zero that a single enum field would drop: 32 02 00 03 holds Command (0) and
  // Expanded (3). The scene is wrapped, and its -1 is sign-extended to 64 bits, a ten-byte varint.
  // With its tag 08 that makes the inner length 0b, or 11.
  t::InstructionFilterOption filter;  // enumeration lists are packed, zero included
  filter.add_type_filters(t::InstructionTypeCommand);
  filter.add_type_filters(t::InstructionTypeExpanded);
  filter.mutable_scene()->set_number(-1);

  t::ListInstructionObjectByExcludedIdRequest objects;
  objects.mutable_paging();

  ExpectGolden({
      {"group_id 9, level 10, custom_type 14", never_filled, "4a 01 67 50 02 70 05"},
      {"batch delete of nothing", none_found, ""},
      {"batch get with content", content, "0a 01 61 10 01"},
      {"present response option", with_option, "12 00"},
      {"batch status update", status, "0a 08 0a 01 69 10 03 1a 01 72"},
      {"packed types, wrapped scene", filter,
       "32 02 00 03 72 0b 08 ff ff ff ff ff ff ff ff ff 01"},
      {"paging is field 4", objects, "22 00"},
  });

  // Create request and stored record number the same fields differently: group_id is 9 in the
  // request and 11 here, custom_type 14 and 16. Copying between them has to go field by field, not
  // through bytes.
  EXPECT_EQ(Field("zel.svc.terminal.Instruction", "group_id")->number(), 11);
  EXPECT_EQ(Field("zel.svc.terminal.Instruction", "custom_type")->number(), 16);
  EXPECT_EQ(Field("zel.svc.terminal.CreateInstructionRequest", "instruction_id")->number(), 1);
  // A null descriptor means that the create request declares no field of this name.
  EXPECT_EQ(Field("zel.svc.terminal.CreateInstructionRequest", "result"), nullptr);
  EXPECT_EQ(Field("zel.svc.terminal.InstructionFilterOption", "terminal_filter")->message_type()->full_name(),
            "zel.svc.terminal.InstructionObjectFilter");
}

TEST(InstructionContract, CreateReplyRecord) {
  t::CreateInstructionResponse reply;
  // The outer 0a 19 wraps a 25-byte record: id, object type 1, object id, type 2 (30 02), status 5
  // (38 05), content, two timestamps at 9 and 10, and scene 9 at field 15 (78 09). Here scene is a
  // bare number, while the filter option wraps it in a message at field 14.
  ASSERT_TRUE(reply.ParseFromString(
      Unhex("0a 19 0a 01 69 10 01 1a 01 6f 30 02 38 05 42 01 78 4a 02 08 01 52 02 08 02 78 09")));
  const auto& in = reply.instruction();
  EXPECT_EQ(in.id(), "i");
  EXPECT_EQ(in.object_type(), c::EntityTypeTerminalGroup);
  EXPECT_EQ(in.instruction_type(), t::InstructionTypePolicy);
  EXPECT_EQ(in.instruction_status(), t::InstructionStatusIdle);
  EXPECT_EQ(in.create_time().seconds(), 1);
  EXPECT_EQ(in.update_time().seconds(), 2);
  EXPECT_EQ(in.scene(), 9);
}

// Subject and object both carry their id in field 2, so bytes with the two swapped still parse
// without an error. The cases below pin which comes first in each request.
TEST(HbacContract, SubjectsObjectsAndPairs) {
  t::Subject terminal_kind;  // kind 0 writes only the id
  terminal_kind.set_type(c::EntityTypeTerminal);
  terminal_kind.set_id("a");

  // User is 4 and Allowed is 2, giving 08 04 inside the subject and 18 02 for the rule. The object
  // never gets a type, so only its id is written.
  t::CreateHbacRuleRequest create;
  create.mutable_subject()->set_type(c::EntityTypeUser);
  create.mutable_subject()->set_id("u");
  create.mutable_object()->set_id("t");
  create.set_rule(t::AccessRuleAllowed);

  // Subject and object move up by one compared with the create request, to fields 2 and 3.
  t::RemoveHbacRuleByPairRequest pair;
  pair.mutable_subject()->set_id("u");
  pair.mutable_object()->set_id("t");

  // The order of the setters has no effect, since fields are written by number. Read with the
  // numbering of the create request, these bytes would make "t" the subject.
  t::GetHbacRuleRequest get;  // object first here
  get.mutable_object()->set_id("t");
  get.mutable_subject()->set_id("u");

  // The pair is four scalars with no nested messages: subject type 5 and id in fields 1 and 2,
  // object type 2 and id in fields 3 and 4.
  t::ObjectAndSubjectPair flat;
  flat.set_subject_type(c::EntityTypeUserGroup);
  flat.set_subject_id("g");
  flat.set_object_type(c::EntityTypeTerminalOrganization);
  flat.set_object_id("o");

  t::BatchCreateHbacRuleOrganizationObjectRequest orgs;
  orgs.add_organization_ids("o1");
  orgs.add_organization_ids("o2");

  t::HasAllowedRequest check;
  check.set_check_allow_type(t::HasAllowedRequest::NoForbidden);

  ExpectGolden({
      {"terminal-kind subject", terminal_kind, "12 01 61"},
      {"create: subject 1, object 2, rule 3", create, "0a 05 08 04 12 01 75 12 03 12 01 74 18 02"},
      {"remove by pair: subject 2, object 3", pair, "12 03 12 01 75 1a 03 12 01 74"},
      {"get: object 1, subject 2", get, "0a 03 12 01 74 12 03 12 01 75"},
      {"flat pair", flat, "08 05 12 01 67 18 02 22 01 6f"},
      {"organization ids", orgs, "0a 02 6f 31 0a 02 6f 32"},
      {"check type", check, "10 01"},
  });

  t::Object no_kind;
  ASSERT_TRUE(no_kind.ParseFromString(Unhex("12 01 61")));
  EXPECT_EQ(no_kind.type(), c::EntityTypeTerminal);

  // Field 1 is undeclared in this request, so the input must end up among the unknown fields and
  // not as a subject.
  t::RemoveHbacRuleByPairRequest stray;
  ASSERT_TRUE(stray.ParseFromString(Unhex("0a 01 78")));
  EXPECT_FALSE(stray.has_subject());
  EXPECT_EQ(stray.GetReflection()->GetUnknownFields(stray).field_count(), 1);

  // The binary format doesn't carry field names, but JSON does, and protobuf derives the JSON name
  // from the proto name. The spelling is therefore part of the contract: include_termianl becomes
  // includeTermianl, and respelling it would break JSON users while the golden bytes still
  // matched.
  for (const auto& [message, field, json] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"TerminalObjectResponseOption", "include_termianl", "includeTermianl"},
           {"TerminalGroupObjectResponseOption", "include_termianl_group", "includeTermianlGroup"}}) {
    const auto* f = Field("zel.svc.terminal." + message, field);
    ASSERT_NE(f, nullptr) << field;
    EXPECT_EQ(f->json_name(), json);
  }
  // Text output prints field names as well. The flag has to be true, since a false one would be
  // left out of the text.
  t::TerminalObjectResponseOption opt;
  opt.set_include_termianl(true);
  EXPECT_NE(opt.ShortDebugString().find("include_termianl"), std::string::npos);
}
