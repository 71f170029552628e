// The server in a process of its own, for tests that limit what a process may have (threads):
//   framework_httpserver_child <time limit ms> <slow ms> [<thread limit> <uid>]
// Serves GET /cheap and GET /slow (which takes <slow ms>) on a loopback port with two loops,
// writes the port on standard output, logs to standard error, and stops once standard input ends.
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"

int main(int argc, char** argv) {
  namespace hs = velk::framework::httpserver;
  namespace lg = velk::framework::logger;
  if (argc != 3 && argc != 5) return 2;
  if (argc == 5) {
    // The thread limit binds only a user other than root, and it counts that user's threads: run
    // as a user of our own from here on. Dropped only now, once loaded, so that the program and its
    // libraries may lie where that user may not go (a build tree under a 0700 directory).
    const auto threads = static_cast<rlim_t>(std::atoi(argv[3]));
    const auto uid = static_cast<uid_t>(std::atoi(argv[4]));
    struct rlimit rl {threads, threads};
    if (::setrlimit(RLIMIT_NPROC, &rl) != 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      return 126;
  }
  hs::ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.IoThreads = 2;
  cfg.Timeout = std::chrono::milliseconds(std::atoi(argv[1]));
  const auto slow = std::chrono::milliseconds(std::atoi(argv[2]));
  hs::Server server(cfg, lg::Logger(lg::StderrSink(), lg::Level::Info));
  auto st = server.AddRoutes({{"GET", "/slow",
                               [slow](const hs::Request&, hs::Response& w) {
                                 std::this_thread::sleep_for(slow);
                                 w.body = "slow";
                               }},
                              {"GET", "/cheap", [](const hs::Request&, hs::Response& w) { w.body = "cheap"; }}});
  if (!st || !server.Start()) return 1;
  std::printf("%u\n", static_cast<unsigned>(server.Port()));
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  server.Stop();
  return 0;
}
