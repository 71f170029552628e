// The terminal users and their expiry over the real MariaDB.
#include "pkg/infra/terminal_user/terminal_user_repo.h"

#include <gtest/gtest.h>

#include "framework/utils/time.h"
#include "pkg/entity/error_code.h"
#include "tests/support/mysql/fixture.h"

namespace {

namespace entity = velk::entity;
using velk::framework::utils::Time;

// Each test starts from an empty terminal_user table and fills it with Full and Bare. Expiry reads
// the column back without the repository, so writes are checked against what the table really
// holds.
class TerminalUserRepo : public velk::test::mysql::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    Exec("DELETE FROM terminal_user");
    // The second dependency is null, so the methods exercised here have to work from the database
    // alone.
    repo_ = velk::infra::NewTerminalUserRepo(db_, nullptr);
  }
  // A row with every column set.
  void Full(const std::string& id, const std::string& uid) {
    // The values derive from uid, so tests can predict them: alice gives "Disp alice", alice@REALM
    // and emp-alice. Both arguments are spliced into the SQL text and must not contain quotes.
    Exec("INSERT INTO terminal_user (id, uid, display_name, principal, is_enabled, area_id, ds_name, "
         "quill_ipa_unique_id, email, phone, login_config, expired_time, gender) VALUES ('" + id + "', '" + uid +
         "', 'Disp " + uid + "', '" + uid + "@REALM', 1, 'area-1', 'VELK', 'emp-" + uid + "', '" + uid +
         "@x.org', '555', '0110', '2030-01-02 03:04:05', 2)");
  }
  // A row with every nullable column NULL.
  void Bare(const std::string& id, const std::string& uid) {
    Exec("INSERT INTO terminal_user (id, uid, is_enabled) VALUES ('" + id + "', '" + uid + "', 0)");
  }
  // The cast makes the database render the date-time as text, so no time conversion in the client
  // can hide a shifted value. A NULL column gives nullopt.
  std::optional<std::string> Expiry(const std::string& id) {
    std::optional<std::string> v;
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, "SELECT CAST(expired_time AS CHAR) FROM terminal_user WHERE id = ?", {id})
                    .Scan({&v}));
    return v;
  }
  std::shared_ptr<velk::repository::TerminalUserRepository> repo_;
};

// Several columns feed fields with other names, such as uid for UserAccount, area_id for
// OrganizationId and is_enabled for Status. Name stays empty even for a full row.
TEST_F(TerminalUserRepo, GetUserByIdReadsEveryColumnAndLeavesNullsEmpty) {
  Full("u1", "alice");
  Bare("u2", "bob");
  auto full = repo_->GetUserById(ctx_, "u1");
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(full->Id, "u1");
  EXPECT_EQ(full->UserAccount, "alice");
  EXPECT_EQ(full->DisplayName, "Disp alice");
  EXPECT_EQ(full->PrincipalName, "alice@REALM");
  EXPECT_EQ(full->Status, 1);
  EXPECT_EQ(full->OrganizationId, "area-1");
  EXPECT_EQ(full->DataSourceName, "VELK");
  EXPECT_EQ(full->EmployeeId, "emp-alice");
  EXPECT_EQ(full->Email, "alice@x.org");
  EXPECT_EQ(full->Phone, "555");
  EXPECT_EQ(full->LoginConfig, "0110");
  EXPECT_EQ(full->ExpiredTime, "2030-01-02 03:04:05");
  EXPECT_EQ(full->Gender, 2);
  EXPECT_EQ(full->Name, "");

  auto bare = repo_->GetUserById(ctx_, "u2");
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_EQ(bare->UserAccount, "bob");
  EXPECT_EQ(bare->PrincipalName, "");
  EXPECT_EQ(bare->DataSourceName, "");
  EXPECT_EQ(bare->ExpiredTime, "");
  // A NULL gender reads as 0, so callers can't tell it from a stored 0.
  EXPECT_EQ(bare->Gender, 0);
}

TEST_F(TerminalUserRepo, UnknownUsersAre300080ForUserAndState) {
  Bare("u1", "bob");
  // The last id would match every row if it were pasted into the statement; bound as a value it is
  // just another unknown id. The existing row for bob is what would make such a match show up.
  for (const std::string id : {"nobody", "", "u1' OR '1'='1"}) {
    auto user = repo_->GetUserById(ctx_, id);
    ASSERT_FALSE(user) << id;
    EXPECT_TRUE(user.error().Is(entity::UserNotExists)) << user.error().Text();
    // An absent user is an error here, whereas a user whose expiry is NULL yields a state without
    // a time.
    auto state = repo_->GetUserState(ctx_, id);
    ASSERT_FALSE(state) << id;
    EXPECT_TRUE(state.error().Is(entity::UserNotExists)) << state.error().Text();
  }
}

