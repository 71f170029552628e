#pragma once
// The Redis servers the tests run against (started by scripts/services.sh), a key prefix of this
// test process, and private throw-away servers for tests that need to stop one.
//
// Environment (defaults match scripts/services.sh and scripts/services-extra.sh):
//   VELK_TEST_REDIS_HOST / VELK_TEST_REDIS_PORT   the single node (127.0.0.1:26379)
//   VELK_TEST_REDIS_SENTINEL_PORT                 the sentinel (26382)
//   VELK_TEST_REDIS_PAIR_PORTS                    the sentinel's master-replica pair ("26380,26381")
//   VELK_TEST_REDIS_CLUSTER_PORTS                 the three cluster masters ("26390,26391,26392")
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "framework/errors/error.h"
#include "framework/redis/config.h"

namespace velk::testsupport::redis {

std::string Host();
int Port();
std::string Addr();  // host:port of the single node

std::string SentinelAddr();
std::string SentinelMasterName();
std::string SentinelPassword();
std::vector<std::string> PairAddrs();
std::string PairUser();
std::string PairPassword();
std::vector<std::string> ClusterAddrs();

// "velktest:<binary>:<pid>:". Keys holding it (anywhere, so also "TessalyLocker:" + it) are
// deleted from the single node and the cluster when the test program ends.
const std::string& KeyPrefix();
// KeyPrefix() + name.
std::string Key(const std::string& name);

// Settings for each topology (small pools, short time-outs).
framework::redis::Config SingleConfig();
framework::redis::Config SentinelConfig();
framework::redis::Config ClusterConfig();

// A loopback port reserved for this process (tests/support/net/ports.h): nobody listens on it, and
// no other test takes it while the process lives, so a server may be started, stopped and started
// again on it.
int FreePort();
// A socket listening on a free loopback port (the caller closes it); the port goes to `port`.
int ListenOnLoopback(int& port);

// The error of a result, or no error when it holds a value (reading error() of a value is
// undefined).
template <class T>
Error ErrorOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

// Polls `cond` every 20 ms until it holds or `limit` has passed; the last answer.
bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// A redis-server of this test alone, on its own port, without persistence. Stopped (by its own
// pid) when the object ends.
class PrivateServer {
 public:
  explicit PrivateServer(int port);
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // Starts the server and waits until it answers; false when it did not. After Kill or Stop it
  // starts again on the same port with the data it last saved in its directory (SAVE), none
  // without. `args` follow the server's own (e.g. {"--save", "3600 1"}, {"--key-load-delay",
  // "100"}); unless `until_loaded`, an answer that says it is still loading counts as started.
  bool Start(const std::vector<std::string>& args = {}, bool until_loaded = true);
  void Stop();
  // SIGSTOP and SIGCONT: the port keeps accepting connections, nothing is answered meanwhile.
  void Pause();
  void Resume();
  // SIGKILL, waited for.
  void Kill();
  int port() const { return port_; }
  std::string Addr() const;
  // The server's own directory: its saved data, its log.
  const std::string& Dir() const { return dir_; }

 private:
  int port_;
  pid_t pid_ = -1;
  bool paused_ = false;
  std::string dir_;
};

}  // namespace velk::testsupport::redis
