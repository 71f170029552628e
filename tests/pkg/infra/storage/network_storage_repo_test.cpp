// Network storages and their authorized objects over the real MariaDB, and the two storage
// services over that repository.
#include "pkg/infra/storage/network_storage_repo.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>

#include "framework/database/scan.h"
#include "framework/idgen/idgen.h"
#include "framework/utils/text.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/network_storage_authorized_relation_service.h"
#include "pkg/service/storage/network_storage_management_service.h"
#include "tests/support/mysql/fixture.h"

// Case tables name only the members that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using velk::Error;
using velk::Result;
using velk::Status;
using velk::entity::AuthorizedObject;
using velk::entity::NetworkStorage;
using velk::entity::NetworkStorageFilter;
using velk::entity::ObjectType;
using velk::entity::Paging;
namespace entity = velk::entity;
namespace repository = velk::repository;

// Both tables, storages and grants, are emptied before each test. `Rows` and `CreateAt` look at
// them with plain SQL, so stored state can be checked apart from what the repository returns.
class StorageRepo : public velk::test::mysql::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    Exec("DELETE FROM network_storage; DELETE FROM network_storage_relation");
    repo_ = velk::infra::NewNetworkStorageRepo(db_, nullptr);
  }
  // The creator is 7 and "admin", values which no update in these tests uses, so an overwritten
  // creator would show. Names have to differ between stored rows, as the table allows each only
  // once.
  NetworkStorage Make(std::string id, std::string name) {
    NetworkStorage s;
    s.Id = std::move(id);
    s.Name = std::move(name);
    s.Address = "10.0.0.1:/share";
    s.Protocol = "NFS";
    s.MountMode = "RW";
    s.CreateByUserId = 7;
    s.CreateByUserName = "admin";
    return s;
  }
  void Store(const NetworkStorage& s) { ASSERT_TRUE(repo_->CreateNetworkStorage(ctx_, s)); }
  std::string CreateAt(const std::string& id) {
    std::string t;
    // The cast has the database format the time, so the tests can compare it as text, to the
    // second.
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, "SELECT CAST(create_at AS CHAR) FROM network_storage WHERE id = ?", {id})
                    .Scan({&t}));
    return t;
  }
  int64_t Rows(const std::string& sql, velk::framework::database::Args args = {}) {
    // A count can't be -1, so a query that failed is not mistaken for an empty table.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, sql, std::move(args)).Scan({&n})) << sql;
    return n;
  }
  std::vector<std::string> Names(const Result<std::vector<NetworkStorage>>& r) {
    std::vector<std::string> out;
    // A failed result also ends as an empty list; the names keep the order of the rows.
    if (r)
      for (const auto& s : *r) out.push_back(s.Name);
    return out;
  }

  std::shared_ptr<repository::NetworkStorageManagementRepository> repo_;
};

TEST_F(StorageRepo, CreatedStorageReadsBackByIdAndByName) {
  // Taken before the insert to serve as a lower bound for the stored creation time; the check
  // further down allows one second of slack.
  auto before = velk::framework::utils::Time::Now();
  Store(Make("st1", "share"));
  auto by_id = repo_->GetNetworkStorageByFilter(ctx_, {.IdFilter = "st1", .NameFilter = std::nullopt});
  ASSERT_TRUE(by_id) << by_id.error().Text();
  EXPECT_EQ(by_id->Name, "share");
  EXPECT_EQ(by_id->Address, "10.0.0.1:/share");
  EXPECT_EQ(by_id->Protocol, "NFS");
  EXPECT_EQ(by_id->MountMode, "RW");
  EXPECT_EQ(by_id->CreateByUserId, 7);
  EXPECT_EQ(by_id->CreateByUserName, "admin");
  EXPECT_GE(by_id->CreateTime.Unix(), before.Unix() - 1) << "stored with the time of the insert";
  EXPECT_TRUE(by_id->Objects.empty());
  // The name wins when both are given.
  auto by_name = repo_->GetNetworkStorageByFilter(ctx_, {.IdFilter = "nope", .NameFilter = "share"});
  // The id "nope" belongs to no row, so finding st1 shows that the id was left out of the lookup
  // rather than combined with the name.
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->Id, "st1");
}

