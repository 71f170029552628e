// The instruction mirror and the push records over the real MariaDB and Redis (keys under this
// process's prefix), and the push-record filter of the instruction service on top of them.
#include "pkg/infra/instruction/instruction_repo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/cache/cache.h"
#include "framework/redis/connector.h"
#include "framework/singleflight/singleflight.h"
#include "pkg/entity/error_code.h"
#include "pkg/languages/languages.h"
#include "pkg/service/instruction/instruction_service.h"
#include "tests/support/mysql/fixture.h"
#include "tests/support/redis/gated_cache.h"
#include "tests/support/redis/redis_env.h"

namespace {

namespace entity = velk::entity;
namespace env = velk::testsupport::redis;
using entity::Instruction;
using entity::InstructionStatus;
using velk::framework::utils::Time;

// Drives the instruction repository over a real database and Redis and checks that the two stay in
// step through reads, writes, races and outages. An instruction is a table row without type and
// content, a cached record that has them, two index entries, and an entry in its object's status
// map. Forget drops one cache entry, which forces the next read to the table. Make notes the keys
// of what it builds and TearDown clears them, so tests should build instructions through it. Later
// tests give a second repository a gated or unreachable cache, while repo_ keeps the working one.
class InstructionRepoTest : public velk::test::mysql::DatabaseTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(velk::languages::InitI18nAndCodes()); }

  void SetUp() override {
    DatabaseTest::SetUp();
    velk::framework::cache::Config cfg;
    // The extra part keeps these keys apart from others under the same process prefix.
    cfg.Prefix = env::KeyPrefix() + "instr:";
    cfg.Timeout = std::chrono::seconds(2);
    cache_ = velk::framework::cache::NewRedisCache(
        cfg, velk::framework::redis::NewConnector(env::SingleConfig(),
                                                  velk::framework::singleflight::NewSingleFlightFactory()));
    // Rows go here and cache keys in TearDown. Tests reuse ids such as a1, so an entry left behind
    // could answer for an earlier test's instruction.
    Exec("DELETE FROM instruction_execute");
    Exec("DELETE FROM instruction_push_record");
    repo_ = velk::infra::NewInstructionRepo(db_, cache_);
  }
  void TearDown() override {
    // Runs before the base class takes down what the fixture rests on. The result is dropped, so a
    // clear that fails does not fail the test.
    for (const auto& k : used_keys_) (void)cache_->Clear(ctx_, k);
    DatabaseTest::TearDown();
  }

  // Builds an instruction without storing it and derives its other keys from the id: a1 gets
  // key-a1 and outer-a1. Without a status argument the status has the value 0.
  Instruction Make(const std::string& id, const std::string& object, InstructionStatus status = {}) {
    Instruction i;
    i.Id = id;
    i.ObjectId = object;
    i.ObjectType = entity::ObjectType::TerminalGroup;
    i.Type = entity::InstructionType::Policy;
    i.Status = status;
    i.Content = "content of " + id;
    i.CustomKey = "key-" + id;
    i.OuterId = "outer-" + id;
    // A whole second, so the time compares equal after a trip through the table as well as through
    // the cache.
    i.CreateAt = Time::LocalDate(2030, 1, 2, 3, 4, 5);
    i.UpdateAt = i.CreateAt;
    // One instruction touches four cache keys: its record, its two index entries and the status
    // map of its object. The map is shared with the object's other instructions, so its key can be
    // noted more than once.
    for (const auto& k : {"instruction:id:" + id, "instruction:outerId:" + i.OuterId,
                          "instruction:customKey:" + i.CustomKey, "instruction:objectId:" + object})
      used_keys_.push_back(k);
    return i;
  }
  // Uses EXPECT because ASSERT returns without a value, which does not compile in a function that
  // returns one.
  Instruction Created(const std::string& id, const std::string& object, InstructionStatus status = {}) {
    auto i = Make(id, object, status);
    EXPECT_TRUE(repo_->Create(ctx_, i));
    return i;
  }
  void Forget(const std::string& key) { ASSERT_TRUE(cache_->Clear(ctx_, key)); }
  // The table name is joined into the statement, since a name cannot be bound as a parameter; pass
  // fixed names only.
  int64_t Rows(const std::string& table) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, "SELECT COUNT(*) FROM " + table).Scan({&n}));
    return n;
  }
  // Keeps the order of the result, because some batch tests check the order itself.
  static std::vector<std::string> Ids(const std::vector<Instruction>& v) {
    std::vector<std::string> out;
    for (const auto& i : v) out.push_back(i.Id);
    return out;
  }

  std::shared_ptr<velk::framework::cache::Cache> cache_;
  std::shared_ptr<velk::repository::InstructionRepository> repo_;
  std::vector<std::string> used_keys_;
};

TEST_F(InstructionRepoTest, CachedRecordKeepsTypeAndContentTableRecordDoesNot) {
  auto made = Created("a1", "g-1", InstructionStatus::Executing);
  // Answered from the record that Create cached: the type and content could not have come from the
  // table, as the second half shows.
  auto cached = repo_->GetById(ctx_, "a1");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->Type, entity::InstructionType::Policy);
  EXPECT_EQ(cached->Content, "content of a1");
  EXPECT_EQ(cached->CreateAt, made.CreateAt);

  // Without this the next read would be served by the cache again.
  Forget("instruction:id:a1");
  auto from_table = repo_->GetById(ctx_, "a1");
  ASSERT_TRUE(from_table);
  // Command and the empty content are what the fields hold when the table supplies nothing, not
  // what a1 was created with.
  EXPECT_EQ(from_table->Type, entity::InstructionType::Command);
  EXPECT_EQ(from_table->Content, "");
  EXPECT_EQ(from_table->Status, InstructionStatus::Executing);
  EXPECT_EQ(from_table->ObjectType, entity::ObjectType::TerminalGroup);
  EXPECT_EQ(from_table->CustomKey, "key-a1");
  EXPECT_EQ(from_table->CreateAt, made.CreateAt);
  EXPECT_TRUE(from_table->IssueAt.IsZero()) << "a zero time survives the table";

  // Lookups by outer id and custom key reach the same row once the index keys are gone.
  Forget("instruction:outerId:outer-a1");
  Forget("instruction:customKey:key-a1");
  EXPECT_EQ(repo_->GetByOuterId(ctx_, "outer-a1")->Id, "a1");
  EXPECT_EQ(repo_->GetByCustomKey(ctx_, "key-a1")->Id, "a1");
}

