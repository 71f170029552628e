#pragma once
// What the wrk benches that set a route beside the same work done directly share: the process
// set-up, the server settings, one request on loopback, and the minimal responder that makes the
// direct call per request.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/httpserver/server.h"

namespace velk::bench {

std::string Env(const char* name, const char* fallback = "");
[[noreturn]] void Die(const std::string& what);

// Termination signals blocked (WaitForStop takes them), message catalogs loaded, and only errors
// logged: request logs would measure the terminal, not the server.
void PrepareProcess();
// Runs until SIGINT or SIGTERM.
void WaitForStop();

// The server on 127.0.0.1:<port> with its own defaults for io and handler threads unless
// VELK_BENCH_IO_THREADS or VELK_BENCH_HANDLER_THREADS say otherwise.
framework::httpserver::ServerConfig ServerSettings(uint16_t port);

// Threads of the direct responder (VELK_BENCH_RESPONDER_THREADS, default 64); the database benches
// size their pool by it too.
int ResponderThreads();

struct Reply {
  int status = 0;
  std::string body;
};
using Headers = std::vector<std::pair<std::string, std::string>>;
// One HTTP/1.1 request on loopback ("POST" with a JSON body, or "GET").
Reply Fetch(uint16_t port, std::string_view method, std::string_view target, std::string_view body,
            const Headers& headers = {});

// The direct side: per request, blocks one of its threads on `call` (as a handler of the server
// blocks on its backend) and answers 200 with `body`, or `failure_status` when the call failed.
class DirectResponder {
 public:
  DirectResponder(uint16_t port, std::function<bool()> call, std::string body, int failure_status = 500);
  ~DirectResponder();
  DirectResponder(const DirectResponder&) = delete;
  DirectResponder& operator=(const DirectResponder&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// For the benches over MariaDB (eval "$(bash scripts/services.sh env)"): fails unless the
// VELK_TEST_MYSQL_* and VELK_TEST_REDIS_* settings are there.
void RequireServices();
// A multi-statement text on a connection of its own ("" for no database).
void RunScript(const std::string& database, const std::string& sql);
std::string ReadFile(const std::string& path);
// The configuration of a server over the bench database with a pool of `pool` connections and
// backends that are never reached.
std::string ServerYaml(const std::string& name, const std::string& database, int pool);

}  // namespace velk::bench