// Here a missing row is an error with its own code, unlike the approval lookup, which succeeds
// with an empty optional. A filter with neither key set must also find nothing and not return some
// first row, which is why one row is stored.
TEST_F(StorageRepo, LookupsThatFindNothingAnswerNotExist) {
  Store(Make("st1", "share"));
  const entity::NetworkStorageRFilter cases[] = {
      {.IdFilter = "unknown", .NameFilter = std::nullopt},
      {.IdFilter = std::nullopt, .NameFilter = "unknown"},
      {.IdFilter = std::nullopt, .NameFilter = "share' OR '1'='1"},
      {.IdFilter = "", .NameFilter = std::nullopt},  // an empty key names nothing
      {.IdFilter = std::nullopt, .NameFilter = std::nullopt},
  };
  for (const auto& f : cases) {
    auto r = repo_->GetNetworkStorageByFilter(ctx_, f);
    // An absent key prints as a dash, so it can be told from an empty one in the failure text.
    ASSERT_FALSE(r) << f.IdFilter.value_or("-") << "/" << f.NameFilter.value_or("-");
    EXPECT_TRUE(r.error().Is(entity::NetworkStorageNotExist)) << r.error().Text();
  }
}

// The table's unique name: a second storage of one name, created or renamed into, is refused with
// the storage's own code, in any letter case, and the stored rows stay as they were.
TEST_F(StorageRepo, ASecondStorageOfOneNameIsRefused) {
  Store(Make("st1", "share"));
  Store(Make("st2", "other"));
  for (const char* name : {"share", "SHARE"}) {
    // The ids become "st-share" and "st-SHARE", neither of them stored, so the name alone can
    // cause the refusal.
    auto again = repo_->CreateNetworkStorage(ctx_, Make(std::string("st-") + name, name));
    ASSERT_FALSE(again) << name;
    EXPECT_TRUE(again.error().Is(entity::NetworkStorageAlreadyExist)) << again.error().Text();
  }
  // Only the id and the new name are set; the update leaves empty texts alone, so the name is the
  // one value that changes and collides.
  NetworkStorage rename;
  rename.Id = "st2";
  rename.Name = "share";
  auto renamed = repo_->UpdateNetworkStorage(ctx_, rename);
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().Is(entity::NetworkStorageAlreadyExist)) << renamed.error().Text();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage"), 2);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage WHERE id = 'st2' AND name = 'other'"), 1);
}

TEST_F(StorageRepo, UpdateChangesOnlyTheGivenTextsAndKeepsCreatorAndCreationTime) {
  Store(Make("st1", "share"));
  // Moves the creation time far into the past. Had it stayed at the present, an update that wrote
  // it anew within the same second would go unseen.
  Exec("UPDATE network_storage SET create_at = '2020-01-02 03:04:05' WHERE id = 'st1'");
  NetworkStorage change;
  change.Id = "st1";
  change.Name = "renamed";
  // The creator fields of an update are set on purpose and must be ignored by the repository: the
  // row keeps 7 and "admin".
  change.CreateByUserId = 99;
  change.CreateByUserName = "updater";
  ASSERT_TRUE(repo_->UpdateNetworkStorage(ctx_, change));

  auto s = repo_->GetNetworkStorageByFilter(ctx_, {.IdFilter = "st1", .NameFilter = std::nullopt});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name, "renamed");
  EXPECT_EQ(s->Address, "10.0.0.1:/share");
  EXPECT_EQ(s->Protocol, "NFS");
  EXPECT_EQ(s->MountMode, "RW");
  EXPECT_EQ(s->CreateByUserId, 7);
  EXPECT_EQ(s->CreateByUserName, "admin");
  EXPECT_EQ(CreateAt("st1"), "2020-01-02 03:04:05");

  // An empty text means "leave as it is", so the name stays "renamed" while protocol and mode
  // change. It follows that a text can't be emptied through this call.
  change.Name.clear();
  change.Protocol = "SMB";
  change.MountMode = "RO";
  ASSERT_TRUE(repo_->UpdateNetworkStorage(ctx_, change));
  s = repo_->GetNetworkStorageByFilter(ctx_, {.IdFilter = "st1", .NameFilter = std::nullopt});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name, "renamed");
  EXPECT_EQ(s->Protocol, "SMB");
  EXPECT_EQ(s->MountMode, "RO");
  EXPECT_EQ(CreateAt("st1"), "2020-01-02 03:04:05");

  change.Id = "unknown";
  // Differs from the approval update, which reports an error if no row was changed. A caller who
  // needs to know whether the storage exists has to look it up.
  EXPECT_TRUE(repo_->UpdateNetworkStorage(ctx_, change)) << "an unknown id changes nothing and succeeds";
}

