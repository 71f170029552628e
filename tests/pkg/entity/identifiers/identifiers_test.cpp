/*
 * Pins the text and number forms of timestamps and generated ids, and the counting rules of the
 * batch result collector. Expected values are literals, so a change of format fails here. The
 * collector is filled by one thread first and then by ten at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "pkg/entity/batch_resp.h"
#include "pkg/entity/object_version.h"

namespace e = velk::entity;
using velk::Error;
using velk::framework::utils::Time;

TEST(Stamps, FourteenDigitsAndBack) {
  // The eight-hour offset does not shift the stamp: its digits are the wall clock of the time's
  // own zone.
  Time t = Time::Date(2024, 3, 5, 7, 8, 9, 0, 8 * 3600);
  EXPECT_EQ(e::GetTimeString16Format(t), "20240305070809");
  EXPECT_EQ(e::GetTimeInt16Format(t), 20240305070809ULL);
  EXPECT_EQ(e::GetTimeStringFromInt16Format(20240305070809ULL), "2024-03-05 07:08:09");
  // Numbers too short for a stamp come back as plain digits, here 0 and the ten-digit 1709600000.
  // The fifteen-digit value two lines down is cut to its first fourteen digits and loses the final
  // 1.
  EXPECT_EQ(e::GetTimeStringFromInt16Format(0), "0");
  EXPECT_EQ(e::GetTimeStringFromInt16Format(1709600000ULL), "1709600000");
  EXPECT_EQ(e::GetTimeStringFromInt16Format(202403050708091ULL), "2024-03-05 07:08:09");
}

TEST(ObjectVersions, DefaultGlobalIdsInOrder) {
  e::ObjectVersion (*ctors[])() = {
      e::NewDefaultGlobalTerminalHardwareThresholdConfigVersion, e::NewDefaultGlobalTerminalProcessMonitorConfigVersion,
      e::NewDefaultGlobalTerminalProcessProtectConfigVersion,    e::NewDefaultGlobalTerminalFileMonitorConfigVersion,
      e::NewDefaultGlobalTerminalFileProtectConfigVersion,       e::NewDefaultGlobalTerminalFlushIntervalConfigVersion,
      e::NewDefaultGlobalTerminalNTPServerConfigVersion,         e::NewDefaultGlobalTerminalAutoVncConfigVersion};
  // The array order is what is tested: index i must give version type i + 1, so the flush interval
  // at index 5 gets the id 6:3:global_terminal.
  for (int i = 0; i < 8; ++i) {
    auto v = ctors[i]();
    EXPECT_EQ(v.Id, std::to_string(i + 1) + ":3:global_terminal");
    EXPECT_TRUE(v.VersionContent.empty());
    EXPECT_TRUE(v.CreateAt.IsZero());
  }
  e::ObjectVersion pm;
  pm.VersionType = e::VersionType::ProcessMonitor;
  pm.ObjectType = e::ObjectType::Terminal;
  pm.ObjectId = "5f3k9";
  EXPECT_EQ(pm.GenerateId(), "2:0:5f3k9");
}

TEST(PushRecords, IdCarriesTheStatusNumber) {
  e::InstructionPushRecord r{"", "i7", "t3", e::InstructionStatus::Succeeded};
  EXPECT_EQ(r.GenerateId(), "i7:t3:2");
}

TEST(ExitDomainMessage, TimesInTheirOwnZoneAndZeroTimeSpelledOut) {
  e::TerminalExitDomainToken tok;
  tok.DevSn = "SN1";
  // The message must repeat the 07:08:09 of this zone rather than convert it. A time left unset is
  // written as year 1, not as empty text.
  tok.ExpireTime = Time::Date(2024, 3, 5, 7, 8, 9, 0, -5 * 3600);
  auto m = e::NewDefaultTerminalExitDomainMessage(tok);
  EXPECT_EQ(m.Type, "Action");
  EXPECT_EQ(m.After, "unenroll_server");
  EXPECT_EQ(m.UUID, "SN1");
  EXPECT_EQ(m.Token, "");
  EXPECT_EQ(m.Time, "0001-01-01 00:00:00");
  EXPECT_EQ(m.ExpireTime, "2024-03-05 07:08:09");
}

TEST(BatchResp, CountsAndMaps) {
  auto b = e::NewBatchResp();
  EXPECT_EQ(b->Total(), 0);
  EXPECT_FALSE(b->HasError());
  EXPECT_FALSE(b->MainError());
  // The list in the third argument supplies the stored value: its first item, or empty text when
  // the list is empty.
  b->AddResult("a", {}, {});
  b->AddResult("b", {}, {"x", "y"});
  b->AddResult("k", Error::New("e1"));
  b->AddResult("k", Error::New("e2"));
  // Five calls count as five although "k" comes twice, while the error map has one entry per key
  // and keeps the later error. A late error does not remove the earlier success, so "a" ends up in
  // both maps.
  b->AddResult("a", Error::New("late"));
  EXPECT_EQ(b->Total(), 5);
  EXPECT_EQ(b->Success(), 2);
  EXPECT_EQ(b->Successes().at("a"), "");
  EXPECT_EQ(b->Successes().at("b"), "x");
  EXPECT_EQ(b->Errors().size(), 2u);
  EXPECT_EQ(b->Errors().at("k").Text(), "e2");
  EXPECT_TRUE(b->HasError());
  EXPECT_TRUE(b->MainError());
}

TEST(BatchResp, ConcurrentWritersLoseNothing) {
  auto b = e::NewBatchResp();
  std::vector<std::thread> ts;
  // Each thread writes keys of its own, from 0-0 to 9-99, so both maps together must hold 1000
  // entries. t is captured by value because the loop changes it while earlier threads still run.
  for (int t = 0; t < 10; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        std::string key = std::to_string(t) + "-" + std::to_string(i);
        b->AddResult(key, i % 3 == 0 ? Error::New("x") : Error());
        (void)b->Successes();  // readers alongside writers
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(b->Total(), 1000);
  EXPECT_EQ(b->Successes().size() + b->Errors().size(), 1000u);
}