TEST_F(InstructionRepoTest, UnknownKeysAnswerTheirOwnCodes) {
  struct Case {
    const char* what;
    velk::Result<Instruction> got;
    entity::ErrorCode want;
  };
  // The calls run while the array is built. An unknown custom key has a code of its own, while the
  // two id lookups answer the general database code.
  Case cases[] = {{"id", repo_->GetById(ctx_, "nope"), entity::ServerInternalDatabaseOperatorFailed},
                  {"outer", repo_->GetByOuterId(ctx_, "nope"), entity::ServerInternalDatabaseOperatorFailed},
                  {"custom key", repo_->GetByCustomKey(ctx_, "nope"), entity::InstructionNotExist}};
  for (auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_TRUE(c.got.error().Is(c.want)) << c.what << ": " << c.got.error().Text();
  }
  // A batch leaves unknown ids out and still succeeds when nothing remains, unlike the single
  // reads above.
  auto none = repo_->BatchGetById(ctx_, {"x", "y"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(InstructionRepoTest, BatchReadsGiveCachedFirstThenTableAndAnUndecodableEntryIsCleared) {
  Created("a1", "o");
  Created("a2", "o");
  Created("a3", "o");
  // Puts the three instructions in different states: a1 has a row but no cached record, a2 gets a
  // text that does not parse, and a3 stays cached. So a3 must come first, with a1 and a2 after it
  // from the table.
  Forget("instruction:id:a1");
  ASSERT_TRUE(cache_->Set(ctx_, "instruction:id:a2", boost::json::value(boost::json::string("{not json"))));
  auto got = repo_->BatchGetById(ctx_, {"a1", "a2", "a3", "unknown"});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].Id, "a3");
  // Sorted because the test relies on no order among the rows read from the table.
  auto rest = std::vector<std::string>{(*got)[1].Id, (*got)[2].Id};
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"a1", "a2"}));
  // Both are cached again from the table.
  auto again = repo_->BatchGetById(ctx_, {"a2", "a1"});
  ASSERT_TRUE(again);
  // Both are cache hits now, and hits keep the order of the request: a2 before a1.
  EXPECT_EQ(Ids(*again), (std::vector<std::string>{"a2", "a1"}));

  Forget("instruction:customKey:key-a3");
  auto by_key = repo_->BatchGetByCustomKey(ctx_, {"key-a3", "key-a1"});
  ASSERT_TRUE(by_key);
  // key-a3 was asked for first but has lost its index entry, so it is found through the table and
  // follows a1, whose entry still hits.
  EXPECT_EQ(Ids(*by_key), (std::vector<std::string>{"a1", "a3"}));
  auto by_outer = repo_->BatchGetByOuterId(ctx_, {"outer-a2"});
  ASSERT_TRUE(by_outer);
  EXPECT_EQ(Ids(*by_outer), (std::vector<std::string>{"a2"}));
}

TEST_F(InstructionRepoTest, ListFiltersAndBindsEveryValue) {
  Created("a1", "o-1", InstructionStatus::ReadyToPush);
  Created("a2", "o-1", InstructionStatus::Succeeded);
  Created("a3", "o-2", InstructionStatus::Succeeded);
  // Sorts the ids so that the comparisons do not depend on the order of the rows. A failed list is
  // reported and then counts as empty.
  auto ids = [&](entity::InstructionFilter f) {
    auto r = repo_->ListInstructionByFilter(ctx_, f);
    EXPECT_TRUE(r) << r.error().Text();
    auto v = r ? Ids(*r) : std::vector<std::string>{};
    std::sort(v.begin(), v.end());
    return v;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids({}), (V{"a1", "a2", "a3"}));
  entity::InstructionFilter zero_status;
  // The two Succeeded instructions come back as well, so this filter cannot ask for status 0. The
  // filter of ListInstructionIdByObjectId does take 0 as a status.
  zero_status.StatusFilter = 0;
  EXPECT_EQ(ids(zero_status), (V{"a1", "a2", "a3"})) << "status 0 sets no condition";
  entity::InstructionFilter done;
  done.StatusFilter = 2;
  done.ObjectIdFilter = "o-1";
  // The conditions hold together: a3 also has status 2 but belongs to o-2, so only a2 is left.
  EXPECT_EQ(ids(done), (V{"a2"}));
  entity::InstructionFilter keys;
  // The last entry is compared as plain text and matches no key. If it became part of the
  // statement, a2 could turn up as well.
  keys.CustomKeyFilter = {"key-a1", "key-a3", "x' OR '1'='1"};
  keys.ObjectTypeFilter = 1;
  EXPECT_EQ(ids(keys), (V{"a1", "a3"}));
  entity::InstructionFilter hostile;
  // Bound as one value, this equals no id, so the result is empty rather than a1 or the whole
  // table.
  hostile.IdFilter = {"a1') OR ('1'='1"};
  EXPECT_EQ(ids(hostile), V{});
  auto listed = repo_->ListInstructionByFilter(ctx_, done);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0].Status, InstructionStatus::Succeeded);
  // Lists read the table and so come back without the content given to Create.
  EXPECT_EQ((*listed)[0].Content, "");
}