TEST_F(StorageRepo, ListPagesAndCountsEveryMatchWithBoundFilters) {
  // Twelve names contain "team" and three do not, so filtered and unfiltered totals are 12 and 15.
  for (int i = 0; i < 12; ++i) Store(Make("s" + std::to_string(i), "team-" + std::to_string(100 + i)));
  Store(Make("o1", "o'brien"));
  Store(Make("o2", "a-x-b"));
  // Holds both letters of the pattern "a%b" but in the wrong order, so the pattern must find
  // "a-x-b" alone.
  Store(Make("o3", "b-then-a"));

  NetworkStorageFilter team{.NameFilterFuzzy = "team"};
  // Offset 10 of 12 matches leaves 2 rows, fewer than the limit of 5; the count ignores the page
  // and stays 12.
  auto page = repo_->ListNetworkStorageByFilter(ctx_, team, Paging{.Offset = 10, .Limit = 5});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 2u);
  EXPECT_EQ(*repo_->CountNetworkStorageByFilter(ctx_, team), 12);
  // The opposite of the approval list, where a limit of 0 returns every match. Here only a missing
  // paging value does that.
  EXPECT_TRUE(repo_->ListNetworkStorageByFilter(ctx_, team, Paging{.Offset = 0, .Limit = 0})->empty())
      << "a limit of 0 is an empty page";
  EXPECT_EQ(repo_->ListNetworkStorageByFilter(ctx_, team, std::nullopt)->size(), 12u) << "no paging: every match";
  EXPECT_EQ(repo_->ListNetworkStorageByFilter(ctx_, std::nullopt, std::nullopt)->size(), 15u);
  EXPECT_EQ(*repo_->CountNetworkStorageByFilter(ctx_, std::nullopt), 15);

  // Outside text is bound: a quote is text, a percent sign keeps its LIKE meaning.
  EXPECT_EQ(Names(repo_->ListNetworkStorageByFilter(ctx_, NetworkStorageFilter{.NameFilterFuzzy = "o'b"}, std::nullopt)),
            std::vector<std::string>{"o'brien"});
  EXPECT_EQ(Names(repo_->ListNetworkStorageByFilter(ctx_, NetworkStorageFilter{.NameFilterFuzzy = "a%b"}, std::nullopt)),
            std::vector<std::string>{"a-x-b"});
  // The whole text is searched for inside the names. No name contains it, so the count is 0; were
  // it read as SQL, the condition would hold for all rows.
  EXPECT_EQ(*repo_->CountNetworkStorageByFilter(ctx_, NetworkStorageFilter{.NameFilterFuzzy = "' OR 1=1 -- "}), 0);
}

// Unknown ids are passed over without an error, also next to known ones. An empty list and an
// empty id must delete nothing, so after the five calls d alone is left.
TEST_F(StorageRepo, DeleteRemovesTheNamedRowsOnly) {
  for (const char* id : {"a", "b", "c", "d"}) Store(Make(id, std::string("n-") + id));
  ASSERT_TRUE(repo_->DeleteNetworkStorage(ctx_, {"a"}));
  ASSERT_TRUE(repo_->DeleteNetworkStorage(ctx_, {"b", "c", "unknown"}));
  ASSERT_TRUE(repo_->DeleteNetworkStorage(ctx_, {"unknown"}));
  ASSERT_TRUE(repo_->DeleteNetworkStorage(ctx_, {}));
  ASSERT_TRUE(repo_->DeleteNetworkStorage(ctx_, {""}));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage"), 1);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage WHERE id = 'd'"), 1);
}

