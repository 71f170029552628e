#pragma once
// The lazy Redis connector: one per process, shared by the cache, the lock factory and the
// heartbeat regulator. Creating it touches no network; the client is built on first use
// (through the single flight "redis-connector", key "build-client"), health-checked, and shared
// through the registry with every connector of the same server, database and credentials.
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/redis/client.h"
#include "framework/redis/config.h"
#include "framework/singleflight/singleflight.h"

namespace velk::framework::redis {

// Work to run with the client.
using Executor = std::function<Status(Client&)>;

// No connector option is defined yet.
struct ConnectorOptions {};
using ConnectorOption = std::function<void(ConnectorOptions&)>;

class Connector {
 public:
  virtual ~Connector() = default;
  // The first call closes the built client (if any) and marks the connector closed; later
  // calls do nothing.
  virtual Status Close() = 0;
  // ErrRedisConnectorIsClosed() once closed; else the client's build error unchanged, or what
  // the executor returns.
  virtual Status Do(const Context& ctx, const Executor& exec, std::initializer_list<ConnectorOption> opts = {}) = 0;
  // The built client, building it first when there is none. A failed build is
  // "redis server unreachable: build redis client failed: <cause>" with ErrRedisServerUnreachable()
  // and the cause both in the chain, and leaves nothing behind, so the next call builds again.
  virtual Result<std::shared_ptr<Client>> GetClient(const Context& ctx,
                                                    std::initializer_list<ConnectorOption> opts = {}) = 0;
};

// No settings means DefaultConfig().
std::shared_ptr<Connector> NewConnector(std::optional<Config> cfg, std::shared_ptr<singleflight::Factory> sf);

// The registry's client for the settings, or a new one: pinged under a deadline of Timeout
// (unless DisablePingOnConnect), given its idle connections, and stored in the registry.
Result<std::shared_ptr<Client>> NewRedisClient(std::optional<Config> cfg = std::nullopt);

// PING; a failure is "ping redis server <Host> failed: <cause>".
Status CheckRedisCacheHealth(const Context& ctx, Client& client);

}  // namespace velk::framework::redis
