// The exit-domain token operations of the terminal management service over a repository double:
// expiry against the service's clock, the batch deletion's stop at the first failure, and no
// token text in any line.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/record/log.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/terminal/terminal_exit_domain_token_repository.h"
#include "pkg/service/terminal/terminal_management_service_impl.h"
#include "tests/support/redis/log_capture.h"

namespace {

namespace entity = velk::entity;
using entity::TerminalExitDomainToken;
using velk::Context;
using velk::Error;
using velk::Result;
using velk::Status;
using velk::framework::utils::Time;
using namespace std::chrono_literals;

// The text given to the tokens built by the fixture's Token(), so a single search for it shows
// whether a log line or a record's JSON form leaks one.
constexpr const char* kSecret = "exit-token-never-logged";

// Reads the numeric code from an error that holds an entity::ErrorCode. Another kind of error
// gives -1, so the comparison in the test fails cleanly instead of dereferencing null.
int64_t CodeOf(const Error& e) {
  const auto* c = e.As<entity::ErrorCode>();
  return c ? c->Code() : -1;
}

// Tokens in memory; a devsn in `refuse` fails every operation on it with 300001.
class MemoryTokens final : public velk::repository::TerminalExitDomainTokenRepo {
 public:
  Status CreateToken(const Context&, const TerminalExitDomainToken* t) override {
    // Refusing before the store leaves `tokens` unchanged by a failed create.
    if (refuse.count(t->DevSn)) return velk::Fail(entity::ServerInternalDatabaseOperatorFailed);
    // Assignment by devsn replaces an earlier token of the same device, which lets a test create
    // "dev" repeatedly.
    tokens[t->DevSn] = *t;
    return {};
  }
  Status DeleteToken(const Context&, const std::string& devsn) override {
    // Recorded before the refusal check, so `deleted` holds attempts in call order, failed ones
    // included.
    deleted.push_back(devsn);
    if (refuse.count(devsn)) return velk::Fail(entity::ServerInternalDatabaseOperatorFailed);
    // Erasing an absent devsn does nothing, so deleting an unknown device still succeeds.
    tokens.erase(devsn);
    return {};
  }
  // Finds a token whatever its ExpireTime, so an expiry refusal seen through the service is the
  // service's own decision.
  Result<TerminalExitDomainToken> GetTokenByDevSn(const Context&, const std::string& devsn) override {
    auto it = tokens.find(devsn);
    if (it == tokens.end()) return velk::Fail(entity::ExitDomainTokenNotExist);
    return it->second;
  }
  Result<std::vector<TerminalExitDomainToken>> ListTokensByFilter(
      const Context&, const entity::TerminalExitDomainTokenFilter& f) override {
    std::vector<TerminalExitDomainToken> out;
    // A token matches when the filter has an ExpireTime and the token expires strictly before it;
    // without that bound the result is empty. Iterating the map gives the matches in devsn order.
    for (const auto& [k, t] : tokens)
      if (f.ExpireTime && t.ExpireTime < *f.ExpireTime) out.push_back(t);
    return out;
  }
  Result<TerminalExitDomainToken> UpdateToken(const Context&, const TerminalExitDomainToken* t) override {
    if (refuse.count(t->DevSn)) return velk::Fail(entity::ServerInternalDatabaseOperatorFailed);
    // Copies three fields into a fresh record and leaves the others at their defaults. CreateTime
    // is therefore zero in the answer, which lets a test tell this record from the one the caller
    // passed. The stored token is not changed.
    TerminalExitDomainToken copy;
    copy.DevSn = t->DevSn;
    copy.Token = t->Token;
    copy.ExpireTime = t->ExpireTime;
    return copy;
  }

  std::map<std::string, TerminalExitDomainToken> tokens;
  // Filled by a test after the tokens it needs exist, because CreateToken checks it too.
  std::set<std::string> refuse;
  std::vector<std::string> deleted;
};

// Builds a new repository and service for each test, with the service's clock held at now_, so
// expiry can be tested on its exact boundary.
class ExitDomainTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = std::make_shared<MemoryTokens>();
    velk::service::TerminalManagementServiceDeps deps;
    deps.TokenRepo = repo_;
    // Reads now_ through the fixture on each call rather than keeping a copy. now_ is declared
    // before service_, so it is still there while the service is being destroyed.
    deps.Now = [this] { return now_; };
    service_ = velk::service::NewTerminalManagementService(std::move(deps));
  }
  TerminalExitDomainToken Token(const std::string& devsn, Time expire) {
    TerminalExitDomainToken t;
    t.DevSn = devsn;
    t.Token = kSecret;
    t.ExpireTime = expire;
    return t;
  }

  Time now_ = Time::FromUnix(1800000000, 500);
  // Shared with the service, so a test can set refusals and inspect the stored tokens behind its
  // back.
  std::shared_ptr<MemoryTokens> repo_;
  std::shared_ptr<velk::service::TerminalManagementServiceImpl> service_;
  Context ctx_;
};