// Grants are kept by storage id, and no storage is stored here, so adding and removing them
// doesn't need one. "u7" is granted on both st1 and st2 to show that a removal stays within its
// storage.
TEST_F(StorageRepo, AuthorizedObjectsAreAddedListedAndRemovedPerStorage) {
  const std::vector<AuthorizedObject> objs = {
      {ObjectType::User, "u7"}, {ObjectType::UserGroup, "g1"}, {ObjectType::UserOrganization, "o1"}};
  ASSERT_TRUE(repo_->BatchAddAuthorizedObjectToNetworkStorage(ctx_, "st1", objs));
  ASSERT_TRUE(repo_->BatchAddAuthorizedObjectToNetworkStorage(ctx_, "st2", {{ObjectType::User, "u7"}}));
  ASSERT_TRUE(repo_->BatchAddAuthorizedObjectToNetworkStorage(ctx_, "st1", {})) << "an empty list writes nothing";
  // The relation id joins the three parts without a separator: "st1", 4 for a user and "u7" make
  // "st14u7".
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage_relation WHERE id = 'st14u7' AND storage_id = 'st1'"), 1)
      << "relation id: storage id, type and object id";

  auto listed = repo_->ListAuthorizedObjectByNetworkStorageId(ctx_, "st1");
  ASSERT_TRUE(listed);
  // A set makes the comparison independent of the order of the rows. It would also merge
  // duplicates, so it says nothing about a grant listed twice.
  std::set<std::pair<int, std::string>> got;
  for (const auto& o : *listed) got.insert({static_cast<int>(o.ObjectType), o.ObjectId});
  EXPECT_EQ(got, (std::set<std::pair<int, std::string>>{{4, "u7"}, {5, "g1"}, {6, "o1"}}));

  ASSERT_TRUE(repo_->BatchRemoveAuthorizedObjectFromNetworkStorage(ctx_, "st1", {{ObjectType::UserGroup, "g1"}}));
  EXPECT_EQ(repo_->ListAuthorizedObjectByNetworkStorageId(ctx_, "st1")->size(), 2u);
  // Removing a grant that doesn't exist succeeds and changes nothing.
  ASSERT_TRUE(repo_->BatchRemoveAuthorizedObjectFromNetworkStorage(ctx_, "st1", {{ObjectType::User, "nobody"}}));

  // An empty list has opposite meanings in the two calls: adding writes nothing, removing takes
  // away all grants of the storage. A caller must not pass an empty selection here to mean
  // "nothing to remove".
  ASSERT_TRUE(repo_->BatchRemoveAuthorizedObjectFromNetworkStorage(ctx_, "st1", {})) << "empty: remove all";
  EXPECT_TRUE(repo_->ListAuthorizedObjectByNetworkStorageId(ctx_, "st1")->empty());
  EXPECT_EQ(repo_->ListAuthorizedObjectByNetworkStorageId(ctx_, "st2")->size(), 1u) << "another storage keeps its own";
  // With an empty storage id, "remove all" must not spread to other storages; the one grant of st2
  // is still there afterwards.
  ASSERT_TRUE(repo_->BatchRemoveAuthorizedObjectFromNetworkStorage(ctx_, "", {}));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage_relation"), 1);
  EXPECT_TRUE(repo_->ListAuthorizedObjectByNetworkStorageId(ctx_, "unknown")->empty());
}

// The table taken away for the body of one test.
class StorageRepoWithoutTables : public StorageRepo {
 protected:
  void SetUp() override {
    // The base empties the tables while they still have their names; only then are they moved
    // away. Leftovers under the saved names are dropped first, because RENAME fails on an existing
    // target.
    StorageRepo::SetUp();
    Exec("DROP TABLE IF EXISTS ns_saved; DROP TABLE IF EXISTS nsr_saved;"
         "RENAME TABLE network_storage TO ns_saved, network_storage_relation TO nsr_saved");
  }
  // GoogleTest runs this even if an ASSERT ended the test body early, so the tests on this fixture
  // may assert between calls and the tables still come back.
  void TearDown() override {
    Exec("RENAME TABLE ns_saved TO network_storage, nsr_saved TO network_storage_relation");
  }
};

