#pragma once
// The executor every repository holds: implemented by the connection pool and by an open
// transaction, so a repository handed a transaction runs its statements inside it.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "framework/context/context.h"
#include "framework/database/rows.h"
#include "framework/database/value.h"

namespace velk::framework::database {

using NamedArgs = std::map<std::string, Value, std::less<>>;

struct NamedQuery {
  std::string query;
  Args args;
};

class ExtContext {
 public:
  virtual ~ExtContext() = default;

  // Rewrites ":name" parameters to "?" and lists their values in order ("::" is a literal colon).
  virtual Result<NamedQuery> BindNamed(std::string_view query, const NamedArgs& args) const = 0;
  virtual std::string DriverName() const = 0;
  // Every value is bound to a "?" placeholder of a prepared statement, in order.
  virtual Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, Args args = {}) = 0;
  virtual Result<Rows> QueryContext(const Context& ctx, std::string_view query, Args args = {}) = 0;
  virtual Row QueryRowxContext(const Context& ctx, std::string_view query, Args args = {}) = 0;
  // The same cursor as QueryContext; it also reads rows by column name and as value lists.
  virtual Result<Rows> QueryxContext(const Context& ctx, std::string_view query, Args args = {}) = 0;
  // Both supported drivers use "?" placeholders, so the text comes back unchanged.
  virtual std::string Rebind(std::string_view query) const = 0;
  // Whether its statements run in one transaction, where a loop of them has no reason to go on
  // past one that failed: the transaction is rolled back, or may have ended already.
  virtual bool InTransaction() const { return false; }
  // Runs `fn` once the statements run so far are final: at once outside a transaction, after the
  // commit or the rollback inside one (work that must follow the change, such as lifting a cache
  // fence).
  virtual void OnSettled(std::function<void()> fn) { fn(); }
};

// The ":name" rewriting shared by every implementation.
Result<NamedQuery> CompileNamed(std::string_view query, const NamedArgs& args);

}  // namespace velk::framework::database
