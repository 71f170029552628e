/*
 * Carries commands to a server over one blocking socket and hands back its answers in order. Dial
 * parses the address, connects, then authenticates, selects the database and notes the server's
 * run_id through the same Exec path as ordinary commands. Exec is Send followed by Receive, and
 * both arm the socket time-out from the caller's context before they touch the network. Once
 * broken_ is set, Send and Receive refuse to work, since answers could no longer be matched to
 * commands. Network errors also record whether any of the command left, so a caller can tell what
 * the server may have run.
 */
#include "framework/redis/connection.h"

#include <hiredis/hiredis.h>

#include <hiredis/sds.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "framework/redis/errors.h"

namespace velk::framework::redis::detail {

namespace {

Error NetFailure(std::string op, std::string addr, std::string message, bool timeout, bool unsent) {
  return Error::Of(NetError{std::move(op), std::move(addr), std::move(message), timeout, unsent});
}

// The same failure, told as one that sent nothing of the caller's command (a connection that
// failed while it was being made, or before a write began).
Error Unsent(const Error& e) {
  // Errors that hold no NetError, such as a server's refusal, pass through unchanged.
  const NetError* n = e.As<NetError>();
  if (n == nullptr || n->unsent) return e;
  NetError copy = *n;
  copy.unsent = true;
  return Error::Of(std::move(copy));
}

// What is left for one network step: the configured time-out bounded by the context's deadline.
// Zero means "no limit".
Result<std::chrono::nanoseconds> StepBudget(const Context& ctx, std::chrono::nanoseconds configured) {
  if (Error e = ctx.Err()) return Fail(e);
  auto t = configured;
  if (auto d = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*d - context::Clock::now());
    if (left <= std::chrono::nanoseconds::zero()) return Fail(context::ErrDeadlineExceeded());
    // Zero is smaller than any time left yet means no limit, so it is tested apart: 5 s configured
    // with 2 s left gives 2 s, and 0 configured with 2 s left gives 2 s as well.
    if (t <= std::chrono::nanoseconds::zero() || left < t) t = left;
  }
  return t;
}

timeval ToTimeval(std::chrono::microseconds us) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us.count() % 1000000);
  return tv;
}

// Rounds up, because 300 ns cut down to 0 µs would read as no limit; rounded up it is 1 µs.
std::chrono::microseconds CeilMicros(std::chrono::nanoseconds t) {
  if (t <= std::chrono::nanoseconds::zero()) return std::chrono::microseconds(0);
  return std::chrono::ceil<std::chrono::microseconds>(t);
}

// Writes the output buffer with send(MSG_NOSIGNAL): a peer that has gone must fail the write, not
// raise SIGPIPE in the whole process. Returns 0 or the errno of the failure; `sent` tells whether
// any byte left.
int FlushOutput(redisContext* c, bool& sent) {
  size_t len = sdslen(c->obuf);
  size_t off = 0;
  sent = false;
  while (off < len) {
    ssize_t n = send(c->fd, c->obuf + off, len - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // One send may take only a part: after 300 of 1000 bytes the next round starts at offset 300.
    // If that round fails, `sent` is already true, so the failure is not reported as unsent.
    off += static_cast<size_t>(n);
    sent = sent || n > 0;
  }
  // redisGetReply writes whatever is left in obuf before it reads, so without this the commands
  // would go out twice.
  sdssetlen(c->obuf, 0);
  c->obuf[0] = '\0';
  return 0;
}

// A dial to a loopback port nobody listens on can be given that very port as its own (a TCP
// self-connection): every command would come back as its own answer. True for such a socket.
bool ConnectedToItself(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t local_len = sizeof(local), peer_len = sizeof(peer);
  // A failed lookup counts as no self-connection, and the dial goes on.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) return false;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return false;
  if (local.ss_family != peer.ss_family) return false;
  if (local.ss_family == AF_INET) {
    const auto& l = reinterpret_cast<const sockaddr_in&>(local);
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    return l.sin_port == p.sin_port && l.sin_addr.s_addr == p.sin_addr.s_addr;
  }
  if (local.ss_family == AF_INET6) {
    const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
    const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
    return l.sin6_port == p.sin6_port && std::memcmp(&l.sin6_addr, &p.sin6_addr, sizeof(l.sin6_addr)) == 0;
  }
  return false;
}

}  // namespace

Result<Endpoint> ParseAddress(const std::string& addr) {
  Endpoint ep;
  std::string_view port;
  if (!addr.empty() && addr.front() == '[') {
    auto close = addr.find(']');
    if (close == std::string::npos) return Fail("address " + addr + ": missing ']' in address");
    // In "[::1]:6380" the bracket closes at index 4, giving host "::1" and port text "6380";
    // "[::1]" alone keeps the default port.
    ep.host = addr.substr(1, close - 1);
    std::string_view rest = std::string_view(addr).substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Fail("address " + addr + ": unexpected text after ']'");
      port = rest.substr(1);
    }
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) {
      ep.host = addr;
    } else {
      // The first and last colon differ only when there are several, so a bare "::1" is refused:
      // IPv6 needs the brackets.
      if (addr.find(':') != colon) return Fail("address " + addr + ": too many colons in address");
      ep.host = addr.substr(0, colon);
      port = std::string_view(addr).substr(colon + 1);
    }
  }
  // Both ":6380" and an empty address mean the local host.
  if (ep.host.empty()) ep.host = "127.0.0.1";
  // The second test brings in "host:", which then fails as an invalid port instead of quietly
  // taking 6379.
  if (!port.empty() || addr.ends_with(':')) {
    int p = -1;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // Parsing must reach the last character, which turns away "6379x"; "-1" does parse and is
    // caught by the range test.
    if (ec != std::errc() || end != port.data() + port.size() || p < 0 || p > 65535)
      return Fail("address " + addr + ": invalid port");
    ep.port = p;
  }
  return ep;
}

