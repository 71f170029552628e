// Wire contract of api/torv/svc/quill_client/quill_client.proto.
#include <gtest/gtest.h>

#include "api/torv/svc/quill_client/quill_client.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "tests/torv/terminal/golden.h"

namespace q = zel::svc::quill_client;
using velk::test::ExpectGolden;
using velk::test::FieldNumbers;
using velk::test::Hex;
using velk::test::Unhex;
using velk::test::Wire;

TEST(QuillClientContract, PackedAndSignedNumbers) {
  // The list is tag 6a (13*8+2), length 3, then 03 02 00. KRB5_AUTH is 0 and still takes a byte,
  // because dropping it from a packed list would shorten the sequence.
  q::QueryUserBasicInfoResponse mfa;
  mfa.add_mfa_sequence(q::MFA);
  mfa.add_mfa_sequence(q::UKEY_AUTH);
  mfa.add_mfa_sequence(q::KRB5_AUTH);

  // The same zero in a single enum field equals the default and leaves no bytes at all.
  q::QueryUserBasicInfoResponse single;
  single.set_authentication_type(q::KRB5_AUTH);

  // A negative int32 is widened to 64 bits before encoding, so -1 needs ten varint bytes and not
  // five.
  q::UserRoleGroupInfo gid;
  gid.set_gid(-1);

  q::TerminalRuntimeInfo negative;
  negative.set_cpu(-2);

  // The largest uint64 gives exactly the bytes of gid -1 above. Only the declared type of the
  // field tells the two apart.
  q::GetClientConfigDetailedVersionResponse big;
  big.set_version(0xffffffffffffffffULL);

  ExpectGolden({
      {"mfa sequence, packed with its zero", mfa, "6a 03 03 02 00"},
      {"a single zero writes nothing", single, ""},
      {"negative int32 is sign-extended", gid, "08 ff ff ff ff ff ff ff ff ff 01"},
      {"negative runtime figure", negative, "08 fe ff ff ff ff ff ff ff ff 01"},
      {"uint64 above the signed range", big, "08 ff ff ff ff ff ff ff ff ff 01"},
  });

  q::QueryUserBasicInfoResponse unpacked;
  // Tag 68 is field 13 as a plain varint (13*8+0), so the list arrives as three separate entries.
  // Parsers must accept both forms of a packable field, while writing always gives the packed one,
  // as the last check shows.
  ASSERT_TRUE(unpacked.ParseFromString(Unhex("68 03 68 02 68 00")));
  ASSERT_EQ(unpacked.mfa_sequence_size(), 3);
  EXPECT_EQ(unpacked.mfa_sequence(0), q::MFA);
  EXPECT_EQ(unpacked.mfa_sequence(1), q::UKEY_AUTH);
  EXPECT_EQ(unpacked.mfa_sequence(2), q::KRB5_AUTH);
  EXPECT_EQ(Hex(Wire(unpacked)), "6a 03 03 02 00");
}

