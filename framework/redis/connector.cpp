/*
 * Hands out a shared client for a set of connection settings, building it when first needed. A
 * connector's Do gets its client from GetClient, which returns the stored one or runs
 * NewRedisClient inside a single flight. That function looks in the registry first; a new client
 * is registered only after its ping succeeds, unless the ping is disabled. The connector's
 * changing state is two atomics, so it needs no mutex.
 */
#include "framework/redis/connector.h"

#include <atomic>

#include <fmt/format.h>

#include "framework/logger/logger.h"
#include "framework/redis/errors.h"
#include "framework/redis/registry.h"

namespace velk::framework::redis {

namespace lg = framework::logger;

Status CheckRedisCacheHealth(const Context& ctx, Client& client) {
  if (auto st = client.Ping(ctx); !st)
    return Fail(Error::Wrap(fmt::format("ping redis server {} failed", client.Config().Host), st.error()));
  return {};
}

Result<std::shared_ptr<Client>> NewRedisClient(std::optional<Config> given) {
  const Config cfg = given.value_or(DefaultConfig());
  // The key covers only user, password, host and database: settings that differ just in PoolSize,
  // say 5 and 10, share whichever client was stored first.
  const std::string key = cfg.dsn();
  // The pointer form of any_cast gives null for another type instead of throwing, and a new client
  // is then built.
  if (auto [conn, found] = GetConnFromPool(key); found)
    if (auto* shared = std::any_cast<std::shared_ptr<Client>>(&conn)) return *shared;

  auto client = Client::New(cfg);
  if (!cfg.DisablePingOnConnect) {
    // One deadline spans the ping and Warm: of 5 s, a ping of 1 s leaves 4 s. DisablePingOnConnect
    // skips both.
    Context ctx = Context().WithTimeout(cfg.Timeout);
    if (auto st = CheckRedisCacheHealth(ctx, *client); !st) {
      lg::Default().Error("ping to the redis server failed",
                          {lg::String("hosts", cfg.Host), lg::Err(st.error()), lg::Bool("forceCluster", cfg.ForceCluster),
                           lg::Caller()});
      // Dropping the client closes its connections; it never reached the registry.
      return Fail(Error::Wrap("ping of connection failed", st.error()));
    }
    client->Warm(ctx);
  }
  // Commands are not traced and carry no metrics beyond the pools' own counters (Stats), so
  // TraceEnable and MetricsEnable have nothing to install.
  StoreConnToPool(key, client);
  return client;
}

namespace {

class RedisConnector final : public Connector {
 public:
  RedisConnector(Config cfg, std::shared_ptr<singleflight::SingleFlight> sf) : cfg_(std::move(cfg)), sf_(std::move(sf)) {}

  Status Close() override {
    // The exchange lets a single caller through, even when several close at once.
    if (closed_.exchange(true)) return {};
    auto client = client_.exchange(nullptr);
    if (client) return client->Close();
    return {};
  }

  Status Do(const Context& ctx, const Executor& exec, std::initializer_list<ConnectorOption> opts) override {
    if (closed_) return Fail(ErrRedisConnectorIsClosed());
    // This shared pointer keeps the client object alive while `exec` runs, even if Close empties
    // client_ meanwhile.
    auto client = GetClient(ctx, opts);
    if (!client) return Fail(client.error());
    return exec(**client);
  }

  Result<std::shared_ptr<Client>> GetClient(const Context& ctx, std::initializer_list<ConnectorOption> opts) override {
    ConnectorOptions o;
    for (const auto& opt : opts)
      if (opt) opt(o);
    if (auto built = client_.load()) return built;
    auto res = sf_->Do(
        "build-client",
        [&]() -> singleflight::Outcome {
          // The ping in here is bounded by cfg_.Timeout, not by the caller's `ctx`.
          auto client = NewRedisClient(cfg_);
          if (!client) {
            const Error& unreachable = ErrRedisServerUnreachable();
            return {std::any(), Error::WithCauses(unreachable.Text() + ": build redis client failed: " + client.error().Text(),
                                                  {unreachable, client.error()})};
          }
          lg::Default().Log(ctx, lg::Level::Info, "the connector create redis client succeed");
          // Stored inside the flight, so callers that come after it find the client without
          // another build.
          client_.store(*client);
          return {*client, Error()};
        },
        {singleflight::WithContext(ctx)});
    if (res.IsError()) return Fail(res.Error());
    if (const auto* client = std::any_cast<std::shared_ptr<Client>>(&res.Value())) return *client;
    return Fail("redis connector: the build gave no client");
  }

 private:
  const Config cfg_;
  const std::shared_ptr<singleflight::SingleFlight> sf_;
  std::atomic<std::shared_ptr<Client>> client_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::shared_ptr<Connector> NewConnector(std::optional<Config> cfg, std::shared_ptr<singleflight::Factory> sf) {
  if (!sf) sf = singleflight::NewSingleFlightFactory();
  return std::make_shared<RedisConnector>(cfg.value_or(DefaultConfig()), sf->Create("redis-connector"));
}

}  // namespace velk::framework::redis
