#pragma once
// The SQL database handle over MariaDB Connector/C: a pool of connections with the configured
// limits, prepared statements with positional binding, and transactions pinned to one
// connection.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/database/config.h"
#include "framework/database/ext_context.h"

namespace velk::framework::database {

namespace detail {
class Pool;
struct Holder;
}  // namespace detail

// "DM driver is not available in this build": the connect failure of driver "dm".
const Error& ErrDmDriverNotAvailable();

struct PoolStats {
  uint64_t MaxOpenConnections = 0;
  uint64_t OpenConnections = 0;
  uint64_t InUse = 0;
  uint64_t Idle = 0;
  uint64_t WaitCount = 0;
};

class Tx;

class DB final : public ExtContext {
 public:
  ~DB() override;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // A copy of the settings the handle was made from.
  velk::framework::database::Config Config() const;
  PoolStats Stats() const;
  // Begins a transaction on one connection of the pool; the caller commits or rolls back
  // (dropping an open transaction rolls it back).
  Result<std::unique_ptr<Tx>> Begin();

  Result<NamedQuery> BindNamed(std::string_view query, const NamedArgs& args) const override;
  std::string DriverName() const override;
  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Result<Rows> QueryContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Row QueryRowxContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Result<Rows> QueryxContext(const Context& ctx, std::string_view query, Args args = {}) override;
  std::string Rebind(std::string_view query) const override;

 private:
  friend Result<std::shared_ptr<DB>> NewDatabase(std::optional<velk::framework::database::Config> cfg);
  explicit DB(std::shared_ptr<detail::Pool> pool);
  std::shared_ptr<detail::Pool> pool_;
};

// Statements on the one connection held out of the pool by a transaction.
class HeldConnection : public ExtContext {
 public:
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

  Result<NamedQuery> BindNamed(std::string_view query, const NamedArgs& args) const override;
  std::string DriverName() const override;
  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Result<Rows> QueryContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Row QueryRowxContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Result<Rows> QueryxContext(const Context& ctx, std::string_view query, Args args = {}) override;
  std::string Rebind(std::string_view query) const override;

 protected:
  HeldConnection(std::string driver, std::shared_ptr<detail::Holder> holder);
  // Why no statement may run now; no error when one may.
  virtual Status Usable() const = 0;

  std::string driver_;
  std::shared_ptr<detail::Holder> holder_;
};

// A transaction: every statement runs on the one connection it holds.
class Tx final : public HeldConnection {
 public:
  ~Tx() override;

  Status Commit();
  Status Rollback();
  void OnSettled(std::function<void()> fn) override;

 private:
  friend class DB;
  Tx(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Holder> holder);
  Status Usable() const override;
  Status End(bool commit);

  std::shared_ptr<detail::Pool> pool_;
  std::vector<std::function<void()>> settled_;
};

// Opens the pool and pings the server within Config::Timeout; no settings means DefaultConfig.
// A failure is logged ("connect to database failed") and returned as
// "connect to <driver> database <host>:<port> failed: <cause>".
Result<std::shared_ptr<DB>> NewDatabase(std::optional<Config> cfg = std::nullopt);

}  // namespace velk::framework::database
