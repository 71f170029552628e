/*
 * Tests an instruction from the creation request to the push record and the JSON form. Valid is
 * checked for which missing field it reports, ToPushRecord for which fields it takes over, and the
 * JSON for reading back unchanged through the shared ExpectRoundTrip helper.
 */
#include "pkg/entity/instruction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/errcode/error_code.h"
#include "tests/pkg/entity/support/record_json.h"

namespace e = velk::entity;
using velk::entity::testing::ExpectRoundTrip;
using velk::framework::utils::Time;

TEST(InstructionValid, TargetIsCheckedBeforeContent) {
  struct Case {
    const char* name;
    std::string object_id, content;
    int64_t code;  // 0: valid
  };
  // With both fields missing the answer is 300054, the same as for a missing target alone, and not
  // 300057 for missing content.
  const std::vector<Case> cases = {
      {"neither", "", "", 300054},
      {"object id only", "t1", "", 300057},
      {"content only", "", "{}", 300054},
      {"both", "t1", "{}", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e::CreateInstructionDTO dto;
    dto.ObjectId = c.object_id;
    dto.Content = c.content;
    auto r = dto.Valid();
    // A valid result holds no error, so the loop has to move on before r.error() is read.
    if (c.code == 0) {
      EXPECT_TRUE(r.has_value());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(velk::AsOrDefault(r.error()).Code(), c.code);
  }
}

TEST(InstructionTypeText, FixedNamesAndEmptyOtherwise) {
  // 4 and -1 have no name; they must give empty text rather than a number.
  const std::vector<std::pair<int32_t, std::string>> cases = {{0, "Command"}, {1, "Message"}, {2, "Policy"},
                                                              {3, "Active"},  {4, ""},        {-1, ""}};
  for (const auto& [value, text] : cases) EXPECT_EQ(e::String(static_cast<e::InstructionType>(value)), text) << value;
}

TEST(InstructionPush, RecordNamesTheInstructionTargetAndStatus) {
  e::Instruction in;
  in.Id = "i7";
  in.ObjectId = "t3";
  // An executor that differs from the target shows which of the two ends up in TargetObjectId.
  in.ExecutorId = "someone-else";
  in.Status = e::InstructionStatus::Succeeded;
  auto r = in.ToPushRecord();
  // The record's own Id stays empty; GenerateId builds one from the other three fields.
  EXPECT_EQ(r.Id, "");
  EXPECT_EQ(r.InstructionId, "i7");
  EXPECT_EQ(r.TargetObjectId, "t3");
  EXPECT_EQ(r.InstructionStatus, e::InstructionStatus::Succeeded);
  EXPECT_EQ(r.GenerateId(), "i7:t3:2");
}

TEST(InstructionJson, CachedInstructionReadsBack) {
  e::Instruction in;
  in.Id = "i1";
  in.ObjectType = e::ObjectType::TerminalGroup;
  in.ObjectId = "g1";
  in.Type = e::InstructionType::Message;
  in.Status = e::InstructionStatus::Executing;
  in.Content = R"({"type":"Action","after":"unenroll_server"})";
  in.CreateAt = Time::Date(2024, 3, 5, 7, 8, 9, 120000000, 8 * 3600);
  in.UpdateAt = Time::Date(2024, 3, 5, 7, 8, 9, 0, -5 * 3600);
  in.ExecutorType = e::ObjectType::Terminal;
  // The helper compares JSON texts, so this proves that reading loses nothing that was written,
  // not that each member is written.
  ExpectRoundTrip(in);
  ExpectRoundTrip(e::Instruction{});
}