TEST_F(InstructionRepoTest, StatusUpdatesReachTableCacheAndObjectMap) {
  Created("a1", "o-1");
  Created("a2", "o-1");
  entity::ObjectInstructionFilter ready;
  ready.StatusFilter = 0;
  // Has to run before the update, so that the later list shows whether a map that was already
  // cached follows the change.
  auto before = repo_->ListInstructionIdByObjectId(ctx_, "o-1", &ready);  // caches the map
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size(), 2u);

  entity::UpdateInstructionStatusDTO dto;
  dto.InstructionId = "a1";
  dto.InstructionStatus = InstructionStatus::Failed;
  ASSERT_TRUE(repo_->UpdateStatus(ctx_, dto));
  EXPECT_EQ(repo_->GetById(ctx_, "a1")->Status, InstructionStatus::Failed);
  // The read above may have come from the cache; this one has to go to the table, so both stores
  // are checked.
  Forget("instruction:id:a1");
  EXPECT_EQ(repo_->GetById(ctx_, "a1")->Status, InstructionStatus::Failed);
  auto after = repo_->ListInstructionIdByObjectId(ctx_, "o-1", &ready);
  ASSERT_TRUE(after);
  // a1 is now Failed and drops out of the filter for status 0.
  EXPECT_EQ(*after, std::vector<std::string>{"a2"});
  // Without a filter the status does not matter, so a1 is listed again beside a2.
  auto all = repo_->ListInstructionIdByObjectId(ctx_, "o-1", nullptr);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);

  dto.InstructionId = "missing";
  EXPECT_TRUE(repo_->UpdateStatus(ctx_, dto)) << "a status for an instruction the mirror lacks is no error";

  entity::BatchUpdateInstructionExecuteDTO exec;
  exec.InstructionIds = {"a1", "a2"};
  exec.ExecutorType = entity::ObjectType::User;
  exec.ExecutorId = "u-1";
  exec.IssueAt = Time::LocalDate(2030, 5, 6, 7, 8, 9);
  ASSERT_TRUE(repo_->BatchUpdateInstructionExecute(ctx_, exec));
  // Makes the next read take a2 from the table, which shows that the executor and issue time were
  // stored there.
  Forget("instruction:id:a2");
  auto issued = repo_->GetById(ctx_, "a2");
  ASSERT_TRUE(issued);
  EXPECT_EQ(issued->ExecutorId, "u-1");
  EXPECT_EQ(issued->ExecutorType, entity::ObjectType::User);
  EXPECT_EQ(issued->IssueAt, exec.IssueAt);
  EXPECT_TRUE(repo_->BatchUpdateInstructionExecute(ctx_, {})) << "an empty list updates nothing";
}

// Serves instruction_execute through a view over the real table whose status column is
// `status_expr` (over the saved table's row `s`), so a read can fail on a chosen row.
class StatusViewTest : public InstructionRepoTest {
 protected:
  // The expression is pasted into the view and evaluated for each row. The helper table has two
  // rows, so that a scalar subquery over it can find one row or two, and two make the server fail
  // the statement. Create the instructions first: afterwards the name belongs to a view with just
  // three columns, enough for reading an object's status map.
  void ServeThroughView(const std::string& status_expr) {
    Exec("CREATE TABLE status_view_two (n INT)");
    Exec("INSERT INTO status_view_two VALUES (1), (2)");
    Exec("RENAME TABLE instruction_execute TO instruction_execute_saved");
    // Set right after the rename and before the view exists, so TearDown brings the table back
    // even if creating the view fails.
    viewed_ = true;
    Exec("CREATE VIEW instruction_execute AS SELECT s.instruction_id AS instruction_id, " + status_expr +
         " AS instruction_status, s.object_id AS object_id FROM instruction_execute_saved s");
  }
  void TearDown() override {
    if (viewed_) {
      // The view holds the table's name, so it has to go before the rename. IF EXISTS covers a
      // view that was never created.
      Exec("DROP VIEW IF EXISTS instruction_execute");
      Exec("RENAME TABLE instruction_execute_saved TO instruction_execute");
    }
    Exec("DROP TABLE IF EXISTS status_view_two");
    InstructionRepoTest::TearDown();
  }
  // Asks only whether the key exists, because listing the ids would itself fill the map.
  bool MapCached(const std::string& object) {
    auto e = cache_->Exists(ctx_, "instruction:objectId:" + object);
    return e && *e;
  }
  bool viewed_ = false;
};

TEST_F(StatusViewTest, ACursorFailingPartWayFailsTheReadAndCachesNothing) {
  for (const char* id : {"m1", "m2", "m3", "m4"}) Created(id, "o-cursor");
  // Without this the list could be answered from a cached map and would not touch the view.
  Forget("instruction:objectId:o-cursor");
  // From m3 on the subquery finds two rows: the server fails the statement after sending m1 and m2.
  ServeThroughView("(SELECT s.instruction_status FROM status_view_two t WHERE t.n = 1 OR s.instruction_id >= 'm3')");
  auto ids = repo_->ListInstructionIdByObjectId(ctx_, "o-cursor", nullptr);
  ASSERT_FALSE(ids) << ids->size() << " ids";
  EXPECT_TRUE(ids.error().Is(entity::ServerInternalDatabaseOperatorFailed)) << ids.error().Text();
  // A map holding only m1 and m2 would hide m3 and m4 from the later reads it serves.
  EXPECT_FALSE(MapCached("o-cursor"));
}