TEST(QuillClientContract, FieldNumbersAndTypes) {
  // The parameter is field 3 in Command but field 2 in TaskMessage, so the two messages can't
  // stand in for each other.
  q::Command command;
  command.set_uuid("u");
  command.set_parameter("p");

  q::TaskMessage task;
  task.set_parameter("p");

  q::GetUserMetaDataRequest users;
  users.add_user_id("a");
  users.add_user_id("b");

  // A float travels as four little-endian bytes after tag 15 (field 2, fixed 32 bits): 1.5 is
  // 3fc00000, sent as 00 00 c0 3f. Positive zero is the default and is dropped, but negative zero
  // has its sign bit set and must be sent.
  q::AppInfo up;
  up.set_up(1.5f);
  q::AppInfo zero;
  zero.set_up(0.0f);
  q::AppInfo negative_zero;
  negative_zero.set_up(-0.0f);

  // ENV_PC is 0 and leaves no trace. The memory list keeps its empty first entry (7a 00) ahead of
  // the one with size "8". From field 16 on a tag takes two bytes: 82 01 for storage, b2 01 for
  // the motherboard at field 22.
  q::UpdateTerminalAttributesRequest hardware;
  hardware.set_env(q::ENV_PC);
  hardware.mutable_cpu_info();
  hardware.add_memory_info();
  hardware.add_memory_info()->set_size("8");
  hardware.add_storage_info();
  hardware.mutable_motherboard_info()->set_model("m");

  // STATUS_READYPUS is 0, so a report of it carries only the id; the receiver must read a missing
  // status as that value.
  q::UpdateInstructionStatus report;
  report.set_instruction_id("i");
  report.set_instruction_status(q::UpdateInstructionStatus::STATUS_READYPUS);

  q::ReportPlugInOutRequest plug;
  plug.set_plug_type(q::ReportPlugInOutRequest::PlUGIN);
  plug.set_pid("1");

  q::GetTerminalConfigResponse auth_only;
  auth_only.mutable_auth_config()->set_version(1);

  q::TerminalHeartbeatRequest idle;
  idle.mutable_terminal_runtime();

  // Elements of a repeated string field are written even when empty, so "" becomes 22 00 and the
  // list still has three entries.
  q::UserInfo ids;
  for (const char* id : {"a", "a", ""}) ids.add_message_ids(id);

  // Both codes are 0 and disappear, leaving only the source service in field 3.
  q::CommonFailureResponse failure;
  failure.set_main_code(q::SUCCEED);
  failure.set_sub_code(q::IGNORE);
  failure.set_source_service("s");

  ExpectGolden({
      {"command parameter is field 3", command, "0a 01 75 1a 01 70"},
      {"task parameter is field 2", task, "12 01 70"},
      {"user ids are field 2", users, "12 01 61 12 01 62"},
      {"float 1.5", up, "15 00 00 c0 3f"},
      {"float zero", zero, ""},
      {"negative zero is sent", negative_zero, "15 00 00 00 80"},
      {"hardware tags", hardware, "72 00 7a 00 7a 03 0a 01 38 82 01 00 b2 01 03 12 01 6d"},
      {"ready-pushed status writes nothing", report, "0a 01 69"},
      {"plug-in writes no type", plug, "22 01 31"},
      {"only the auth config", auth_only, "2a 02 08 01"},
      {"empty runtime record", idle, "12 00"},
      {"ids keep order and duplicates", ids, "22 01 61 22 01 61 22 00"},
      {"failure with zero codes", failure, "1a 01 73"},
  });

  q::GetTerminalConfigResponse back;
  // Of the two configs checked, only the one that was sent reads as present, so has_ shows which
  // part of the response arrived.
  ASSERT_TRUE(back.ParseFromString(Unhex("2a 02 08 01")));
  EXPECT_FALSE(back.has_client_config());
  EXPECT_TRUE(back.has_auth_config());

  // Records of the terminal schema merge repeated occurrences of a single hardware record.
  zel::svc::terminal::TerminalAttributeMetadata meta;
  // Field 2 occurs twice, first with size "1", then with size "2" and speed "s". Since it is a
  // single message here, the later size replaces the earlier one and the speed is added. The
  // attributes request above declares memory_info as repeated and would keep two entries.
  ASSERT_TRUE(meta.ParseFromString(Unhex("12 03 0a 01 31 12 06 0a 01 32 12 01 73")));
  EXPECT_EQ(meta.memory_info().size(), "2");
  EXPECT_EQ(meta.memory_info().speed(), "s");
}

// Proto3 enums are open: an undeclared number is stored in the field itself and written back
// unchanged. Undeclared fields go to the unknown set and are written back from there.
TEST(QuillClientContract, UnknownValuesAndFieldsSurvive) {
  q::CommonFailureResponse sub;
  ASSERT_TRUE(sub.ParseFromString(Unhex("10 4e")));  // sub-code 78 is not declared
  EXPECT_EQ(sub.sub_code(), 78);
  EXPECT_EQ(Hex(Wire(sub)), "10 4e");

  q::UpdateInstructionStatus status;
  ASSERT_TRUE(status.ParseFromString(Unhex("10 09")));
  EXPECT_EQ(status.instruction_status(), 9);
  EXPECT_EQ(Hex(Wire(status)), "10 09");

  // These messages are looked up by name and built through reflection, so one loop covers all
  // three types. None of them may drop a field it doesn't know: 08 01 has to come out as it went
  // in.
  for (const char* empty : {"zel.svc.quill_client.ReportTerminalSoftwareResponse",
                            "zel.svc.quill_client.CancelFileApprovalResponse",
                            "zel.svc.quill_client.BatchUpdateInstructionStatusResponse"}) {
    const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(empty);
    ASSERT_NE(d, nullptr) << empty;
    // New() on the prototype returns a heap object that the caller owns, hence the unique_ptr; the
    // prototype itself stays with the factory.
    std::unique_ptr<google::protobuf::Message> m(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
    ASSERT_TRUE(m->ParseFromString(Unhex("08 01")));
    EXPECT_EQ(Hex(Wire(*m)), "08 01") << empty;
  }

  // Field 2 is where TaskMessage keeps its parameter. Command must not read it as its own, which
  // is field 3, and keeps it as unknown.
  q::Command stray;
  ASSERT_TRUE(stray.ParseFromString(Unhex("12 01 78")));
  EXPECT_EQ(stray.parameter(), "");
  EXPECT_EQ(FieldNumbers(Wire(stray)), (std::vector<int>{2}));

  // A string token must be UTF-8; a bytes token may hold anything.
  q::TerminalAuthenticationResponse text;
  // The byte ff can't occur in UTF-8, and for a proto3 string that fails the whole parse, not just
  // the one field.
  EXPECT_FALSE(text.ParseFromString(Unhex("0a 01 ff")));
  q::AuthenticationResponse raw;
  EXPECT_TRUE(raw.ParseFromString(Unhex("0a 01 ff")));

  // A successful parse doesn't prove that the bytes were meant for this type. Field 1 is a number
  // in both messages, so it is read as proto_version, and client_feature stays absent.
  q::ServerJoinDomainConfig join;
  ASSERT_TRUE(join.ParseFromString(Unhex("08 01 12 01 76")));  // a ServerStateResponse
  EXPECT_EQ(join.proto_version(), 1);
  EXPECT_FALSE(join.has_client_feature());
}