TEST_F(StorageRepoWithoutTables, DatabaseFailuresCarryTheDatabaseCodeWhereOneIsDue) {
  auto get = repo_->GetNetworkStorageByFilter(ctx_, {.IdFilter = "st1", .NameFilter = std::nullopt});
  ASSERT_FALSE(get);
  EXPECT_TRUE(get.error().Is(entity::ServerInternalDatabaseOperatorFailed)) << get.error().Text();
  // A caller must be able to tell a broken database from a storage that isn't there, so the two
  // codes may not appear together.
  EXPECT_FALSE(get.error().Is(entity::NetworkStorageNotExist));

  auto list = repo_->ListNetworkStorageByFilter(ctx_, std::nullopt, std::nullopt);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Is(entity::ServerInternalDatabaseOperatorFailed));

  auto objects = repo_->ListAuthorizedObjectByNetworkStorageId(ctx_, "st1");
  ASSERT_FALSE(objects);
  EXPECT_TRUE(objects.error().Is(entity::ServerInternalDatabaseOperatorFailed));

  auto remove = repo_->BatchRemoveAuthorizedObjectFromNetworkStorage(ctx_, "st1", {});
  ASSERT_FALSE(remove);
  EXPECT_TRUE(remove.error().Is(entity::ServerInternalDatabaseOperatorFailed));

  // For the count, and for the delete below, only the failure itself is required, not a certain
  // code. The failed create is checked by the start of its text, which names the storage id.
  EXPECT_FALSE(repo_->CountNetworkStorageByFilter(ctx_, std::nullopt));
  auto create = repo_->CreateNetworkStorage(ctx_, Make("st1", "share"));
  ASSERT_FALSE(create);
  EXPECT_EQ(create.error().Text().rfind("create networkStorage st1 failed: ", 0), 0u) << create.error().Text();
  EXPECT_FALSE(repo_->DeleteNetworkStorage(ctx_, {"st1"}));
}

// ---- services ----

// The real repository, with a name lookup that can be made to fail.
class FlakyLookupRepo final : public repository::NetworkStorageManagementRepository {
 public:
  explicit FlakyLookupRepo(std::shared_ptr<repository::NetworkStorageManagementRepository> real)
      : real_(std::move(real)) {}
  // Fails each lookup by filter, whether by name or by id; the remaining calls go on to the real
  // repository.
  bool fail_lookup = false;
  // Raised before the call is passed on, so it counts attempts to insert, not rows stored.
  int creates = 0;

  Status CreateNetworkStorage(const velk::Context& c, const NetworkStorage& s) override {
    ++creates;
    return real_->CreateNetworkStorage(c, s);
  }
  Status UpdateNetworkStorage(const velk::Context& c, const NetworkStorage& s) override {
    return real_->UpdateNetworkStorage(c, s);
  }
  Status DeleteNetworkStorage(const velk::Context& c, const std::vector<std::string>& ids) override {
    return real_->DeleteNetworkStorage(c, ids);
  }
  Result<NetworkStorage> GetNetworkStorageByFilter(const velk::Context& c,
                                                   const entity::NetworkStorageRFilter& f) override {
    // The database code is attached as a cause under a plain message, not as the error itself. A
    // test that then finds it with `Is` on the service's error shows that the cause survived the
    // way up.
    if (fail_lookup)
      return velk::Fail(Error::WithCauses("select database network_storage failed",
                                          {entity::ServerInternalDatabaseOperatorFailed.Err()}));
    return real_->GetNetworkStorageByFilter(c, f);
  }
  Result<std::vector<NetworkStorage>> ListNetworkStorageByFilter(const velk::Context& c,
                                                                 const std::optional<NetworkStorageFilter>& f,
                                                                 const std::optional<Paging>& p) override {
    return real_->ListNetworkStorageByFilter(c, f, p);
  }
  Result<int64_t> CountNetworkStorageByFilter(const velk::Context& c,
                                              const std::optional<NetworkStorageFilter>& f) override {
    return real_->CountNetworkStorageByFilter(c, f);
  }
  Status BatchAddAuthorizedObjectToNetworkStorage(const velk::Context& c, const std::string& id,
                                                  const std::vector<AuthorizedObject>& o) override {
    return real_->BatchAddAuthorizedObjectToNetworkStorage(c, id, o);
  }
  Status BatchRemoveAuthorizedObjectFromNetworkStorage(const velk::Context& c, const std::string& id,
                                                       const std::vector<AuthorizedObject>& o) override {
    return real_->BatchRemoveAuthorizedObjectFromNetworkStorage(c, id, o);
  }
  Result<std::vector<AuthorizedObject>> ListAuthorizedObjectByNetworkStorageId(const velk::Context& c,
                                                                               const std::string& id) override {
    return real_->ListAuthorizedObjectByNetworkStorageId(c, id);
  }

 private:
  std::shared_ptr<repository::NetworkStorageManagementRepository> real_;
};

class CountingIds final : public velk::framework::idgen::IDGenerator {
 public:
  // Returns the current number and then steps on, so the first id is 1000000 and the next 1000001.
  // Tests that create several storages need distinct ids.
  velk::framework::idgen::UUID NextID() override { return {next++}; }
  uint64_t next = 1000000;
};