TEST_F(StatusViewTest, ARowThatDoesNotConvertIsSkippedAndTheRestIsCached) {
  for (const char* id : {"n1", "n2", "n3"}) Created(id, "o-row");
  Forget("instruction:objectId:o-row");
  // Only n2 gets a NULL status. The statement itself succeeds, so one row fails to convert while
  // the cursor runs to its end.
  ServeThroughView("IF(s.instruction_id = 'n2', NULL, s.instruction_status)");
  auto ids = repo_->ListInstructionIdByObjectId(ctx_, "o-row", nullptr);
  ASSERT_TRUE(ids) << ids.error().Text();
  auto sorted = *ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"n1", "n3"}));
  // Unlike after a broken cursor, the map is kept here, without n2.
  EXPECT_TRUE(MapCached("o-row"));
}

TEST_F(InstructionRepoTest, FailedStatementsAnswerTheirExactTexts) {
  const std::string code = entity::ServerInternalDatabaseOperatorFailed.Text();
  // With both tables away each call below reaches the server and gets error 1146, which stands for
  // a table that does not exist.
  Exec("RENAME TABLE instruction_push_record TO instruction_push_record_saved");
  Exec("RENAME TABLE instruction_execute TO instruction_execute_saved");
  auto get = repo_->BatchGetInstructionPushRecord(ctx_, {"x"});
  auto list = repo_->ListInstructionPushRecordByInstructionId(ctx_, "i", {});
  auto count = repo_->CountInstructionPushRecordByInstructionId(ctx_, "i");
  entity::InstructionPushRecord record;
  record.Id = "i:t:0";
  auto create = repo_->BatchCreateInstructionPushRecord(ctx_, {record});
  auto del = repo_->BatchDeleteById(ctx_, {"a1"});
  // The names are restored before any check, so a failed ASSERT cannot leave the schema renamed
  // for later tests.
  Exec("RENAME TABLE instruction_push_record_saved TO instruction_push_record");
  Exec("RENAME TABLE instruction_execute_saved TO instruction_execute");
  // A call that succeeded puts a default Error here, which the first check in the loop reports by
  // name. The texts differ in wording, spacing and colons, down to the double space in the batch
  // read, and are compared exactly as they stand.
  const struct {
    const char* what;
    velk::Error error;
    std::string text;  // up to the database's own message
  } cases[] = {
      {"batch read", get ? velk::Error() : get.error(), code + ":query InstructionPushRecord  failed: Error 1146 "},
      {"list", list ? velk::Error() : list.error(),
       code + ":query instructionPushRecord by instructionId failed: Error 1146 "},
      {"count", count ? velk::Error() : count.error(), code + ": Error 1146 "},
      {"create", create ? velk::Error() : create.error(), code + ": Error 1146 "},
      {"mirror batch delete", del ? velk::Error() : del.error(), code + " batch delete instruction failed Error 1146 "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.error) << c.what;
    // Cuts the error to the length of the expected text, which leaves out the rest of the server's
    // message.
    EXPECT_EQ(c.error.Text().substr(0, c.text.size()), c.text) << c.what;
    EXPECT_TRUE(c.error.Is(entity::ServerInternalDatabaseOperatorFailed)) << c.what;
  }
}

TEST_F(InstructionRepoTest, DeletesRemoveRowsAndCachedKeys) {
  Created("a1", "o-1");
  Created("a2", "o-1");
  Created("a3", "o-1");
  Created("a4", "o-1");
  ASSERT_TRUE(repo_->ListInstructionIdByObjectId(ctx_, "o-1", nullptr));  // caches the map
  ASSERT_TRUE(repo_->DeleteById(ctx_, "a1"));
  // Record and index are both asked, since a leftover in either could still answer for the deleted
  // instruction.
  EXPECT_FALSE(repo_->GetById(ctx_, "a1"));
  EXPECT_FALSE(repo_->GetByCustomKey(ctx_, "key-a1"));
  Forget("instruction:id:a2");
  ASSERT_TRUE(repo_->DeleteById(ctx_, "a2")) << "an uncached instruction is deleted all the same";
  ASSERT_TRUE(repo_->DeleteById(ctx_, "never"));
  ASSERT_TRUE(repo_->DeleteByOuterId(ctx_, "outer-a3"));
  EXPECT_FALSE(repo_->GetByOuterId(ctx_, "outer-a3"));
  // Four were created and a1, a2 and a3 are gone; deleting the unknown id changed nothing.
  EXPECT_EQ(Rows("instruction_execute"), 1);
  auto left = repo_->ListInstructionIdByObjectId(ctx_, "o-1", nullptr);
  ASSERT_TRUE(left);
  // a2 was not cached when it went: its row still named the map, which went with it.
  EXPECT_EQ(*left, std::vector<std::string>{"a4"});

  ASSERT_TRUE(repo_->BatchDeleteById(ctx_, {}));
  ASSERT_TRUE(repo_->BatchDeleteByOuterId(ctx_, {}));
  EXPECT_EQ(Rows("instruction_execute"), 1) << "an empty list deletes nothing";
  // The unknown outer id in the same list does not keep a4 from being deleted.
  ASSERT_TRUE(repo_->BatchDeleteByOuterId(ctx_, {"outer-a4", "x"}));
  EXPECT_EQ(Rows("instruction_execute"), 0);
  EXPECT_TRUE(repo_->BatchGetById(ctx_, {"a4"})->empty());
}