// Takes ownership of `c`; the destructor frees it, which also closes the socket.
Connection::Connection(redisContext* c, std::string addr, std::chrono::nanoseconds timeout)
    : ctx_(c), addr_(std::move(addr)), timeout_(timeout) {}

Connection::~Connection() { redisFree(ctx_); }

Result<std::unique_ptr<Connection>> Connection::Dial(const Context& ctx, const std::string& addr,
                                                     const DialOptions& opts) {
  auto ep = ParseAddress(addr);
  if (!ep) return Fail(ep.error());
  auto budget = StepBudget(ctx, opts.timeout);
  if (!budget) return Fail(budget.error());
  redisContext* c = nullptr;
  if (*budget > std::chrono::nanoseconds::zero())
    c = redisConnectWithTimeout(ep->host.c_str(), ep->port, ToTimeval(CeilMicros(*budget)));
  else
    c = redisConnect(ep->host.c_str(), ep->port);
  if (c == nullptr) return Fail(NetFailure("dial", addr, "cannot allocate a connection", false, true));
  if (c->err != 0) {
    // Saved first, because redisFree may change errno.
    int saved = errno;
    std::string msg = c->errstr;
    redisFree(c);
    bool timeout = saved == ETIMEDOUT || saved == EINPROGRESS;
    if (timeout)
      if (Error e = ctx.Err()) return Fail(e);
    return Fail(NetFailure("dial", addr, timeout ? "i/o timeout" : msg, timeout, true));
  }
  if (ConnectedToItself(c->fd)) {
    redisFree(c);
    return Fail(NetFailure("dial", addr, "connection refused: connected to itself", false, true));
  }
  // From here `conn` owns the context, so the early returns below close the socket without further
  // code.
  std::unique_ptr<Connection> conn(new Connection(c, addr, opts.timeout));
  // The connection's own set-up failing sends nothing of the command it was made for.
  if (!opts.password.empty()) {
    // AUTH comes before SELECT and INFO because a server that demands a password refuses them
    // until then.
    Command auth = opts.username.empty() ? Command{"AUTH", opts.password}
                                         : Command{"AUTH", opts.username, opts.password};
    auto r = conn->Exec(ctx, auth);
    if (!r) return Fail(Unsent(r.error()));
  }
  if (opts.db != 0) {
    auto r = conn->Exec(ctx, Command{"SELECT", std::to_string(opts.db)});
    if (!r) return Fail(Unsent(r.error()));
  }
  if (opts.instances)
    if (auto st = opts.instances->Check(ctx, *conn, opts.place.empty() ? addr : opts.place); !st)
      return Fail(Unsent(st.error()));
  return conn;
}

// Compares the run_id in the INFO text with the last one kept for the place. Answers A, A, B from
// one place leave Sightings at 2 and Changes at 1. The query runs before mu_ is taken, so a slow
// server does not hold up checks of other connections.
Status Instances::Check(const Context& ctx, Connection& conn, const std::string& place) {
  auto r = conn.Exec(ctx, Command{"INFO", "server"});
  if (!r) {
    if (r.error().As<ReplyError>() != nullptr) return {};  // refused: the server does not tell
    return Fail(r.error());
  }
  if (r->type() != Reply::Type::String) return {};
  std::string_view text = r->Str();
  auto at = text.find("run_id:");
  if (at == std::string_view::npos) return {};
  at += 7;
  // The value ends at the line break; without one the count runs past the text and substr clips
  // it.
  std::string run_id(text.substr(at, text.find_first_of("\r\n", at) - at));
  if (run_id.empty()) return {};
  std::lock_guard lk(mu_);
  // An existing entry is left alone, so it->second still holds the previous run_id for the
  // comparison below.
  auto [it, fresh] = run_ids_.try_emplace(place, run_id);
  if (fresh) {
    sightings_.fetch_add(1, std::memory_order_acq_rel);
    return {};
  }
  if (it->second == run_id) return {};
  it->second = std::move(run_id);
  changes_.fetch_add(1, std::memory_order_acq_rel);
  sightings_.fetch_add(1, std::memory_order_acq_rel);
  return {};
}

// Returns a copy made under the lock, so the caller can walk it while new connections are being
// checked.
std::map<std::string, std::string> Instances::RunIds() const {
  std::lock_guard lk(mu_);
  return run_ids_;
}