// Both services share one `flaky_`, which wraps the `repo_` of the base, so they see the same
// tables and a scripted failure reaches both. Tests may still use `Rows` to look past them.
class StorageService : public StorageRepo {
 protected:
  void SetUp() override {
    StorageRepo::SetUp();
    // The order matters: the wrapper needs `repo_` from the base, the relation service needs the
    // wrapper, and the management service takes both. `ids_` already exists, as it is set where it
    // is declared.
    flaky_ = std::make_shared<FlakyLookupRepo>(repo_);
    relations_ = velk::service::NewNetworkStorageAuthorizedRelationService(flaky_);
    svc_ = velk::service::NewNetworkStorageManagementService(ids_, flaky_, relations_);
  }
  entity::CreateNetworkStorageDTO Dto(std::string name, std::string address = "smb://host/share") {
    entity::CreateNetworkStorageDTO d;
    d.Name = std::move(name);
    d.Address = std::move(address);
    d.Protocol = "SMB";
    d.MountMode = "RO";
    d.CreateByUserId = 3;
    d.CreateByUserName = "creator";
    // Always sent along, to show that creating a storage doesn't grant access: neither the answer
    // nor the relation table may contain this object.
    d.Objects = {{ObjectType::User, "ignored"}};
    return d;
  }

  std::shared_ptr<CountingIds> ids_ = std::make_shared<CountingIds>();
  std::shared_ptr<FlakyLookupRepo> flaky_;
  std::shared_ptr<velk::service::NetworkStorageAuthorizedRelationService> relations_;
  std::shared_ptr<velk::service::NetworkStorageManagementService> svc_;
};

TEST_F(StorageService, CreateGivesAFreshBase36IdTheDtoTextsAndNoObjects) {
  auto before = velk::framework::utils::Time::Now();
  auto s = svc_->CreateNetworkStorage(ctx_, Dto("share"));
  ASSERT_TRUE(s) << s.error().Text();
  // The expected id is the generator's first number in base 36, so the create must have drawn
  // exactly the first id.
  EXPECT_EQ(s->Id, velk::framework::utils::Base36(1000000));
  EXPECT_EQ(s->Name, "share");
  EXPECT_EQ(s->Protocol, "SMB");
  EXPECT_EQ(s->MountMode, "RO");
  EXPECT_EQ(s->CreateByUserName, "creator");
  // No slack is needed here, unlike in the repository test: this is the time in the returned
  // record, not one read back from the table.
  EXPECT_GE(s->CreateTime, before);
  EXPECT_TRUE(s->Objects.empty());
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage_relation"), 0) << "the storage service grants nothing";
  auto read = svc_->GetNetworkStorageById(ctx_, s->Id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Address, "smb://host/share");
}

TEST_F(StorageService, CreateRefusesMissingTextsAndTakenNamesWithoutWriting) {
  ASSERT_TRUE(svc_->CreateNetworkStorage(ctx_, Dto("taken")));
  // An empty name and an empty address are refused as bad parameters, a name in use with the
  // storage's own code. The final count of 1 is the row stored before the cases, so none of them
  // wrote anything.
  const std::pair<entity::CreateNetworkStorageDTO, velk::ErrorCode> cases[] = {
      {Dto(""), entity::RequestParameterIncorrect},
      {Dto("fresh", ""), entity::RequestParameterIncorrect},
      {Dto("taken"), entity::NetworkStorageAlreadyExist},
  };
  for (const auto& [dto, code] : cases) {
    auto r = svc_->CreateNetworkStorage(ctx_, dto);
    ASSERT_FALSE(r) << dto.Name;
    EXPECT_TRUE(r.error().Is(code)) << dto.Name << ": " << r.error().Text();
  }
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage"), 1);
}

