/*
 * Checks the instruction converters for creation, batch creation, status reports and reads,
 * together with the binding rules of their request records. Requests start as JSON, are bound to a
 * record and are handed to the converter by pointer; null means an absent request. Single
 * converters return an optional, while list converters return a vector that keeps the order of the
 * input. A few tests stop at the binding step, because required keys and allowed values are
 * decided there and never reach a converter.
 */
#include "cmd/velkserver/internal/convert/instruction.h"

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

TEST(InstructionConvert, AbsentArgumentsGiveAbsentResults) {
  EXPECT_FALSE(ApiCreateInstruction2Entity(nullptr));
  EXPECT_FALSE(ProtoCreateInstruction2Entity(nullptr));
  EXPECT_FALSE(ApiBatchCreateInstructionResponseOption2Entity(nullptr));
  EXPECT_FALSE(ProtoUpdateInstruction2Entity(nullptr));
  // The list converters have no separate absent state: null gives an empty vector, the same as a
  // request without entries.
  EXPECT_TRUE(ApiBatchCreateInstruction2Entity(nullptr).empty());
  EXPECT_TRUE(ProtoBactcUpdateInstruction2Entity(nullptr).empty());
  EXPECT_TRUE(EntityInstructions2Api({}).empty());
}

TEST(InstructionConvert, CreationCarriesEveryMemberUnderBothNames) {
  auto api = BindJson<types::CreateInstructionRequest>(
      R"({"instruction_id": "i1", "object_type": 5, "object_id": "o1", "instruction_type": 2,
          "content": "body", "instruction_status": 1, "custom_key": "ck", "outer_id": "out"})");
  // The two converters share one signature, so their addresses can sit in one list and both face
  // the same checks. A member added to only one of them would be caught here once it is listed
  // below.
  for (auto convert : {&ApiCreateInstruction2Entity, &ProtoCreateInstruction2Entity}) {
    auto dto = convert(&api);
    ASSERT_TRUE(dto.has_value());
    EXPECT_EQ(dto->InstructionId, "i1");
    EXPECT_EQ(dto->ObjectType, entity::ObjectType::UserGroup);
    EXPECT_EQ(dto->ObjectId, "o1");
    EXPECT_EQ(dto->Type, entity::InstructionType::Policy);
    EXPECT_EQ(dto->Content, "body");
    EXPECT_EQ(dto->Status, entity::InstructionStatus::Executing);
    EXPECT_EQ(dto->CustomKey, "ck");
    EXPECT_EQ(dto->OuterId, "out");
  }
}

// A left-out status becomes ReadyToPush, the enum's zero value, so reordering that enum would
// change what a creation without a status means. The texts become empty rather than unset.
TEST(InstructionConvert, LeftOutOptionalMembersGiveEmptyValuesAndStatusZero) {
  auto api = BindJson<types::CreateInstructionRequest>(
      R"({"object_type": 0, "object_id": "t1", "instruction_type": 1, "content": "x"})");
  auto dto = ApiCreateInstruction2Entity(&api);
  ASSERT_TRUE(dto.has_value());
  EXPECT_EQ(dto->InstructionId, "");
  EXPECT_EQ(dto->Status, entity::InstructionStatus::ReadyToPush);
  EXPECT_EQ(dto->CustomKey, "");
  EXPECT_EQ(dto->OuterId, "");
}

TEST(InstructionConvert, CreationRequestRefusesUnknownObjectTypes) {
  // Starts at the comma so that only the object type varies: 7 is still accepted and 8, one step
  // further, is not.
  const std::string rest = R"(, "object_id": "t1", "instruction_type": 1, "content": "x"})";
  EXPECT_TRUE(Binds<types::CreateInstructionRequest>(R"({"object_type": 7)" + rest));
  EXPECT_FALSE(Binds<types::CreateInstructionRequest>(R"({"object_type": 8)" + rest));
}

TEST(InstructionConvert, BatchCreationKeepsOrderAndMapsTheOptionApart) {
  auto api = BindJson<types::BatchCreateInstructionsRequest>(R"({
      "instructions": [
        {"object_type": 0, "object_id": "t1", "instruction_type": 1, "content": "a", "custom_key": "k1"},
        {"object_type": 1, "object_id": "g1", "instruction_type": 0, "content": "b", "custom_key": "k2"}],
      "response_option": {"need_content": true}})");
  auto dtos = ApiBatchCreateInstruction2Entity(&api);
  ASSERT_EQ(dtos.size(), 2u);
  EXPECT_EQ(dtos[0].CustomKey, "k1");
  EXPECT_EQ(dtos[0].ObjectId, "t1");
  EXPECT_EQ(dtos[1].CustomKey, "k2");
  EXPECT_EQ(dtos[1].ObjectType, entity::ObjectType::TerminalGroup);
  // Turns the optional member into the pointer the converter takes. The pointer refers into the
  // bound request, which therefore has to outlive the call.
  auto opt = ApiBatchCreateInstructionResponseOption2Entity(api.response_option ? &*api.response_option : nullptr);
  ASSERT_TRUE(opt.has_value());
  EXPECT_TRUE(opt->NeedContent);

  // Without an option none is passed; an option without its flag does not bind.
  auto plain = BindJson<types::BatchCreateInstructionsRequest>(R"({"instructions": []})");
  EXPECT_FALSE(plain.response_option.has_value());
  EXPECT_TRUE(ApiBatchCreateInstruction2Entity(&plain).empty());
  EXPECT_FALSE(Binds<types::BatchCreateInstructionsRequest>(R"({"instructions": [], "response_option": {}})"));
}

