#pragma once
// The HTTP server. Each io thread owns an event loop, which accepts its own connections from the
// server's one listening socket (no other process can listen on its port beside it) and runs a
// request's handler itself, so a cheap request costs no thread switch. A handler may still block:
// a monitor notices a loop whose thread has been inside a handler for over a millisecond and hands
// the loop to another thread, so other connections go on, and that route's requests then run on
// threads of their own for a while. At most MaxConns requests are in handlers at once; threads
// start as they need and idle ones exit. Routes are registered in groups under a path prefix;
// unknown paths answer 404, known paths with another method 405; an answer to HEAD has no content.
// A chunked body's trailer is bounded with the head and dropped: it never adds header fields.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/logger/logger.h"

namespace velk::framework::httpserver {

struct ServerConfig {
  std::string Name = "velkserver";
  std::string Host = "0.0.0.0";
  uint16_t Port = 0;  // 0 picks a free port (tests)
  // A request's time limit (0: none), which its body's waits for room and its handler share: the
  // handler has this long from when its body is read, less the time the body waited for room.
  std::chrono::milliseconds Timeout{3000};
  int64_t MaxConns = 10000;  // concurrent requests in handlers
  int64_t MaxBytes = 1048576;
  // Open connections; beyond it a new connection is answered 503 and closed, unless a connection
  // that only drops what a refused client still sends gives it its place. 0 picks 100000; the
  // process's file limit (less a reserve for backends and logs) bounds it either way.
  int64_t MaxOpenConns = 0;
  // Bytes of request bodies held at once (being read or in handlers, with what handlers decode
  // them into: Request::HoldBodyMemory). A request whose body does not fit waits for room, in the
  // order requests came, within its time limit (and its read's, which the wait prolongs); one that
  // cannot fit at all, or still waits then, is answered 503. A request holding over 256 KiB (its
  // body and what it is decoded into) is large: large ones share at most three quarters of the
  // budget, in order among themselves; the rest is kept for small ones, which never wait behind
  // them. While another request waits for room a body being read holds, the body must keep a pace
  // of 16 KiB/s of its own bytes beside pauses of up to 2 s; those behind it give way, the longest silent first and
  // as many as the waiting requests need, each answered 408 and its connection closed.
  // 0 picks 256 MiB; never below MaxBytes.
  int64_t MaxBodyMemory = 0;
  // Bytes of request heads held at once: their parsed fields and each connection's read buffer
  // beyond its first 8 KiB. A connection whose head does not fit is answered 503 and closed.
  // 0 picks 64 MiB; never below 128 KiB.
  int64_t MaxHeadMemory = 0;
  int IoThreads = 0;       // 0: one per core
  int HandlerThreads = 0;  // spare handler threads kept when idle; 0: one per io thread
  std::chrono::seconds ShutdownGrace{10};
};

// What a request holds against the server's budget for bodies beyond its body's bytes.
struct BodyHold;

struct Request {
  std::string method;
  std::string target;  // as sent
  std::string path;    // cleaned
  std::string query;   // raw query string, without '?'
  std::multimap<std::string, std::string> headers;  // the head's fields, names in lower case
  std::string body;
  Context ctx;  // carries the request's deadline
  BodyHold* body_hold = nullptr;  // set by the server while the handler runs

  // First value of a header (name in any case), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Count `bytes` more against the budget for bodies, for what the handler decodes the body into,
  // until the handler returns or gives them back. Always true for a request no server passed.
  // TryHoldBodyMemory counts them only when they fit now and no request that came earlier waits for
  // room in the request's line (small or large); false: nothing is counted.
  bool TryHoldBodyMemory(int64_t bytes) const;
  // HoldBodyMemory waits for room behind the requests that came earlier, until the request's
  // deadline. False when they cannot fit at all, or the deadline passed first: nothing is counted,
  // and the request is answered as one whose body does not fit (503), whatever the handler writes.
  // What it holds meanwhile stays counted, but for `giving_back` of it, given back as it takes its
  // place in line: then nobody who came later gets that room ahead of it.
  bool HoldBodyMemory(int64_t bytes, int64_t giving_back = 0) const;
  void GiveBodyMemory(int64_t bytes) const;
  // The most HoldBodyMemory could count for this request beside what it holds.
  int64_t MostBodyMemory() const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool status_set = false;

  void SetHeader(std::string name, std::string value);
  void WriteHeader(int code) {
    status = code;
    status_set = true;
  }
};

using Handler = std::function<void(const Request&, Response&)>;

// The answer to a request the server cannot serve at its stop (or over one of its limits): HTTP 503,
// "Service Unavailable" as plain text. A handler that refuses a request for the stop answers it so.
Response UnavailableAnswer();

struct Route {
  std::string method;
  std::string path;
  Handler handler;
};

// "/a//b/../c/" -> "/a/c" (a lexical clean; always rooted).
std::string CleanPath(std::string_view p);
// Prefix and path joined as segments, cleaned.
std::string JoinPath(std::string_view prefix, std::string_view path);

class Server {
 public:
  explicit Server(ServerConfig cfg, logger::Logger log = logger::Default());
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds routes under a prefix. A duplicate method and path is a programming error.
  Status AddRoutes(const std::vector<Route>& routes, std::string_view prefix = "");

  // Binds, listens and starts the io and handler threads; returns at once.
  Status Start();
  uint16_t Port() const;
  // The cap on open connections: once started, the one it took; before, the one it would take now.
  int64_t OpenLimit() const;
  // Stops accepting and lets requests in flight finish; returns within the grace period. Requests
  // whose handlers run on near its end are answered 503; their threads are left to finish.
  void Stop();
  // Blocks until Stop has completed.
  void Wait();
  // After Stop: how many threads its grace period left in a handler. They still use whatever the
  // handlers reach, so that must not be destroyed while the process lives.
  size_t LeftRunning() const;

  size_t RouteCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Blocks SIGINT and SIGTERM in the calling thread; call it before any thread starts so every
// thread inherits the mask and WaitForTerminationSignal receives them.
void BlockTerminationSignals();
// Blocks until SIGINT or SIGTERM arrives; returns the signal.
int WaitForTerminationSignal();

}  // namespace velk::framework::httpserver
