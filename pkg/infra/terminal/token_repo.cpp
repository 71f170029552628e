#include "pkg/infra/terminal/token_repo.h"

#include <boost/json/value.hpp>
#include <chrono>
#include <optional>

#include "framework/cache/cache.h"
#include "framework/cache/write_fence.h"
#include "framework/database/ext_context.h"
#include "framework/database/scan.h"
#include "framework/logger/logger.h"
#include "framework/utils/text.h"
#include "pkg/entity/error_code.h"

namespace velk::infra {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;
using framework::utils::Time;

constexpr std::string_view kNotExistMarker = "default:TerminalExitDomainTokenNotExist";
constexpr auto kMarkerValidity = std::chrono::minutes(10);

std::string CacheKey(const std::string& devsn) { return "terminalExitDomainToken:" + devsn; }
// Filled from the table's rows: removed after Redis comes back from older data, and read again.
const framework::cache::Fills kFills({"terminalExitDomainToken:"});

// A statement that changed no row is only worth a line: the caller's request is still answered.
bool Affected(const db::ExecResult& res) {
  auto n = res.RowsAffected();
  return n && *n >= 1;
}

// Log lines name the device only: the token is a credential.
class TokenRepo final : public repository::TerminalExitDomainTokenRepo {
 public:
  TokenRepo(std::shared_ptr<db::ExtContext> db, std::shared_ptr<framework::cache::Cache> cache)
      : db_(std::move(db)), cache_(std::move(cache)) {}

  Status CreateToken(const Context& ctx, const entity::TerminalExitDomainToken* token) override {
    if (token == nullptr) return Fail("create token dto nil");
    // The not-exist marker is fenced before the row appears: a read that found no row just before
    // cannot put the marker back after this create answered. With Redis out of reach the row is
    // written all the same and the marker's removal is owed.
    auto fence = framework::cache::WriteFence::TakeOrOwe(ctx, cache_, db_, {CacheKey(token->DevSn)});
    auto res =
        db_->ExecContext(ctx, "INSERT INTO terminal_exitdomain_token (devsn, expire_time, token) VALUES (?, ?, ?);",
                         {token->DevSn, token->ExpireTime, token->Token});
    if (!res) return Fail(res.error());
    if (!Affected(*res)) lg::Default().Error("CreateToken " + token->DevSn + " not affected rows", {lg::Caller()});
    lg::Default().Info("create token success, delete not exist result from redis cache...,  redisErr:" +
                       (fence.Failure() ? fence.Failure().Text() : std::string("<nil>")));
    return {};
  }

  Status DeleteToken(const Context& ctx, const std::string& devsn) override {
    auto res = db_->ExecContext(ctx, "DELETE FROM terminal_exitdomain_token WHERE devsn = ?", {devsn});
    if (!res) return Fail(entity::ServerInternalDatabaseOperatorFailed);
    if (!Affected(*res)) lg::Default().Error("DeleteToken " + devsn + " not affected rows", {lg::Caller()});
    return {};
  }

  Result<entity::TerminalExitDomainToken> GetTokenByDevSn(const Context& ctx, const std::string& devsn) override {
    const std::string key = CacheKey(devsn);
    // Anything but the marker (a miss, a cache failure, another value) goes on to the table.
    if (cache_) {
      if (auto cached = cache_->Get(ctx, key); cached && cached->is_string() && cached->as_string() == kNotExistMarker)
        return Fail(entity::ExitDomainTokenNotExist);
    }
    framework::cache::FillTicket ticket;
    if (cache_) ticket = cache_->Ticket(ctx, key);
    std::optional<std::string> token;
    std::optional<Time> expire_time, create_at, update_at;
    std::string row_devsn;
    auto st = db_->QueryRowxContext(ctx,
                                    "SELECT devsn,token,expire_time,create_at,update_at FROM terminal_exitdomain_token "
                                    "WHERE devsn = ?",
                                    {devsn})
                  .Scan({&row_devsn, &token, &expire_time, &create_at, &update_at});
    if (!st) {
      lg::Default().Error("query token of " + framework::utils::Quote(devsn) + " failed: " + st.error().Text(),
                          {lg::Caller()});
      if (!db::IsNotExistsRowError(st.error())) return Fail(st.error());
      if (cache_) {
        auto set = cache_->Fill(ctx, key, ticket, boost::json::value(boost::json::string_view(kNotExistMarker)),
                                {framework::cache::WithCacheValidity(kMarkerValidity)});
        lg::Default().Debug("write token not exist marker to redis cache, redisErr:" +
                            (set ? std::string("<nil>") : set.error().Text()));
      }
      return Fail(entity::ExitDomainTokenNotExist);
    }
    entity::TerminalExitDomainToken out;
    out.DevSn = devsn;
    out.Token = token.value_or("");
    if (expire_time) out.ExpireTime = *expire_time;
    if (create_at) out.CreateTime = *create_at;
    if (update_at) out.UpdateTime = *update_at;
    return out;
  }

