#pragma once
// Internal: one blocking hiredis connection and its deadlines.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/redis/reply.h"

struct redisContext;

namespace velk::framework::redis::detail {

struct Endpoint {
  std::string host;
  int port = 6379;
};
// "host:port", "[::1]:6379", or a bare host (port 6379).
Result<Endpoint> ParseAddress(const std::string& addr);

class Connection;

// Which server instance (its run_id) each place last answered with: a node's address, or the
// master of a sentinel group. A place whose new connection answers with another run_id has been
// restarted or failed over, and may hold older data than it had.
class Instances {
 public:
  // Asks a new connection for its server's run_id; a server that does not tell it (INFO refused
  // or not understood) changes nothing. Fails when the connection does, as its dial then does.
  Status Check(const Context& ctx, Connection& conn, const std::string& place);
  // How many times a place has come back as another instance.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }
  // How many times a place was first seen or came back as another instance.
  uint64_t Sightings() const { return sightings_.load(std::memory_order_acquire); }
  // The run_id each place last answered with.
  std::map<std::string, std::string> RunIds() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> run_ids_;
  std::atomic<uint64_t> changes_{0};
  std::atomic<uint64_t> sightings_{0};
};

struct DialOptions {
  std::chrono::nanoseconds timeout{0};  // dial, read and write; 0 means none
  std::string username;
  std::string password;
  int64_t db = 0;  // SELECT after AUTH when not 0
  std::shared_ptr<Instances> instances;  // told the run_id of each data connection, when set
  std::string place;                     // where, for `instances`; empty: the address dialled
};

class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects, then authenticates and selects the database as the options say.
  static Result<std::unique_ptr<Connection>> Dial(const Context& ctx, const std::string& addr,
                                                  const DialOptions& opts);

  // Writes the commands in one batch. A failure breaks the connection.
  Status Send(const Context& ctx, const std::vector<const Command*>& cmds);
  // Reads `n` answers in order. A transport failure breaks the connection and fails the whole
  // batch; server error replies are errors of their own command only.
  Result<std::vector<Result<Reply>>> Receive(const Context& ctx, size_t n);
  // Send then Receive.
  Result<std::vector<Result<Reply>>> Exec(const Context& ctx, const std::vector<const Command*>& cmds);
  Result<Reply> Exec(const Context& ctx, const Command& cmd);

  bool Broken() const { return broken_; }
  // Whether the connection can take a command now: the server has neither closed nor reset it,
  // and nothing waits unread on it. One look at the socket without waiting, no round trip; a
  // connection that fails it is broken.
  bool Usable();
  const std::string& addr() const { return addr_; }

 private:
  Connection(redisContext* c, std::string addr, std::chrono::nanoseconds timeout);
  // Applies min(configured timeout, what is left of the context) to the socket.
  Status ArmDeadline(const Context& ctx);
  Error Broke(const Context& ctx, const char* op, int saved_errno, bool unsent = false);

  redisContext* ctx_;
  std::string addr_;
  std::chrono::nanoseconds timeout_;
  std::chrono::microseconds armed_{-1};
  bool broken_ = false;
};

}  // namespace velk::framework::redis::detail