TEST_F(TerminalUserRepo, BatchGetSkipsUnknownIdsAndReadsNothingForAnEmptyList) {
  Full("u1", "alice");
  Bare("u2", "bob");
  Bare("u3", "carol");
  // Unknown ids are dropped silently, so the result can be shorter than the list and can't be
  // paired with it by position; BatchMatchUserById is the call that keeps places.
  auto some = repo_->BatchGetUserById(ctx_, {"u3", "missing", "u1", "u1"});
  ASSERT_TRUE(some) << some.error().Text();
  std::vector<std::string> ids;
  for (const auto& u : *some) ids.push_back(u.Id);
  // No row order is promised, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u3"})) << "an id given twice yields its row once";

  // Unlike GetUserById, finding nobody is a success with an empty list.
  auto none = repo_->BatchGetUserById(ctx_, {"x", "y"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto empty = repo_->BatchGetUserById(ctx_, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty()) << "an empty list must not read every user";
}

// Each listed id answers for the user the table finds for it, as its collation compares: case,
// accents and trailing blanks aside, in any number of ids.
TEST_F(TerminalUserRepo, BatchMatchAnswersEachListedIdWithTheUserTheTableFindsForIt) {
  Full("u1", "alice");
  Bare("Ab", "bob");
  // "ú1" and "U1 " both find u1, since accent, case and trailing blank are ignored, and "ÅB" finds
  // Ab. A leading blank does count, so " u1" finds nobody.
  std::vector<std::string> ids = {"ú1", "U1 ", "u1", "ÅB", "ghost", "", " u1", "u1' OR '1'='1"};
  // Expected ids by position, with an empty string for no match. They use the table's spelling:
  // asking for "ÅB" answers with Ab.
  const std::vector<std::string> want = {"u1", "u1", "u1", "Ab", "", "", "", ""};
  // Past one statement's worth of ids, the places still line up.
  for (int i = 0; i < 700; ++i) ids.push_back(i % 2 ? "AB" : "none-" + std::to_string(i));
  auto matched = repo_->BatchMatchUserById(ctx_, ids);
  ASSERT_TRUE(matched) << matched.error().Text();
  ASSERT_EQ(matched->size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    // After the eight listed ids the odd places of the added run hold "AB" and the even ones an
    // unknown name. Index 8 is offset 0 and expects nothing; index 9 is offset 1 and expects Ab.
    const std::string expected = i < want.size() ? want[i] : ((i - want.size()) % 2 ? "Ab" : "");
    // An unmatched place holds no user, so it is tested before it is read.
    EXPECT_EQ((*matched)[i] ? (*matched)[i]->Id : std::string(), expected) << i << ": " << ids[i];
  }
  EXPECT_EQ((*matched)[0]->PrincipalName, "alice@REALM");
  EXPECT_EQ((*matched)[0]->DataSourceName, "VELK");
  auto none = repo_->BatchMatchUserById(ctx_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(TerminalUserRepo, StateRoundTripSetClearAndRepeat) {
  Bare("u1", "bob");
  auto initial = repo_->GetUserState(ctx_, "u1");
  ASSERT_TRUE(initial);
  EXPECT_FALSE(initial->ExpiredTime) << "NULL means never expires";

  entity::UserState s;
  s.ExpiredTime = Time::LocalDate(2031, 5, 6, 7, 8, 9);
  ASSERT_TRUE(repo_->UpdateUserState(ctx_, "u1", s));
  // MariaDB reports no changed row when the new value equals the old one, so the repository can't
  // take a count of zero as a failure.
  ASSERT_TRUE(repo_->UpdateUserState(ctx_, "u1", s)) << "the same expiry again changes no row and still succeeds";
  EXPECT_EQ(Expiry("u1"), "2031-05-06 07:08:09");
  auto read = repo_->GetUserState(ctx_, "u1");
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->ExpiredTime);
  EXPECT_EQ(*read->ExpiredTime, Time::LocalDate(2031, 5, 6, 7, 8, 9));

  ASSERT_TRUE(repo_->DeleteUserState(ctx_, "u1"));
  EXPECT_EQ(Expiry("u1"), std::nullopt);
  // Neither write tells whether the user exists. A caller who needs to know has to ask
  // GetUserState, which answers UserNotExists.
  EXPECT_TRUE(repo_->DeleteUserState(ctx_, "nobody")) << "clearing an unknown user is no failure";
  EXPECT_TRUE(repo_->UpdateUserState(ctx_, "nobody", s)) << "setting an unknown user is no failure";
}

TEST_F(TerminalUserRepo, StateWritesRefuseEmptyIdsAndMissingExpiriesWithoutWriting) {
  Full("u1", "alice");
  entity::UserState timed;
  timed.ExpiredTime = Time::LocalDate(2040, 1, 1, 0, 0, 0);
  struct Case {
    const char* name;
    velk::Status st;
  };
  // All three calls run while the array is built, before any assertion, so the final look at the
  // column covers every one of them.
  Case cases[] = {
      {"update without expiry", repo_->UpdateUserState(ctx_, "u1", entity::UserState{})},
      {"update with empty id", repo_->UpdateUserState(ctx_, "", timed)},
      {"delete with empty id", repo_->DeleteUserState(ctx_, "")},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.st) << c.name;
    EXPECT_TRUE(c.st.error().Is(entity::BadRequestParameter)) << c.name << ": " << c.st.error().Text();
  }
  // The value written by Full is still there: an update without an expiry doesn't act as a clear.
  // Removing an expiry goes through DeleteUserState.
  EXPECT_EQ(Expiry("u1"), "2030-01-02 03:04:05");
}

// The interface has these operations, but this repository answers each with an "unimplemented"
// error whatever the arguments, so empty ones will do.
TEST_F(TerminalUserRepo, LoginTerminalOperationsAreNotProvided) {
  EXPECT_EQ(repo_->AddLoginTerminal(ctx_, {}).error().Text(), "unimplemented");
  EXPECT_EQ(repo_->CountTerminalByFilter(ctx_, {}).error().Text(), "unimplemented");
  EXPECT_EQ(repo_->ListLoginTerminalByFilter(ctx_, {}, {}).error().Text(), "unimplemented");
  EXPECT_EQ(repo_->RemoveLoginTerminal(ctx_, "d", "u").error().Text(), "unimplemented");
}

}  // namespace