Status Connection::ArmDeadline(const Context& ctx) {
  auto budget = StepBudget(ctx, timeout_);
  if (!budget) return velk::Fail(budget.error());
  auto us = CeilMicros(*budget);
  // armed_ holds what the socket was last given, which saves a system call when the budget is
  // unchanged. Its initial -1 equals no budget, so the first call always sets the time-out.
  if (us != armed_) {
    if (redisSetTimeout(ctx_, ToTimeval(us)) != REDIS_OK) return velk::Fail(Broke(ctx, "set deadline", errno));
    armed_ = us;
  }
  return {};
}

// Marks the connection broken whatever error it then returns. FlushOutput writes past hiredis, so
// a failed write can leave err at 0 and only the errno passed in tells the cause. An expired
// socket time-out shows up as EAGAIN.
Error Connection::Broke(const Context& ctx, const char* op, int saved_errno, bool unsent) {
  broken_ = true;
  bool timeout = (ctx_->err == 0 || ctx_->err == REDIS_ERR_IO) && (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK);
  // The socket time-out was cut short by the caller's deadline: say so.
  if (timeout)
    if (Error e = ctx.Err()) return e;
  std::string msg = timeout ? "i/o timeout" : ctx_->err != 0 ? std::string(ctx_->errstr) : std::strerror(saved_errno);
  if (msg.empty()) msg = "connection failed";
  return NetFailure(op, addr_, std::move(msg), timeout, unsent);
}

bool Connection::Usable() {
  if (broken_) return false;
  if (ctx_->reader->pos != ctx_->reader->len) {  // an answer read ahead that nobody asked for
    broken_ = true;
    return false;
  }
  char byte;
  ssize_t n;
  do {
    // MSG_PEEK leaves a waiting byte in place, and MSG_DONTWAIT keeps this blocking socket from
    // waiting. EAGAIN is therefore the good outcome: open, with nothing to read.
    n = recv(ctx_->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  // Closed by the server (0), reset (an error), or holding bytes no command asked for.
  broken_ = true;
  return false;
}

Status Connection::Send(const Context& ctx, const std::vector<const Command*>& cmds) {
  if (broken_) return velk::Fail(NetFailure("write", addr_, "connection is broken", false, true));
  // Nothing has been written yet, so a spent deadline leaves the connection usable here, unlike in
  // Receive.
  if (auto armed = ArmDeadline(ctx); !armed) return velk::Fail(Unsent(armed.error()));
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const Command* cmd : cmds) {
    argv.clear();
    lens.clear();
    for (const auto& a : *cmd) {
      // These point into the caller's strings and are needed only until hiredis has formatted the
      // command into its own buffer. Passing lengths lets an argument contain zero bytes.
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    // On failure, earlier commands of the batch may still sit in obuf; breaking the connection
    // keeps a later Send from flushing them.
    if (redisAppendCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data()) != REDIS_OK)
      return velk::Fail(Broke(ctx, "write", errno, true));
  }
  bool sent = false;
  if (int err = FlushOutput(ctx_, sent); err != 0) return velk::Fail(Broke(ctx, "write", err, !sent));
  return {};
}

Result<std::vector<Result<Reply>>> Connection::Receive(const Context& ctx, size_t n) {
  // Not marked unsent: the commands were written earlier, and the server may have run them.
  if (broken_) return velk::Fail(NetFailure("read", addr_, "connection is broken", false, false));
  if (auto armed = ArmDeadline(ctx); !armed) {
    broken_ = true;  // the answers stay unread on the socket
    return velk::Fail(armed.error());
  }
  std::vector<Result<Reply>> out;
  out.reserve(n);
  // Entry i answers command i: if the second of three is refused, `out` holds a reply, a
  // ReplyError and a reply. Only the outermost type is checked, so an error inside an array reply
  // stays there.
  for (size_t i = 0; i < n; ++i) {
    void* raw = nullptr;
    // Cleared so that the errno handed to Broke comes from this read and not from an earlier call.
    errno = 0;
    if (redisGetReply(ctx_, &raw) != REDIS_OK) return velk::Fail(Broke(ctx, "read", errno));
    Reply r = Reply::Adopt(static_cast<redisReply*>(raw));
    if (r.type() == Reply::Type::Error)
      out.emplace_back(velk::Fail(Error::Of(ReplyError{std::string(r.Str())})));
    else
      out.emplace_back(std::move(r));
  }
  return out;
}

// A failed Send returns without reading, since answers to commands that never fully left might not
// come.
Result<std::vector<Result<Reply>>> Connection::Exec(const Context& ctx, const std::vector<const Command*>& cmds) {
  if (auto sent = Send(ctx, cmds); !sent) return velk::Fail(sent.error());
  return Receive(ctx, cmds.size());
}

Result<Reply> Connection::Exec(const Context& ctx, const Command& cmd) {
  auto r = Exec(ctx, std::vector<const Command*>{&cmd});
  if (!r) return velk::Fail(r.error());
  // A batch of one that succeeds has exactly one entry, so front() exists; it may itself be the
  // server's refusal.
  return std::move(r->front());
}

}  // namespace velk::framework::redis::detail
