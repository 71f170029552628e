/*
 * Supports the row-scanning templates and their callers with a test for the no-rows condition, a
 * check that a write touched a row, and type names for error texts.
 */
#include "framework/database/scan.h"

#include <cxxabi.h>

#include <cstdlib>

namespace velk::framework::database {

const Error& ErrSqlExecuteButNoRowsAffected() {
  static const Error e = Error::New("sql execute but no rows affected");
  return e;
}

bool IsNotExistsRowError(const Error& e) { return e && e.Is(ErrNoRows()); }

Status VerifySqlExecuteResultAffected(const ExecResult& result) {
  auto n = result.RowsAffected();
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(ErrSqlExecuteButNoRowsAffected());
  return {};
}

namespace detail {
std::string TypeName(const std::type_info& t) {
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  if (status != 0 || name == nullptr) return t.name();
  std::string out(name);
  // __cxa_demangle allocates its result with malloc, so it is released with free once copied.
  std::free(name);
  return out;
}
}  // namespace detail

}  // namespace velk::framework::database