TEST_F(ExitDomainTokens, ALookupRefusesOnlyATokenThatExpiredBeforeNow) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds offset;
    bool returned;
  };
  // The cases share the device "dev", each create replacing the token before it. With the clock at
  // now_, an expiry of now_ - 1ns is refused, while now_ itself is still accepted: the comparison
  // is strict.
  for (const Case& c : {Case{"expired a nanosecond ago", -1ns, false}, Case{"expiring exactly now", 0ns, true},
                        Case{"expiring later", 1h, true}}) {
    ASSERT_TRUE(service_->CreateToken(ctx_, Token("dev", now_.Add(c.offset))));
    auto got = service_->GetTokenByDevSn(ctx_, "dev");
    EXPECT_EQ(got.has_value(), c.returned) << c.name;
    if (!got) {
      // The repository did find this token, and its own not-found code is 300064, so 300000 marks
      // the service's expiry check.
      EXPECT_EQ(CodeOf(got.error()), 300000) << c.name;
    } else {
      EXPECT_EQ(got->Token, kSecret) << c.name;
    }
  }
  auto missing = service_->GetTokenByDevSn(ctx_, "nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), 300064) << "the repository's code, unchanged";
}

TEST_F(ExitDomainTokens, BatchDeleteStopsAtTheFirstFailureAndKeepsEarlierDeletions) {
  for (const char* d : {"a", "b", "c"}) ASSERT_TRUE(service_->CreateToken(ctx_, Token(d, now_)));
  // Set only after the three creates, since the repository would otherwise refuse to create "b".
  repo_->refuse.insert("b");
  auto st = service_->BatchDeleteToken(ctx_, {"a", "b", "c"});
  ASSERT_FALSE(st);
  EXPECT_EQ(CodeOf(st.error()), 300001);
  // The attempt on "b" is recorded although it failed, and "c" was never tried. The two checks
  // below confirm it: "a" stays deleted with no rollback, and "c" is still stored.
  EXPECT_EQ(repo_->deleted, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(repo_->tokens.count("a"), 0u);
  EXPECT_EQ(repo_->tokens.count("c"), 1u);
}

TEST_F(ExitDomainTokens, CreateAnswersTheGivenTokenAndUpdateTheRepositorysRecord) {
  auto t = Token("dev", now_);
  // Token() does not set CreateTime, so it is set here to make the two answers differ: create
  // returns now_, update returns zero.
  t.CreateTime = now_;
  auto created = service_->CreateToken(ctx_, t);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->CreateTime, now_) << "the given token itself";
  auto updated = service_->UpdateToken(ctx_, t);
  ASSERT_TRUE(updated);
  EXPECT_TRUE(updated->CreateTime.IsZero()) << "the repository's copy";
  entity::TerminalExitDomainTokenFilter f;
  // The stored token expires at now_ and the filter compares strictly, so a bound of now_ would
  // find nothing. One second later takes it in.
  f.ExpireTime = now_.Add(1s);
  auto list = service_->ListTokensByFilter(ctx_, f);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

TEST_F(ExitDomainTokens, NoLineCarriesTheTokenTextOnAnyPath) {
  // Started before the first call so that it covers the successful paths as well as the failing
  // ones.
  velk::testsupport::redis::LogCapture logs;
  ASSERT_TRUE(service_->CreateToken(ctx_, Token("ok", now_.Add(1h))));
  ASSERT_TRUE(service_->GetTokenByDevSn(ctx_, "ok"));
  ASSERT_TRUE(service_->UpdateToken(ctx_, Token("ok", now_.Add(2h))));
  // Creating a token that has already expired succeeds, which is what lets the next lookup take
  // the expiry path.
  ASSERT_TRUE(service_->CreateToken(ctx_, Token("old", now_.Add(-1h))));
  EXPECT_FALSE(service_->GetTokenByDevSn(ctx_, "old"));
  repo_->refuse.insert("bad");
  EXPECT_FALSE(service_->CreateToken(ctx_, Token("bad", now_)));
  EXPECT_FALSE(service_->UpdateToken(ctx_, Token("bad", now_)));
  // "ok" is deleted and then "bad" fails. This one failure accounts for both the DeleteToken line
  // and the BatchDeleteToken line counted below.
  EXPECT_FALSE(service_->BatchDeleteToken(ctx_, {"ok", "bad"}));

  EXPECT_EQ(logs.Count(kSecret), 0u);
  EXPECT_EQ(logs.Count("invoke tokenRepo.CreateToken failed,err:"), 1u);
  EXPECT_EQ(logs.Count("invoke tokenRepo.UpdateToken failed,err:"), 1u);
  EXPECT_EQ(logs.Count("invoke tokenRepo.DeleteToken failed,err:"), 1u);
  EXPECT_EQ(logs.Count("invoke tokenRepo.BatchDeleteToken failed,err:"), 1u);
  // The lines name the device instead.
  EXPECT_GE(logs.Count("\"devsn\":\"bad\""), 2u);
}

TEST_F(ExitDomainTokens, TheRecordsLogFormMasksTheToken) {
  // Formats the record directly, without the service, so the masking is shown to belong to the
  // record's own log form.
  auto text = velk::framework::record::ToLogJson(Token("dev", now_));
  EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  EXPECT_NE(text.find("\"devsn\":\"dev\""), std::string::npos) << text;
}

}  // namespace
