#pragma once
// Row-lock waits that run out within a test: the database's own limit (innodb_lock_wait_timeout,
// 50 s) is a global setting of the shared server, so only the sessions a relay carries get a
// shorter one.
#include <string>

#include "tests/support/mysql/tcp_relay.h"

namespace velk::test::mysql {

// Every connection opened through `relay` from now on waits `seconds` at most for a row lock: the
// first statement with which a new connection asks the server which instance it is becomes that
// setting, and the connection asks in its other way.
inline void ShortLockWaits(TcpRelay& relay, int seconds) {
  const std::string asked =
      "SELECT CONCAT_WS(':', @@hostname, @@port, @@server_id), UNIX_TIMESTAMP() - VARIABLE_VALUE "
      "FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'UPTIME'";
  std::string set = "SET SESSION innodb_lock_wait_timeout = " + std::to_string(seconds);
  set.resize(asked.size(), ' ');
  relay.Rewrite(asked, set);
}

}  // namespace velk::test::mysql
