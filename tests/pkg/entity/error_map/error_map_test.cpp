/*
 * Checks how a remote service's main code and sub-code become one local error code through
 * per-service tables. The first test sends hand-picked pairs through TranslateRemoteError, and the
 * second pins the number of entries per table, so an added or dropped entry shows up even where no
 * pair covers it. Both label a failure with the case name, since the loops share one source line.
 */
#include "pkg/entity/error_map.h"

#include <gtest/gtest.h>

namespace en = velk::entity;

// A nonzero sub-code is looked up by itself: main 7 with sub 32 gives 300000 in the terminal
// table, although main 7 with sub 0 gives 300001. Sub 0 goes by the main code instead, and a miss
// on either path ends at 300000.
TEST(ErrMap, TranslatesBySubCodeAloneElseByMainCode) {
  struct Case {
    const char* name;
    const en::ErrMap& table;
    int main, sub;
    int64_t want;
  } cases[] = {
      {"terminal group exists", en::TerminalErrMap(), 6, 11, 300042},
      {"terminal exists", en::TerminalErrMap(), 0, 5, 300038},
      {"terminal sub-code without entry", en::TerminalErrMap(), 7, 32, 300000},
      {"terminal object id (not registered)", en::TerminalErrMap(), 1, 39, 300054},
      {"terminal-user sub-code", en::TerminalUserErrMap(), 7, 1, 300000},
      {"sub 0, bad request", en::TerminalErrMap(), 1, 0, 300016},
      {"sub 0, database", en::TerminalErrMap(), 7, 0, 300001},
      {"sub 0, succeed has no entry", en::TerminalErrMap(), 0, 0, 300000},
      {"sub 0, undeclared main code", en::TerminalErrMap(), 105, 0, 300000},
      {"kerberos expired principal", en::Krb5ErrMap(), 2, 40, 300000},
      {"kerberos command", en::Krb5ErrMap(), 2, 12, 300137},
      {"kerberos busy", en::Krb5ErrMap(), 2, 35, 300137},
      {"kerberos palindrome", en::Krb5ErrMap(), 1, 38, 300147},
      {"organization child", en::OrganizationErrMap(), 1, 3, 300065},
      {"organization has users", en::OrganizationErrMap(), 1, 17, 300079},
      {"organization without entry", en::OrganizationErrMap(), 1, 5, 300000},
      {"resource code exists", en::AuthorizationErrMap(), 1, 29, 300085},
      {"resource code duplicated", en::AuthorizationErrMap(), 1, 33, 300085},
      {"resource not found", en::AuthorizationErrMap(), 6, 30, 300084},
      {"resource authentication", en::AuthorizationErrMap(), 8, 35, 300124},
      {"authorization without entry", en::AuthorizationErrMap(), 1, 34, 300000},
      {"identity server device", en::QuillServerErrMap(), 6, 2, 300037},
      {"identity server sub 0 goes by main code", en::QuillServerErrMap(), 7, 0, 300001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(en::TranslateRemoteError(c.table, c.main, c.sub).Code(), c.want) << c.name;
  }
}

// The sizes must be changed together with the tables. The terminal user table is empty on purpose
// here, which is why its sub-code 1 fell through to 300000 in the test above.
TEST(ErrMap, TablesHoldEveryEntry) {
  struct Case {
    const char* name;
    const en::ErrMap& table;
    size_t size;
  } cases[] = {
      {"common", en::CommonErrMap(), 11},          {"terminal", en::TerminalErrMap(), 32},
      {"organization", en::OrganizationErrMap(), 9}, {"terminal user", en::TerminalUserErrMap(), 0},
      {"authorization", en::AuthorizationErrMap(), 34}, {"identity server", en::QuillServerErrMap(), 3},
      {"kerberos", en::Krb5ErrMap(), 39},
  };
  for (const auto& c : cases) EXPECT_EQ(c.table.size(), c.size) << c.name;
  // Organization sub-code n maps to 300062 + n.
  for (const auto& [sub, code] : en::OrganizationErrMap()) EXPECT_EQ(code.Code(), 300062 + sub);
}