TEST_F(InstructionRepoTest, PushRecordsReadBackAndNullsReadAsEmpty) {
  // Written past the repository to get NULL columns, which the string and enum fields of a record
  // cannot express.
  Exec("INSERT INTO instruction_push_record (id, instruction_id, target_object_id, instruction_status) "
       "VALUES ('n:t:0', NULL, NULL, NULL)");
  auto read = repo_->BatchGetInstructionPushRecord(ctx_, {"n:t:0", "other"});
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].InstructionId, "");
  EXPECT_EQ((*read)[0].TargetObjectId, "");
  // A NULL status reads as ReadyToPush here, whereas the status map of an object skips such a row.
  EXPECT_EQ((*read)[0].InstructionStatus, InstructionStatus::ReadyToPush);
  EXPECT_TRUE(repo_->BatchGetInstructionPushRecord(ctx_, {})->empty());

  // The ids follow the form instruction, target, status number: a1:t8:2 is a1 for t8 with status
  // 2.
  entity::InstructionPushRecord r{"a1:t9:0", "a1", "t9", InstructionStatus::ReadyToPush};
  entity::InstructionPushRecord s{"a1:t8:2", "a1", "t8", InstructionStatus::Succeeded};
  ASSERT_TRUE(repo_->BatchCreateInstructionPushRecord(ctx_, {r, s}));
  // Repeats an id that is already stored. The count of 2 below shows that it was not added a
  // second time.
  ASSERT_TRUE(repo_->BatchCreateInstructionPushRecord(ctx_, {r})) << "a stored record is left as it is";
  ASSERT_TRUE(repo_->BatchCreateInstructionPushRecord(ctx_, {}));
  auto listed = repo_->ListInstructionPushRecordByInstructionId(ctx_, "a1", entity::Paging{0, 1});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u) << "paging is not applied";
  EXPECT_EQ(*repo_->CountInstructionPushRecordByInstructionId(ctx_, "a1"), 2);
  EXPECT_EQ(*repo_->CountInstructionPushRecordByInstructionId(ctx_, "none"), 0);
}

TEST_F(InstructionRepoTest, PushRecordFilterReturnsEachInstructionOncePerStatus) {
  // The filter makes no backend call.
  auto service = velk::service::NewInstructionService(nullptr, repo_);
  // Made but never created: the filter takes the instructions from its argument and compares them
  // with the push records, so they need no row in the mirror.
  std::vector<Instruction> items{Make("a1", "o"), Make("a2", "o")};
  auto first = service->FilterInstructionByPushRecord(ctx_, items, "t9");
  ASSERT_TRUE(first);
  EXPECT_EQ(Ids(*first), (std::vector<std::string>{"a1", "a2"}));
  auto second = service->FilterInstructionByPushRecord(ctx_, items, "t9");
  ASSERT_TRUE(second);
  // The first call stored a record for each instruction it returned, a1:t9:0 and a2:t9:0, so the
  // same question now gives nothing. A call to the filter thus changes what the next one answers.
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(repo_->BatchGetInstructionPushRecord(ctx_, {"a1:t9:0"})->size(), 1u);

  // The status is part of the record id, so a1 now stands for a1:t9:2, which is new, while a2 is
  // still covered by a2:t9:0.
  items[0].Status = InstructionStatus::Succeeded;
  auto changed = service->FilterInstructionByPushRecord(ctx_, items, "t9");
  ASSERT_TRUE(changed);
  EXPECT_EQ(Ids(*changed), std::vector<std::string>{"a1"});
  EXPECT_EQ(repo_->BatchGetInstructionPushRecord(ctx_, {"a1:t9:2"})->size(), 1u);
  // Records count per target: a1:t8:2 and a2:t8:0 are both new, although t9 has had both
  // instructions.
  EXPECT_EQ(Ids(*service->FilterInstructionByPushRecord(ctx_, items, "t8")), (std::vector<std::string>{"a1", "a2"}));
}

TEST_F(InstructionRepoTest, PushRecordsOfAnInstructionAreDerivedFromTheMirror) {
  auto service = velk::service::NewInstructionService(nullptr, repo_);
  Created("a1", "o-1", InstructionStatus::Executing);
  auto got = service->ListInstructionPushRecordByInstructionId(ctx_, "a1", {});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->second, 1);
  EXPECT_EQ(got->first[0].TargetObjectId, "o-1");
  EXPECT_EQ(got->first[0].InstructionStatus, InstructionStatus::Executing);
  // SetUp emptied the push records and this test stores none. The one returned is put together
  // from the mirror's object and status, and so has no id.
  EXPECT_EQ(got->first[0].Id, "");
  // An instruction the mirror lacks gives an empty success here, not the error that GetById
  // answers.
  auto none = service->ListInstructionPushRecordByInstructionId(ctx_, "nope", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->second, 0);
  EXPECT_TRUE(none->first.empty());
}

using Repo = velk::repository::InstructionRepository;

entity::UpdateInstructionStatusDTO StatusOf(const std::string& id, InstructionStatus status) {
  entity::UpdateInstructionStatusDTO dto;
  dto.InstructionId = id;
  dto.InstructionStatus = status;
  return dto;
}

// The issue time is the same on each call, so tests tell one hand-over from another by the
// executor id.
entity::BatchUpdateInstructionExecuteDTO ExecutorOf(std::vector<std::string> ids, const std::string& executor) {
  entity::BatchUpdateInstructionExecuteDTO dto;
  dto.InstructionIds = std::move(ids);
  dto.ExecutorType = entity::ObjectType::User;
  dto.ExecutorId = executor;
  dto.IssueAt = Time::LocalDate(2030, 5, 6, 7, 8, 9);
  return dto;
}

// Turns a failure into a single entry with the error text, so that a comparison with expected ids
// fails and shows why. Otherwise it sorts, since the tests rely on no order in the map.
std::vector<std::string> Sorted(velk::Result<std::vector<std::string>> ids) {
  if (!ids) return {"(failed: " + ids.error().Text() + ")"};
  std::sort(ids->begin(), ids->end());
  return *ids;
}

