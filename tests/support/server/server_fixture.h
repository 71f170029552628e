#pragma once
// The real server on a loopback port for route tests, over either
//  - a full service context built from a test configuration: this process's own MariaDB database
//    (schema loaded), Redis with this process's key prefix for the cache and the locks, and every
//    backend at one in-process fake (FakeBackends); or
//  - a bare context (no database, Redis or backend), whose areas a test fills with fakes.
// Either way `arrange` runs before serving, so a test can swap any client, repository or service of
// the context for a fake or a gmock double:
//
//   FakeBackends backends;
//   TestServer server({.backends = &backends});
//   backends->SetAnswer("/zel.svc.terminal.TerminalGroupService/CreateGroup", Answer::Reply(reply));
//   auto r = server.Post("/api/v2/terminal/group/single", R"({"name":"g"})");
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/errors/error.h"
#include "tests/support/grpc/fake_backend.h"
#include "tests/support/http/http_client.h"

namespace velk::config {
struct Config;
}
namespace velk::svc {
struct ServiceContext;
}

namespace velk::testing {

// One in-process gRPC server serving every service of every backend contract, started at once.
// Unscripted methods answer UNIMPLEMENTED.
class FakeBackends {
 public:
  FakeBackends();
  test_support::FakeBackend& operator*() { return fake_; }
  test_support::FakeBackend* operator->() { return &fake_; }
  std::string Target() const { return fake_.Target(); }

 private:
  test_support::FakeBackend fake_;
};

// Every member has a default, so a test names only what it sets.
struct ServerOptions {
  // A full context (database, Redis, backends) or a bare one.
  bool full_context = true;
  // Where every backend section points in a full context; none: a loopback port nobody serves.
  FakeBackends* backends = nullptr;
  // Changes to the test configuration before the context is built.
  std::function<void(config::Config&)> configure = {};
  // Runs on the built context before the routes are registered and the server starts.
  std::function<void(svc::ServiceContext&)> arrange = {};
  int64_t max_bytes = 1 << 20;
  // Requests in handlers at once; beyond it the server answers 503.
  int64_t max_conns = 10000;
  // A request's time limit: past it, the server answers 503 and the request's context is done.
  std::chrono::milliseconds timeout{30000};
};

class TestServer {
 public:
  explicit TestServer(ServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // False (with the reason in error()) when the context or the server could not be built.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  uint16_t Port() const;
  svc::ServiceContext& Context() { return *ctx_; }

  // One request each, on a connection kept open between calls.
  HttpReply Do(const std::string& method, const std::string& target, const std::string& body = "",
               std::map<std::string, std::string> headers = {});
  HttpReply Post(const std::string& target, const std::string& json) { return Do("POST", target, json, Json()); }
  HttpReply Put(const std::string& target, const std::string& json) { return Do("PUT", target, json, Json()); }
  HttpReply Delete(const std::string& target, const std::string& json = "") {
    return Do("DELETE", target, json, Json());
  }
  HttpReply Get(const std::string& target) { return Do("GET", target); }

 private:
  static std::map<std::string, std::string> Json() { return {{"Content-Type", "application/json"}}; }

  struct Serving;
  std::shared_ptr<svc::ServiceContext> ctx_;
  std::unique_ptr<Serving> serving_;
  std::unique_ptr<HttpClient> client_;
  std::string error_;
};

// The shared test configuration of a full context (the same one TestServer uses): this process's
// database, the single Redis node, and every backend section at `backend_target`.
config::Config TestConfig(const std::string& backend_target);

}  // namespace velk::testing