// A report carries an id, a status and perhaps a result, but no type. The DTO's type stays at
// zero, which reads as Command, so code that handles a report can't rely on it to learn the
// instruction's real type.
TEST(InstructionConvert, StatusReportsLeaveTheTypeAtZero) {
  auto api = BindJson<types::BatchUpdateInstructionStatusRequest>(R"({"requests": [
      {"instruction_id": "i1", "instruction_status": 2, "instruction_result": "ok"},
      {"instruction_id": "i2", "instruction_status": 3}]})");
  auto dtos = ProtoBactcUpdateInstruction2Entity(&api);
  ASSERT_EQ(dtos.size(), 2u);
  EXPECT_EQ(dtos[0].InstructionId, "i1");
  EXPECT_EQ(dtos[0].InstructionStatus, entity::InstructionStatus::Succeeded);
  EXPECT_EQ(dtos[0].InstructionResult, "ok");
  EXPECT_EQ(dtos[1].InstructionId, "i2");
  EXPECT_EQ(dtos[1].InstructionStatus, entity::InstructionStatus::Failed);
  // A result that was left out arrives as an empty text, the same as one sent empty.
  EXPECT_EQ(dtos[1].InstructionResult, "");
  for (const auto& d : dtos) EXPECT_EQ(d.InstructionType, entity::InstructionType::Command);

  // The single converter takes one element of the batch by address and has to agree with what the
  // batch made of it.
  auto single = ProtoUpdateInstruction2Entity(&api.requests[0]);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->InstructionId, "i1");
  EXPECT_EQ(single->InstructionResult, "ok");
}

TEST(InstructionConvert, InstructionListsKeepOrderAndLocalTimes) {
  std::vector<types::Instruction> out;
  {
    // The zone only has to cover the conversion: times become text there, so the checks after this
    // block don't depend on the local zone.
    velk::testing::ScopedZone zone("Asia/Shanghai");
    entity::Instruction a;
    a.Id = "a";
    a.CreateAt = Time::Date(2024, 3, 4, 23, 8, 9, 0, 0);  // 07:08:09 next day in Shanghai
    entity::Instruction b;
    b.Id = "b";
    out = EntityInstructions2Api({a, b});
  }
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, "a");
  EXPECT_EQ(out[0].create_time, "2024-03-05 07:08:09");
  EXPECT_EQ(out[1].id, "b");
  // The second instruction never had its times set, and unset times give empty texts instead of a
  // date in year 1.
  EXPECT_EQ(out[1].create_time, "");
  EXPECT_EQ(out[1].issue_at, "");

  // Reads answer null for an empty list, as does a batch creation without results.
  EXPECT_EQ(record::ToJson(types::BatchGetInstructionByIdResponse{}), R"({"instructions":null})");
  EXPECT_EQ(record::ToJson(types::BatchCreateInstructionsResponse{}), R"({"results":null,"response":null})");
}

// The key on the wire is "custome_key", and the usual spelling is refused because the required key
// is then absent. Correcting the name in the record would break clients that send it.
TEST(InstructionConvert, ReadRequestsUseTheirOwnKeySpelling) {
  EXPECT_TRUE(Binds<types::GetInstructionByCustomKeyRequest>(R"({"custome_key": "k"})"));
  EXPECT_FALSE(Binds<types::GetInstructionByCustomKeyRequest>(R"({"custom_key": "k"})"));
  auto batch = BindJson<types::BatchGetInstructionByCustomKeyRequest>(R"({"custome_keys": ["a", "b"]})");
  EXPECT_EQ(batch.custome_keys, (std::vector<std::string>{"a", "b"}));
  // The flag is optional in this request and is false when left out, unlike the flag inside a
  // batch creation's response option, which is required.
  EXPECT_FALSE(batch.need_content);
  // The batch delete takes its list under the singular "id", and an empty list still binds.
  EXPECT_TRUE(Binds<types::BatchDeleteInstructionRequest>(R"({"id": []})"));
  EXPECT_FALSE(Binds<types::BatchDeleteInstructionRequest>(R"({"ids": []})"));
}

}  // namespace
}  // namespace velk::apiconvert