// A reader that missed the cache and read the table before a write, and whose cache fill comes
// only after the write has answered (held at the gate), must not put the former record or status
// map back: the reads after the write's answer see the write. The same when the release after the
// write cannot reach Redis (cut during the write).
TEST_F(InstructionRepoTest, AFillFromARowReadBeforeAWriteNeverOutlivesTheWrite) {
  using V = std::vector<std::string>;
  entity::ObjectInstructionFilter failed;
  failed.StatusFilter = static_cast<int64_t>(InstructionStatus::Failed);
  // Each case joins the entry a reader must miss, a write that makes it stale, and a check of what
  // may be read afterwards. The callbacks take the repository as a parameter because each round
  // builds a new one.
  const struct {
    const char* what;
    std::string forget;  // the entry the reader misses
    // Runs on the reader thread with a context of its own. The result is dropped, since a read
    // that began before the write may rightly give the former state.
    std::function<void(Repo&)> read;
    std::function<velk::Status(Repo&)> write;
    std::function<void(Repo&)> check;
  } cases[] = {
      {"record, status change", "instruction:id:a1", [](Repo& r) { (void)r.GetById(velk::Context::Background(), "a1"); },
       [&](Repo& r) { return r.UpdateStatus(ctx_, StatusOf("a1", InstructionStatus::Failed)); },
       [&](Repo& r) { EXPECT_EQ(r.GetById(ctx_, "a1")->Status, InstructionStatus::Failed); }},
      {"record, executor change", "instruction:id:a1",
       [](Repo& r) { (void)r.BatchGetById(velk::Context::Background(), {"a1"}); },
       [&](Repo& r) { return r.BatchUpdateInstructionExecute(ctx_, ExecutorOf({"a1"}, "u-9")); },
       [&](Repo& r) { EXPECT_EQ(r.GetById(ctx_, "a1")->ExecutorId, "u-9"); }},
      {"record, delete", "instruction:id:a1", [](Repo& r) { (void)r.GetById(velk::Context::Background(), "a1"); },
       [&](Repo& r) { return r.DeleteById(ctx_, "a1"); },
       [&](Repo& r) {
         // The single and the batch read are both asked, so that neither can bring the deleted
         // record back.
         EXPECT_FALSE(r.GetById(ctx_, "a1"));
         EXPECT_TRUE(r.BatchGetById(ctx_, {"a1"})->empty());
       }},
      {"record, batch delete by outer id", "instruction:id:a1",
       [](Repo& r) { (void)r.BatchGetById(velk::Context::Background(), {"a1"}); },
       [&](Repo& r) { return r.BatchDeleteByOuterId(ctx_, {"outer-a1"}); },
       [&](Repo& r) { EXPECT_TRUE(r.BatchGetById(ctx_, {"a1"})->empty()); }},
      {"status map, status change", "instruction:objectId:o",
       [](Repo& r) { (void)r.ListInstructionIdByObjectId(velk::Context::Background(), "o", nullptr); },
       [&](Repo& r) { return r.UpdateStatus(ctx_, StatusOf("a1", InstructionStatus::Failed)); },
       [&](Repo& r) { EXPECT_EQ(Sorted(r.ListInstructionIdByObjectId(ctx_, "o", &failed)), V{"a1"}); }},
      {"status map, create", "instruction:objectId:o",
       [](Repo& r) { (void)r.ListInstructionIdByObjectId(velk::Context::Background(), "o", nullptr); },
       [&](Repo& r) { return r.Create(ctx_, Make("a3", "o")); },
       [&](Repo& r) { EXPECT_EQ(Sorted(r.ListInstructionIdByObjectId(ctx_, "o", nullptr)), (V{"a1", "a2", "a3"})); }},
      {"status map, delete by outer id", "instruction:objectId:o",
       [](Repo& r) { (void)r.ListInstructionIdByObjectId(velk::Context::Background(), "o", nullptr); },
       [&](Repo& r) { return r.DeleteByOuterId(ctx_, "outer-a1"); },
       [&](Repo& r) { EXPECT_EQ(Sorted(r.ListInstructionIdByObjectId(ctx_, "o", nullptr)), V{"a2"}); }},
      {"status map, batch delete", "instruction:objectId:o",
       [](Repo& r) { (void)r.ListInstructionIdByObjectId(velk::Context::Background(), "o", nullptr); },
       [&](Repo& r) { return r.BatchDeleteById(ctx_, {"a1"}); },
       [&](Repo& r) { EXPECT_EQ(Sorted(r.ListInstructionIdByObjectId(ctx_, "o", nullptr)), V{"a2"}); }},
  };
  for (const auto& c : cases) {
    // Each case runs twice. In the second round the release after the write goes to an unreachable
    // cache, and the write must still answer success and be seen by the reads after it.
    for (bool release_reaches_redis : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (release_reaches_redis ? ", release reaches Redis" : ", release cut"));
      Exec("DELETE FROM instruction_execute");
      // What a cut release owed is paid by the cache, so the round starts unfenced.
      ASSERT_TRUE(env::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
      Created("a1", "o", InstructionStatus::Executing);
      Created("a2", "o", InstructionStatus::Executing);
      // Comes after the creates, which cache what they write. With the entry in place the reader
      // would hit and never reach a fill.
      Forget(c.forget);
      // A new gate for each round over the shared cache_, so a cut release does not carry over
      // into the next round.
      auto gated = std::make_shared<env::GatedCache>(cache_);
      auto repo = velk::infra::NewInstructionRepo(db_, gated);
      if (!release_reaches_redis) gated->SendReleasesTo(env::DeadCache());

      // Closed before the reader starts, or its fill could pass before the write and the race
      // would not happen.
      gated->Close();
      std::thread reader([&] { c.read(*repo); });
      if (!gated->WaitForFill()) {
        // Opening and joining must come before FAIL, which returns at once: the reader may be
        // waiting at the gate, and destroying a joinable std::thread ends the process.
        gated->Open();
        reader.join();
        FAIL() << "the reader never reached its cache fill";
      }
      auto written = c.write(*repo);
      // Opened only after the write has answered. The join then makes sure the late fill has been
      // tried before anything is checked.
      gated->Open();
      reader.join();
      ASSERT_TRUE(written) << written.error().Text();
      // The first check may fill the cache from the table; the second then reads what that fill
      // left there.
      for (int i = 0; i < 2; ++i) c.check(*repo);
    }
  }
}