TEST_F(StorageService, AFailedNameLookupFailsTheCreate) {
  flaky_->fail_lookup = true;
  auto r = svc_->CreateNetworkStorage(ctx_, Dto("share"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(entity::ServerInternalDatabaseOperatorFailed)) << r.error().Text();
  // A lookup that failed doesn't prove that the name is free, so the create has to stop there.
  // Zero attempts show that it didn't leave the decision to the insert.
  EXPECT_EQ(flaky_->creates, 0);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage"), 0);
}

// The two lookups answer a missing storage differently: by name with success and an empty
// optional, by id with the not-exist error. Callers must check `has_value` after the first and the
// error after the second.
TEST_F(StorageService, NameAndIdLookupsOfUnknownStorages) {
  auto by_name = svc_->GetNetworkStorageByName(ctx_, "unknown");
  ASSERT_TRUE(by_name) << "an unknown name is no error";
  EXPECT_FALSE(by_name->has_value());
  auto by_id = svc_->GetNetworkStorageById(ctx_, "unknown");
  ASSERT_FALSE(by_id);
  EXPECT_TRUE(by_id.error().Is(entity::NetworkStorageNotExist));
}

TEST_F(StorageService, ListAnswersThePageAndTheTotalOfAllMatches) {
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(svc_->CreateNetworkStorage(ctx_, Dto("nas-" + std::to_string(i))));
  ASSERT_TRUE(svc_->CreateNetworkStorage(ctx_, Dto("other")));
  const NetworkStorageFilter nas{.NameFilterFuzzy = "nas"};
  // With 12 matches, offset 10 leaves 2 rows, offset 20 lies past the end, limit 0 gives an empty
  // page and limit 20 takes all 12. The total is 12 each time, so it doesn't depend on the page;
  // "other" is not counted.
  struct Case {
    Paging paging;
    size_t page;
  } cases[] = {{{10, 5}, 2}, {{20, 5}, 0}, {{0, 0}, 0}, {{0, 20}, 12}};
  for (const auto& c : cases) {
    auto r = svc_->ListNetworkStorageByFilter(ctx_, nas, c.paging);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.size(), c.page) << c.paging.Offset << "," << c.paging.Limit;
    EXPECT_EQ(r->second, 12);
  }
}

// The answer is built from the request and not read back. The address that wasn't given is empty
// in it, the updater stands in the creator fields and the creation time is zero. Whoever needs the
// full record has to fetch it by id, as done below, where the old address and creator are still
// present.
TEST_F(StorageService, UpdateAnswersTheRecordAsBuiltAndStoresOnlyWhatWasGiven) {
  auto s = svc_->CreateNetworkStorage(ctx_, Dto("share"));
  ASSERT_TRUE(s);
  entity::UpdateNetworkStorageDTO dto;
  dto.Id = s->Id;
  dto.Name = "renamed";
  dto.UpdateByUserId = 11;
  dto.UpdateByUserName = "updater";
  auto u = svc_->UpdateNetworkStorage(ctx_, dto);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Name, "renamed");
  EXPECT_EQ(u->Address, "");
  EXPECT_EQ(u->CreateByUserName, "updater");
  EXPECT_TRUE(u->CreateTime.IsZero());
  auto stored = svc_->GetNetworkStorageById(ctx_, s->Id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Name, "renamed");
  EXPECT_EQ(stored->Address, "smb://host/share");
  EXPECT_EQ(stored->CreateByUserName, "creator");
}

TEST_F(StorageService, DeletesNeverTouchTheGrants) {
  auto a = svc_->CreateNetworkStorage(ctx_, Dto("a"));
  auto b = svc_->CreateNetworkStorage(ctx_, Dto("b"));
  ASSERT_TRUE(a && b);
  // The one grant in this test, on the storage deleted next. It is still counted at the end, so
  // removing a storage leaves its grants behind, and clearing them takes a separate call to the
  // relation service.
  ASSERT_TRUE(relations_->BatchAddAuthorizedObjectToNetworkStorage(ctx_, a->Id, {{ObjectType::User, "u1"}}));
  ASSERT_TRUE(svc_->DeleteNetworkStorage(ctx_, a->Id));
  ASSERT_TRUE(svc_->DeleteNetworkStorage(ctx_, "unknown"));
  // An empty list succeeds and deletes nothing; an unknown id beside a known one doesn't keep the
  // known one from being deleted.
  ASSERT_TRUE(svc_->BatchDeleteNetworkStorage(ctx_, {}));
  ASSERT_TRUE(svc_->BatchDeleteNetworkStorage(ctx_, {b->Id, "unknown"}));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage"), 0);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage_relation"), 1);
  ASSERT_TRUE(relations_->BatchAddAuthorizedObjectToNetworkStorage(ctx_, "never-stored", {{ObjectType::User, "u1"}}))
      << "the storage's existence is not checked";
}

}  // namespace
