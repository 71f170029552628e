#pragma once
// Internal: one blocking hiredis connection and its deadlines.
#include <chrono>
#include <cstdint>
#include <memory>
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

struct DialOptions {
  std::chrono::nanoseconds timeout{0};  // dial, read and write; 0 means none
  std::string username;
  std::string password;
  int64_t db = 0;  // SELECT after AUTH when not 0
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
  const std::string& addr() const { return addr_; }

 private:
  Connection(redisContext* c, std::string addr, std::chrono::nanoseconds timeout);
  // Applies min(configured timeout, what is left of the context) to the socket.
  Status ArmDeadline(const Context& ctx);
  Error Broke(const Context& ctx, const char* op, int saved_errno);

  redisContext* ctx_;
  std::string addr_;
  std::chrono::nanoseconds timeout_;
  std::chrono::microseconds armed_{-1};
  bool broken_ = false;
};

}  // namespace velk::framework::redis::detail