// With Redis out of reach the reads that must cache what they read fail as a failed cache write
// did, while writes change the table and answer success: the cache's failure is only logged.
TEST_F(InstructionRepoTest, WithTheCacheOutOfReachStrictReadsFailAndWritesGoOn) {
  // Created through repo_, whose cache works, so the row exists before the second repository is
  // used.
  Created("a1", "o");
  auto repo = velk::infra::NewInstructionRepo(db_, env::DeadCache());
  auto by_id = repo->GetById(ctx_, "a1");
  // The lookup by id and the status map count as strict reads: the row is there, but the read
  // fails because the cache cannot take it.
  ASSERT_FALSE(by_id);
  EXPECT_TRUE(by_id.error().Is(entity::ServerInternalError)) << by_id.error().Text();
  auto map = repo->ListInstructionIdByObjectId(ctx_, "o", nullptr);
  ASSERT_FALSE(map);
  EXPECT_TRUE(map.error().Is(entity::ServerInternalError)) << map.error().Text();
  // The lookups by custom key and by batch are not strict and answer from the table.
  EXPECT_EQ(repo->GetByCustomKey(ctx_, "key-a1")->Id, "a1");
  EXPECT_EQ(Ids(*repo->BatchGetById(ctx_, {"a1"})), std::vector<std::string>{"a1"});
  auto st = repo->UpdateStatus(ctx_, StatusOf("a1", InstructionStatus::Failed));
  ASSERT_TRUE(st) << st.error().Text();
  // The list reads the table, so it shows what was stored. A read by id through repo_ could still
  // get the former a1 from the working Redis, which was not told of the change.
  EXPECT_EQ(repo_->ListInstructionByFilter(ctx_, {})->front().Status, InstructionStatus::Failed);
  auto made = repo->Create(ctx_, Make("a2", "o"));
  ASSERT_TRUE(made) << made.error().Text();
  auto gone = repo->DeleteById(ctx_, "a1");
  ASSERT_TRUE(gone) << gone.error().Text();
  // Both the create of a2 and the delete of a1 reached the table, though neither could touch the
  // cache.
  EXPECT_EQ(Ids(*repo_->ListInstructionByFilter(ctx_, {})), std::vector<std::string>{"a2"});
}