  Result<std::vector<entity::TerminalExitDomainToken>> ListTokensByFilter(
      const Context& ctx, const entity::TerminalExitDomainTokenFilter& filter) override {
    // The statement compares with a time; without one there is nothing to ask.
    if (!filter.ExpireTime) return Fail(entity::BadRequestParameter);
    const Time at = *filter.ExpireTime;
    // The text is compared by the database as a local date-time (MariaDB drops a zone offset
    // written in it), and the rows are written in local time: write it in the local zone.
    const std::string at_text = at.Local().FormatRFC3339Nano();
    auto rows =
        db_->QueryContext(ctx, "SELECT devsn, token FROM terminal_exitdomain_token WHERE expire_time < ?", {at_text});
    if (!rows) {
      lg::Default().Error(
          "query terminal_exitdomain_token failed: " + rows.error().Text() + ", expire_time: " + at_text,
          {lg::Caller()});
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    std::vector<entity::TerminalExitDomainToken> out;
    while (rows->Next()) {
      std::optional<std::string> devsn, token;
      if (auto st = rows->Scan({&devsn, &token}); !st) {
        lg::Default().Error("iterate existed token,devsn failed: " + st.error().Text(), {lg::Caller()});
        return Fail(entity::ServerInternalDatabaseOperatorFailed);
      }
      if (!devsn || !token) continue;
      entity::TerminalExitDomainToken t;
      t.DevSn = std::move(*devsn);
      t.Token = std::move(*token);
      t.ExpireTime = at;
      out.push_back(std::move(t));
    }
    if (Error e = rows->Err()) {
      lg::Default().Error("iterate existed token,devsn failed: " + e.Text(), {lg::Caller()});
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    return out;
  }

  Result<entity::TerminalExitDomainToken> UpdateToken(const Context& ctx,
                                                      const entity::TerminalExitDomainToken* token) override {
    if (token == nullptr) return Fail(entity::ServerInternalError);
    auto res = db_->ExecContext(ctx, "UPDATE terminal_exitdomain_token SET expire_time = ?, token = ? WHERE devsn=?",
                                {token->ExpireTime, token->Token, token->DevSn});
    if (!res) return Fail(entity::ServerInternalDatabaseOperatorFailed);
    if (!Affected(*res)) lg::Default().Error("UpdateToken " + token->DevSn + " not affected rows", {lg::Caller()});
    entity::TerminalExitDomainToken out;
    out.DevSn = token->DevSn;
    out.Token = token->Token;
    out.ExpireTime = token->ExpireTime;
    return out;
  }

 private:
  std::shared_ptr<db::ExtContext> db_;
  std::shared_ptr<framework::cache::Cache> cache_;
};

}  // namespace

std::shared_ptr<repository::TerminalExitDomainTokenRepo> NewTokenRepo(
    std::shared_ptr<framework::database::ExtContext> db, std::shared_ptr<framework::cache::Cache> cache) {
  return std::make_shared<TokenRepo>(std::move(db), std::move(cache));
}

}  // namespace velk::infra