// A change of status or executor re-caches the record from the table, keeping the type and content
// it was created with (which the table does not hold) and the writer's fraction of a second.
TEST_F(InstructionRepoTest, ChangesKeepTheCreatedRecordsTypeAndContent) {
  auto made = Make("a1", "o", InstructionStatus::Executing);
  // The fraction lets the last check tell the time given at creation from one read back out of the
  // table.
  made.CreateAt = Time::LocalDate(2030, 1, 2, 3, 4, 5, 250000000);
  ASSERT_TRUE(repo_->Create(ctx_, made));
  ASSERT_TRUE(repo_->UpdateStatus(ctx_, StatusOf("a1", InstructionStatus::Failed)));
  // The second change starts from the record the first one left, so type, content and creation
  // time have to survive both.
  ASSERT_TRUE(repo_->BatchUpdateInstructionExecute(ctx_, ExecutorOf({"a1"}, "u-9")));
  auto got = repo_->GetById(ctx_, "a1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Status, InstructionStatus::Failed);
  EXPECT_EQ(got->ExecutorId, "u-9");
  EXPECT_EQ(got->IssueAt, Time::LocalDate(2030, 5, 6, 7, 8, 9));
  EXPECT_EQ(got->Type, entity::InstructionType::Policy);
  EXPECT_EQ(got->Content, "content of a1");
  EXPECT_EQ(got->CreateAt, made.CreateAt);
}

// A write that cannot fence the entries it makes stale changes the table all the same and answers
// success; the invalidation it owes, once paid, leaves no cached record, index or status map older
// than the write.
TEST_F(InstructionRepoTest, AWriteThatCannotReachTheCacheChangesTheTableAndOwesTheInvalidation) {
  Created("a1", "o", InstructionStatus::Executing);
  Created("a2", "o", InstructionStatus::Executing);
  auto gated = std::make_shared<env::GatedCache>(cache_);
  auto repo = velk::infra::NewInstructionRepo(db_, gated);
  // Waits until earlier invalidations are paid, because keys still owed are read from the table.
  // Then it fills both records and the map, so that the next write has cached entries to make
  // stale.
  auto warm = [&] {
    ASSERT_TRUE(env::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
    (void)repo->GetById(ctx_, "a1");
    (void)repo->GetById(ctx_, "a2");
    (void)repo->ListInstructionIdByObjectId(ctx_, "o", nullptr);  // caches the map
  };
  // Reads the table alone, so it shows whether the write arrived whatever the cache holds.
  auto statuses = [&] {
    std::map<std::string, InstructionStatus> out;
    auto rows = repo_->ListInstructionByFilter(ctx_, {});
    if (rows)
      for (const auto& i : *rows) out[i.Id] = i.Status;
    return out;
  };
  using V = std::vector<std::string>;
  // The cases run in this order on the same rows: create adds a3, delete takes it away again, and
  // the last one removes a2. Changing the order changes the ids the checks expect.
  const struct {
    const char* what;
    std::function<velk::Status()> write;
    std::function<void()> check;
  } cases[] = {
      {"create", [&] { return repo->Create(ctx_, Make("a3", "o")); },
       [&] { EXPECT_EQ(Sorted(repo_->ListInstructionIdByObjectId(ctx_, "o", nullptr)), (V{"a1", "a2", "a3"})); }},
      {"status",
       [&] { return repo->UpdateStatus(ctx_, StatusOf("a1", InstructionStatus::Failed)); },
       [&] {
         EXPECT_EQ(statuses()["a1"], InstructionStatus::Failed);
         EXPECT_EQ(repo_->GetById(ctx_, "a1")->Status, InstructionStatus::Failed);
       }},
      {"executor", [&] { return repo->BatchUpdateInstructionExecute(ctx_, ExecutorOf({"a1", "a2"}, "u-9")); },
       [&] { EXPECT_EQ(repo_->GetById(ctx_, "a2")->ExecutorId, "u-9"); }},
      {"delete", [&] { return repo->DeleteById(ctx_, "a3"); },
       [&] { EXPECT_EQ(Sorted(repo_->ListInstructionIdByObjectId(ctx_, "o", nullptr)), (V{"a1", "a2"})); }},
      {"batch delete by outer id", [&] { return repo->BatchDeleteByOuterId(ctx_, {"outer-a2"}); },
       [&] {
         EXPECT_TRUE(repo_->BatchGetById(ctx_, {"a2"})->empty());
         EXPECT_EQ(Sorted(repo_->ListInstructionIdByObjectId(ctx_, "o", nullptr)), V{"a1"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    warm();
    // Only the fences are cut, and only after the warm-up, so the cached entries are in place when
    // the write fails to reach them.
    gated->SendFencesTo(env::DeadCache());
    auto st = c.write();
    // Lifts the cut right after the write, so that it covers this one call.
    gated->SendFencesTo(nullptr);
    ASSERT_TRUE(st) << st.error().Text();
    c.check();  // the keys owed are read from the table
    ASSERT_TRUE(env::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
    // With the debt paid the cache may serve these keys again, so the same check now shows that
    // nothing older than the write is left in it.
    c.check();
  }
}

// Readers of one instruction and of its object's status map beside one writer that keeps creating
// instructions of that object and handing the first one to a new executor: every read that began
// after a write answered sees that write or a later one.
TEST_F(InstructionRepoTest, ConcurrentReadersNeverReadOlderThanTheLastAnsweredWrite) {
  Created("a1", "o");
  constexpr int kWrites = 20;
  // The last round whose two writes have both answered. Readers take it as the oldest state they
  // may see.
  std::atomic<int> answered{0};
  std::atomic<bool> stop{false};
  std::atomic<int> older{0}, reads{0};
  // Turns a read into the round it shows: executor id 7 gives 7 and a record without executor
  // gives 0. A failed read gives -1, which is below any floor and so counts as too old.
  auto executor_of = [](const velk::Result<Instruction>& got) {
    return got && !got->ExecutorId.empty() ? std::stoi(got->ExecutorId) : got ? 0 : -1;
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r)
    readers.emplace_back([&, r] {
      auto ctx = velk::Context::Background();
      for (int n = 0; !stop; ++n) {
        // Must be taken before the read. A write that answers while the read is under way may
        // rightly be missed, and a floor taken afterwards would count that as too old.
        int floor = answered.load();
        bool ok = true;
        // Each reader alternates between the record and the map. Adding r staggers them: reader 0
        // starts with the record, reader 1 with the map.
        if ((n + r) % 2 == 0) {
          ok = executor_of(repo_->GetById(ctx, "a1")) >= floor;
        } else {
          auto ids = repo_->ListInstructionIdByObjectId(ctx, "o", nullptr);
          // A failed read becomes an empty set, which counts as too old once the floor is at least
          // 1.
          std::set<std::string> seen = ids ? std::set<std::string>(ids->begin(), ids->end()) : std::set<std::string>{};
          // With a floor of 3 the map must name c1, c2 and c3. Further ids are fine, since later
          // creates may already be in.
          for (int k = 1; ok && k <= floor; ++k) ok = seen.contains("c" + std::to_string(k));
        }
        ++reads;
        // Only counted here; the number is checked once the threads have been joined.
        if (!ok) ++older;
      }
    });
  for (int k = 1; k <= kWrites; ++k) {
    // Threads run: a failed write ends the loop, never the test.
    auto created = repo_->Create(ctx_, Make("c" + std::to_string(k), "o"));
    auto handed = repo_->BatchUpdateInstructionExecute(ctx_, ExecutorOf({"a1"}, std::to_string(k)));
    EXPECT_TRUE(created && handed) << k;
    if (!created || !handed) break;
    // Published only when both writes have succeeded, so the floor never names a round still under
    // way.
    answered = k;
    // No other thread writes, so the writer must read back exactly its own round and not just a
    // recent one.
    EXPECT_EQ(executor_of(repo_->GetById(ctx_, "a1")), k);
  }
  // Reached after a break too, so the readers end and are joined before the checks below.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(older.load(), 0) << "of " << reads.load() << " reads";
  // a1 plus c1 to c20 make 21 ids, so no create was lost from the map under the concurrent reads.
  EXPECT_EQ(Sorted(repo_->ListInstructionIdByObjectId(ctx_, "o", nullptr)).size(), kWrites + 1u);
}

}  // namespace
