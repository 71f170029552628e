#include "framework/httpserver/server.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/core/buffers_range.hpp>

#include <algorithm>
#include <cstdio>
#include <array>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "framework/context/stop.h"
#include "framework/httpserver/body_budget.h"
#include "framework/httpserver/conn_room.h"
#include "framework/httpserver/descriptors.h"
#include "framework/utils/callstack.h"

namespace velk::framework::httpserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace lg = framework::logger;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string Lower(std::string_view s) {
  std::string o(s);
  for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
constexpr int64_t Ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

// A request (its header and body) must arrive within this time of the connection waiting for
// it, and an answer must be written within it; an idle keep-alive connection is closed after it.
constexpr int64_t kIoTimeoutNs = Ns(60s);
// A refused request's connection is read (and the input dropped) until its client has sent
// nothing for this long, so that the client reads the answer instead of a reset: a client still
// sending its body reads the answer only once it is sent. At most for kLingerMostNs; at the open
// limit, such a connection is the first to go, giving its place to a new one.
constexpr int64_t kLingerNs = Ns(2s);
constexpr int64_t kLingerMostNs = Ns(10s);
// A head's whole size, however its bytes arrive, and its number of fields.
constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kTargetLimit = 8 * 1024;
constexpr size_t kFieldLimit = 100;
// A chunk line of a chunked body: its size, extensions and line end. A trailer is bounded with the
// head: the two together within the head's size and number of fields.
constexpr size_t kChunkLineLimit = 4 * 1024;
// The budget for bodies unless set.
constexpr int64_t kDefaultBodyMemory = int64_t{256} << 20;
// Head memory a connection holds without counting against the budget for heads: enough for its
// read buffer and a usual head, so that idle connections and usual requests never touch it.
constexpr int64_t kHeadAllowance = 8 * 1024;
// A handler that has been waiting (its thread asleep) this long is taken to block, and one that
// has been running this long in any case: its loop moves to another thread. A thread that is
// merely waiting for a core keeps its loop a while longer, since another thread would wait too.
// The two are the same today: on a busy machine a cheap handler can sleep several milliseconds on
// a contended lock whose holder lost its core (a scheduler time slice), and taking that for a
// block sent every request of the route through a thread hand-off, halving what the server
// answers. Ten milliseconds is also the longest a loop's other connections wait behind one.
constexpr int64_t kBlockedAfterNs = Ns(10ms);
constexpr int64_t kBusyAfterNs = Ns(10ms);
// A route whose handler blocked, or took that long on a thread of its own, runs its requests on
// threads of their own for this long after, so that its waits no longer hold up a loop at all.
constexpr int64_t kSlowRouteHoldNs = Ns(1s);
constexpr int64_t kLogIntervalNs = Ns(1s);
constexpr int64_t kSweepIntervalNs = Ns(1s);
// While requests wait for room, bodies that may give way to them are looked for this often, and
// only for requests whose waits last this long yet: room that comes back later is of no use.
constexpr int64_t kCutIntervalNs = Ns(250ms);
constexpr int64_t kCutUsefulNs = Ns(500ms);
// The monitor ticks this often while handlers run; otherwise it wakes once per sweep interval.
constexpr auto kMonitorTick = 1ms;
// A thread beyond the ones kept that has been idle this long exits.
constexpr auto kIdleThreadExit = 2s;
// Stack of the server's threads. Handlers hold a thread each while they wait, so a wait on a slow
// backend may hold thousands; their stacks are mostly untouched address space, and this bounds it.
constexpr size_t kThreadStackBytes = 1 << 20;

const char* kTextType = "text/plain; charset=utf-8";

Response TextAnswer(int status, std::string text) {
  Response r;
  r.status = status;
  r.SetHeader("Content-Type", kTextType);
  r.SetHeader("X-Content-Type-Options", "nosniff");
  r.body = std::move(text);
  return r;
}

}  // namespace

Response UnavailableAnswer() { return TextAnswer(503, "Service Unavailable\n"); }

namespace {

// Counts events and lets one log line through per interval, carrying the count since the last one.
class RateLimitedLine {
 public:
  // Counts one event; the count to log when a line is due now, else 0.
  int64_t Hit(int64_t now) {
    count_.fetch_add(1, std::memory_order_relaxed);
    return Due(now);
  }
  // The count not yet logged when a line is due now, else 0.
  int64_t Due(int64_t now) {
    int64_t last = last_.load(std::memory_order_relaxed);
    if (now - last < kLogIntervalNs || count_.load(std::memory_order_relaxed) == 0) return 0;
    if (!last_.compare_exchange_strong(last, now)) return 0;
    return count_.exchange(0);
  }

 private:
  std::atomic<int64_t> count_{0};
  std::atomic<int64_t> last_{std::numeric_limits<int64_t>::min() / 2};
};

// "Date" header text, made once per second per thread.
std::string_view DateText() {
  thread_local time_t cached = 0;
  thread_local char buf[40];
  thread_local size_t len = 0;
  time_t now = time(nullptr);
  if (now != cached) {
    struct tm g {};
    gmtime_r(&now, &g);
    len = strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
    cached = now;
  }
  return {buf, len};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path and query of an absolute-form target ("http://host/a?b" gives "/a?b"), which a server
// must accept as well as the origin form; empty when the target is not an http or https URI with
// a host. User info is refused, as the http scheme deprecates it.
std::optional<std::string> AbsoluteFormPath(std::string_view target) {
  auto colon = target.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = target.substr(0, colon);
  if (!IEquals(scheme, "http") && !IEquals(scheme, "https")) return std::nullopt;
  std::string_view rest = target.substr(colon + 3);
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (tail.empty() || tail.front() == '?') return "/" + std::string(tail);
  return std::string(tail);
}

// The decoded, cleaned path of an origin-form target (or the path of an absolute-form one) and its
// raw query. Fails on a target that is neither, bad percent-encoding, and encodings that would
// change the path's segments (an encoded slash, an encoded dot segment, an encoded NUL): a prefix
// rule in front of the server must see the same segments that the router sees.
bool SplitTarget(std::string_view target, std::string& path, std::string& query) {
  std::optional<std::string> absolute;
  if (!target.empty() && target.front() != '/') {
    absolute = AbsoluteFormPath(target);
    if (!absolute) return false;
    target = *absolute;
  }
  if (target.empty() || target.front() != '/') return false;
  auto q = target.find('?');
  std::string_view raw = target.substr(0, q);
  query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  std::string decoded;
  decoded.reserve(raw.size());
  size_t seg_start = 0;
  bool seg_encoded = false;
  auto end_segment = [&]() {
    if (!seg_encoded) return true;
    std::string_view seg(decoded.data() + seg_start, decoded.size() - seg_start);
    return seg != "." && seg != "..";
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '/') {
      if (!end_segment()) return false;
      decoded.push_back('/');
      seg_start = decoded.size();
      seg_encoded = false;
      continue;
    }
    if (c == '%') {
      if (i + 2 >= raw.size()) return false;
      int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return false;
      char d = static_cast<char>(hi * 16 + lo);
      if (d == '/' || d == '\\' || d == '\0') return false;
      decoded.push_back(d);
      seg_encoded = true;
      i += 2;
      continue;
    }
    decoded.push_back(c);
  }
  if (!end_segment()) return false;
  path = CleanPath(decoded);
  return true;
}

// A request body that grows as its bytes arrive, into room its connection has counted for it
// first. Beast's string body reserves the declared length as soon as the head is read, so a head
// alone would hold memory its sender never paid for.
struct GrowingBody {
  struct value_type {
    std::string data;
    // The capacity counted for it, and beyond which it does not grow: bytes that need more stay in
    // the connection's buffer, and `wanted` says the capacity they would take.
    size_t room = 0;
    size_t wanted = 0;
    // Growth stops here (the largest body taken).
    size_t most = 0;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      declared_ = length ? *length : 0;
      ec = {};
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      std::string& data = body_.data;
      size_t n = asio::buffer_size(buffers);
      size_t need = data.size() + n;
      if (need > data.capacity()) {
        size_t cap = std::max(need, data.capacity() * 2);
        // A declared length is never exceeded (the parser stops there), so growth stops at it.
        if (declared_ >= need) cap = std::min<uint64_t>(cap, declared_);
        if (body_.most >= need) cap = std::min(cap, body_.most);
        if (cap > body_.room && body_.room >= need) cap = body_.room;
        if (cap > body_.room) {
          body_.wanted = cap;
          n = data.capacity() - data.size();
        } else {
          // Grown from empty, so that the capacity is the one asked for (reserve would double it).
          std::string grown;
          grown.reserve(cap);
          grown.append(data);
          data.swap(grown);
        }
      }
      size_t left = n;
      for (auto b : beast::buffers_range_ref(buffers)) {
        if (left == 0) break;
        size_t take = std::min(left, b.size());
        data.append(static_cast<const char*>(b.data()), take);
        left -= take;
      }
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    uint64_t declared_ = 0;
  };
};

// True when the Transfer-Encoding fields hold exactly one item, "chunked", without parameters.
// Any other coding is not decoded here, and taking its body as absent would let the body be read
// as the next request. Empty items are refused too: the parser skips them where another reader
// of the list may not, and the two would then frame the body differently.
template <class Fields>
bool OnlyChunked(const Fields& fields) {
  int items = 0;
  bool chunked = false;
  auto [first, last] = fields.equal_range(http::field::transfer_encoding);
  for (auto it = first; it != last; ++it) {
    std::string_view v = it->value();
    size_t i = 0;
    while (i <= v.size()) {
      size_t j = v.find(',', i);
      if (j == std::string_view::npos) j = v.size();
      std::string_view item = v.substr(i, j - i);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (item.empty()) return false;
      ++items;
      chunked = IEquals(item, "chunked");
      i = j + 1;
    }
  }
  return items == 1 && chunked;
}

// The request parser, bounded in the number of fields it stores: each costs an insert and memory,
// and the head's size limit alone would let tens of thousands of short ones through.
class RequestParser : public http::request_parser<GrowingBody> {
 public:
  // Bytes of the head, and of a chunked body's trailer, that the parser has taken in so far.
  size_t head_taken = 0;
  // Set while the parser takes a chunked body's trailer, which it takes whole in one put: where
  // the trailer begins in that put's bytes.
  const char* trailer_at = nullptr;

 private:
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    if (++fields_ > kFieldLimit) {
      ec = http::error::header_limit;
      return;
    }
    if (is_header_done()) {
      // A trailer's field is counted with the head and then dropped: a proxy in front checks and
      // rewrites the head, not the trailer, so a trailer field read as a header field would undo
      // what it set or removed.
      head_taken += name_string.size() + value.size() + 4;
      if (head_taken >= kHeaderLimit) ec = http::error::header_limit;
      return;
    }
    get().insert(name, name_string, value);
  }

  // No chunk callback is set, so nothing of the base's is left out. A line still arriving is
  // bounded where the connection reads it; this bounds one that came whole.
  void on_chunk_header_impl(std::uint64_t size, beast::string_view extensions, beast::error_code& ec) override {
    if (extensions.size() + 3 > kChunkLineLimit) {
      ec = http::error::bad_chunk_extension;
      return;
    }
    // The last chunk's line comes with the whole trailer, which begins past the line's end (two
    // bytes past its extensions).
    if (size == 0) trailer_at = extensions.data() + extensions.size() + 2;
  }

  size_t fields_ = 0;
};

// True when a head holds a folded line (a line end followed by white space). Readers that do not
// unfold it see other fields, or other values, than the server does: a folded Transfer-Encoding or
// Content-Length would frame the body differently in a proxy in front.
bool HasFoldedLine(std::string_view head) {
  for (size_t i = head.find('\n'); i != std::string_view::npos && i + 1 < head.size(); i = head.find('\n', i + 1))
    if (head[i + 1] == ' ' || head[i + 1] == '\t') return true;
  return false;
}

// Whether a request that begins with these bytes asks HEAD (its method is its first token, followed
// by a space); nullopt while they are too few to tell.
std::optional<bool> AsksHead(std::string_view first) {
  static constexpr std::string_view kHead = "HEAD ";
  if (first.size() >= kHead.size()) return first.starts_with(kHead);
  if (kHead.starts_with(first)) return std::nullopt;
  return false;
}

// Characters that would end a header line are never written.
void AppendHeaderText(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

class Conn;
struct Loop;

// One route's handler and what is known of its waits.
struct RouteEntry {
  Handler handler;
  // Until then (steady ns) the route's requests run on threads of their own, not on their loop's.
  std::atomic<int64_t> slow_until{0};
};

// The state of one thread that runs loops, read by the monitor.
struct Runner {
  pid_t tid = 0;
  std::mutex mu;
  Conn* conn = nullptr;  // the connection whose request is in a handler on this thread
  RouteEntry* route = nullptr;
  uint64_t seq = 0;
  int64_t since = 0;
  int64_t deadline = 0;  // the request's time limit (0: none)
  bool noted = false;  // the monitor has taken this handler as blocking
};

thread_local Runner* tl_runner = nullptr;

// A thread of the server's pool: it runs a loop or one request's handler, then waits for more
// (under the pool's mutex) or, when idle too long beyond the threads kept, exits.
struct Worker {
  Runner runner;
  pthread_t thread{};
  std::condition_variable cv;
  Loop* assigned = nullptr;
  std::function<void()> job;
  bool idle = false;
  bool quit = false;
};

struct Loop {
  // Guards the connection list; declared first so that it outlives the io context's handlers.
  std::mutex mu;
  Conn* conns = nullptr;
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  // This loop's listening socket on the server's port, and the wait before accepting again.
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> retry;
  // The thread meant to run this loop; a thread that is no longer it leaves after its handler.
  std::atomic<Runner*> current{nullptr};
  std::atomic<bool> stopped{false};
};

}  // namespace

std::string Request::Header(std::string_view name) const {
  auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}
bool Request::HasHeader(std::string_view name) const { return headers.count(Lower(name)) > 0; }

void Response::SetHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers)
    if (IEquals(k, name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string CleanPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto s : parts) {
    out.push_back('/');
    out.append(s);
  }
  return out.empty() ? "/" : out;
}

std::string JoinPath(std::string_view prefix, std::string_view path) {
  std::string joined(prefix);
  joined.push_back('/');
  joined.append(path);
  return CleanPath(joined);
}

struct Server::Impl {
  ServerConfig cfg;
  lg::Logger log;
  // path -> method -> handler
  std::unordered_map<std::string, std::unordered_map<std::string, std::unique_ptr<RouteEntry>>> routes;
  size_t route_count = 0;

  // Limits in force (the settings resolved against the machine).
  int io_threads = 1;
  int64_t handler_limit = 1;  // requests in handlers at once
  int64_t open_limit = 1;

  // Connections over the open limit whose first bytes are awaited, and how many may be at once
  // (their descriptors come from the reserve the open limit leaves).
  std::atomic<int64_t> turnaways{0};
  int64_t turnaway_limit = 1;
  // Connections reading and dropping what their clients still send after a refusal, the longest
  // lingering first: at the open limit each gives its place to a new connection.
  std::mutex linger_mu;
  Conn* lingering_first = nullptr;
  Conn* lingering_last = nullptr;
  // Of them, those told to close to give their places and not closed yet: at most turnaway_limit,
  // since their descriptors, beyond the open limit meanwhile, come from the reserve it leaves.
  std::atomic<int64_t> evicting{0};

  std::vector<std::unique_ptr<Loop>> loops;
  // The thread pool: threads start as loops and handlers need them, up to one per loop and one
  // per request in a handler; idle ones beyond `keep_workers` exit after kIdleThreadExit.
  std::mutex pool_mu;
  std::vector<std::unique_ptr<Worker>> workers;  // live threads
  std::vector<Worker*> idle;                     // most recently idle last
  std::vector<std::unique_ptr<Worker>> exited;   // threads that left, to be joined
  // Threads still in handlers when a stop ended; they use this server until they finish.
  std::vector<std::unique_ptr<Worker>> left_running;
  size_t max_workers = 1;
  size_t keep_workers = 1;
  bool pool_closed = false;
  uint16_t port = 0;

  std::atomic<int64_t> in_handlers{0};
  std::atomic<int64_t> open_conns{0};
  // Request bodies being read or in handlers, with what handlers decode them into.
  BodyBudget bodies;
  // Request heads being read.
  HeadBudget heads;
  std::atomic<bool> stopping{false};
  // Set near the end of a stop's grace period: no handler starts any more.
  std::atomic<bool> closing{false};

  RateLimitedLine over_handlers, over_conns, over_body, over_head, accept_failed, stalled, no_thread;
  std::atomic<int> accept_errno{0};
  std::atomic<int> thread_errno{0};

  // Monitor: blocked handlers, time limits, idle connections and the rate-limited lines.
  struct Blocked {
    std::shared_ptr<Conn> conn;
    uint64_t seq;
    int64_t deadline;  // 0: no time limit
    RouteEntry* route;
    int64_t since;  // when its handler started
  };
  std::thread monitor;
  std::mutex mon_mu;
  std::condition_variable mon_cv;
  bool mon_quit = false;
  std::vector<Blocked> incoming;  // under mon_mu: requests handed to pool threads
  std::atomic<bool> mon_resting{false};  // the monitor waits for the next sweep, not the next tick
  // Room of bodies chosen to be cut and not yet given back: of the whole, and of the large part.
  std::atomic<int64_t> pledged_whole{0}, pledged_large{0};
  std::vector<Blocked> blocked;  // monitor thread only
  // The earliest time limit among `blocked` (monitor thread only): until then a tick need not
  // look at every waiting request, of which there may be thousands; answered ones are dropped at
  // the next sweep.
  int64_t blocked_due = std::numeric_limits<int64_t>::max();

  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopped = false;
  bool started = false;

  void Accept(Loop* loop);
  void OnAccepted(Loop* loop, tcp::socket s);
  void AddLingering(Conn* c);
  void RemoveLingering(Conn* c);
  // Tells the connection lingering longest to close, its place going to a new one; false when none
  // lingers (or too many are closing already).
  bool GivePlace();
  void NotifyStop() {
    if (!stopping.load(std::memory_order_relaxed)) return;
    std::lock_guard lk(stop_mu);
    stop_cv.notify_all();
  }
  void LogRefusal(int64_t count, std::string text) {
    if (count > 0) log.Error(std::move(text), {lg::Int("count", count)});
  }
  void LogOverHandlers(int64_t count) {
    LogRefusal(count,
               "concurrent connections over " + std::to_string(handler_limit) + ", rejected with code 503");
  }
  void LogOverConns(int64_t count) {
    LogRefusal(count, "open connections over " + std::to_string(open_limit) + ", refused with code 503");
  }
  void LogOverBody(int64_t count) {
    LogRefusal(count,
               "request bodies over " + std::to_string(bodies.limit()) + " bytes in memory, rejected with code 503");
  }
  void LogOverHead(int64_t count) {
    LogRefusal(count,
               "request heads over " + std::to_string(heads.limit) + " bytes in memory, rejected with code 503");
  }
  void LogNoThread(int64_t count) {
    if (count > 0)
      log.Error("no thread could be started for a handler, rejected with code 503",
                {lg::String("error", std::strerror(thread_errno.load())), lg::Int("count", count)});
  }
  void LogAcceptFailed(int64_t count) {
    if (count > 0)
      log.Error("accept failed, retrying in 100 ms",
                {lg::String("error", std::strerror(accept_errno.load())), lg::Int("count", count)});
  }
  void LogStalled(int64_t count) {
    if (count > 0)
      log.Error("no thread free to take over a loop blocked in a handler", {lg::Int("count", count)});
  }

  bool StartWorker(Loop* loop);
  bool StartJob(std::function<void()>& job);
  void AnswerHandlersAtStop();
  Worker* TakeWorkerLocked();
  void RunWorker(Worker* w);
  void ReapExited();
  void Watch(Blocked b);
  void WakeMonitor();
  void Monitor();
  void CheckLoops(int64_t now);
  void AddBlocked(Blocked b);
  void CheckBlocked(int64_t now, bool sweep);
  void Sweep(int64_t now);
  void CutForWaiting(int64_t now);
  void CloseIdle(Loop* loop);
};

namespace {

// Times the calling thread has given up its core of its own accord (slept) so far.
long VoluntarySwitches() {
  struct rusage ru {};
  return getrusage(RUSAGE_THREAD, &ru) == 0 ? ru.ru_nvcsw : 0;
}

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(tcp::socket s, Loop* loop, Server::Impl* srv)
      : sock_(std::move(s)), loop_(loop), srv_(srv), room_(srv->bodies, srv->heads, sock_.get_executor()) {}
  ~Conn() {
    DropPledge();
    Unlink();
  }

  void Start() {
    {
      std::lock_guard lk(loop_->mu);
      next_ = loop_->conns;
      if (next_) next_->prev_ = this;
      loop_->conns = this;
      linked_ = true;
    }
    beast::error_code ec;
    sock_.set_option(tcp::no_delay(true), ec);
    StartRequest();
  }

  // Deadline of the connection's current read or write (ns of the steady clock); 0 in a handler.
  int64_t Deadline() const { return deadline_.load(std::memory_order_relaxed); }
  Conn* Next() const { return next_; }
  Loop* loop() const { return loop_; }
  bool Answered(uint64_t seq) const { return answered_.load() >= seq; }
  bool Claim(uint64_t seq) {
    uint64_t expect = seq - 1;
    return answered_.compare_exchange_strong(expect, seq);
  }

  // On the loop: the time limit of request `seq` passed while its handler runs on. The answer goes
  // out before the line is logged: writing the log may wait on its reader.
  void TimedOut() {
    Write(TextAnswer(503, "Service Unavailable\n"));
    srv_->log.Warn("request timed out", {lg::Int("timeoutMs", srv_->cfg.Timeout.count())});
  }

  // At the end of a stop's grace period: claims the answer of a request whose handler still runs;
  // false when there is none.
  bool ClaimAtStop() {
    uint64_t seq = seq_.load();
    return seq > answered_.load() && Claim(seq);
  }
  // On the loop, after ClaimAtStop.
  void AnswerAtStop() { Write(UnavailableAnswer()); }

  // Whether request `seq` is in a handler that waits for room in the budget for bodies, or waited
  // and was refused.
  bool WaitingForRoom(uint64_t seq) const { return room_seq_.load() == seq; }

  // A request whose body, or what its handler decoded the body into, does not fit the budget for
  // bodies. The answer goes out before the line is logged: writing the log may wait on its reader.
  void RefuseOverBodies() {
    Refuse(503, "Service Unavailable\n");
    srv_->LogOverBody(srv_->over_body.Hit(NowNs()));
  }

  // When the body being read falls behind its pace (steady clock ns; 0: no body is being read),
  // when its last bytes came, and the room it holds (in the large part); read by the monitor.
  int64_t BehindAt() const { return behind_at_.load(std::memory_order_relaxed); }
  int64_t LastByte() const { return last_byte_.load(std::memory_order_relaxed); }
  int64_t Held() const { return held_.load(std::memory_order_relaxed); }
  int64_t HeldLarge() const { return held_large_.load(std::memory_order_relaxed); }

  // On the loop: cuts the body being read when it is still behind its pace while another request
  // waits for the room it holds, `whole` and `large` of which the monitor counts on coming back.
  // The read is cancelled, and the request answered as one that took too long.
  void CutIfBehind(int64_t whole, int64_t large) {
    const int64_t at = room_.BehindAt();
    if (closed_ || closing_ || cut_ || !reading_ || !parser_ || at == 0 || NowNs() <= at ||
        !srv_->bodies.Wanted(room_.HoldsLarge())) {
      srv_->pledged_whole.fetch_sub(whole);
      srv_->pledged_large.fetch_sub(large);
      return;
    }
    pledged_whole_ = whole;
    pledged_large_ = large;
    cut_ = true;
    beast::error_code ec;
    sock_.cancel(ec);
  }

  // On the loop: closes a connection whose read or write took too long. A body being read is
  // answered first, as one cut for its pace is.
  void Expire() {
    if (closed_) return;
    if (reading_ && parser_ && parser_->is_header_done() && !lingering_ && !cut_) {
      expired_ = true;
      beast::error_code ec;
      sock_.cancel(ec);
      return;
    }
    closing_ = true;
    beast::error_code ec;
    sock_.close(ec);
  }

  // Its place among the lingering connections (under the server's linger_mu).
  struct LingerLink {
    Conn* prev = nullptr;
    Conn* next = nullptr;
    bool listed = false;
    bool evicted = false;  // told to close, its place given to a new connection
  };
  LingerLink& linger_link() { return linger_link_; }
  // On the loop: closes a lingering connection whose place a new one took.
  void Evict() {
    if (!closed_) Close();
  }

  // On the loop, at stop: closes the connection when it waits for a request that has not begun.
  // The read is cancelled rather than the socket closed: a request already read from the socket
  // but not yet seen, or one still in the socket, is answered.
  void CloseIfIdle() {
    if (closed_ || !reading_ || buf_.size() > 0 || (parser_ && parser_->got_some()) || Unread()) return;
    idle_at_stop_ = true;
    beast::error_code ec;
    sock_.cancel(ec);
  }

 private:
  void StartRequest() {
    parser_.emplace();
    parser_->body_limit(static_cast<uint64_t>(std::max<int64_t>(srv_->cfg.MaxBytes, 0)));
    parser_->get().body().most = static_cast<size_t>(std::max<int64_t>(srv_->cfg.MaxBytes, 0));
    header_checked_ = false;
    head_request_ = false;
    body_complete_ = false;
    // A buffer grown for a large head is given back once it is empty.
    if (buf_.size() == 0 && static_cast<int64_t>(buf_.capacity()) > kHeadAllowance) buf_.shrink_to_fit();
    HoldHead();
    // Once stopping, no new request is read; one already received is still answered.
    if (srv_->stopping.load() && buf_.size() == 0 && !Unread()) return Close();
    // Nothing of the request before counts for this one's read.
    room_.Begin(0);
    read_until_ = NowNs() + kIoTimeoutNs;
    deadline_.store(read_until_, std::memory_order_relaxed);
    Parse();
  }

  void Parse() {
    for (;;) {
      beast::error_code ec;
      const bool had_head = parser_->is_header_done();
      const size_t body_before = parser_->get().body().data.size();
      while (buf_.size() > 0 && !parser_->is_done()) {
        // The parser takes a head's fields as they arrive and bounds only what it has not taken
        // yet; the head's limit must hold for its whole size.
        const bool in_head = !parser_->is_header_done();
        if (in_head) parser_->header_limit(static_cast<uint32_t>(kHeaderLimit - std::min(parser_->head_taken, kHeaderLimit)));
        size_t used = parser_->put(buf_.data(), ec);
        // The parser takes a field only once it has seen the next line's first character, so a
        // folded line is always whole in what it took.
        const std::string_view taken(static_cast<const char*>(buf_.data().data()), used);
        if (in_head && (!ec || ec == http::error::need_more) && HasFoldedLine(taken)) return Refuse(400, "Bad Request\n");
        // A trailer is refused for a folded line as a head is.
        if (const char* trailer = std::exchange(parser_->trailer_at, nullptr);
            trailer && !ec && HasFoldedLine(std::string_view(trailer, taken.data() + taken.size() - trailer)))
          return Refuse(400, "Bad Request\n");
        buf_.consume(used);
        if (in_head) parser_->head_taken += used;
        if (ec == http::error::need_more) {
          ec = {};
          if (in_head && parser_->head_taken + buf_.size() >= kHeaderLimit) return ParseFailed(http::error::header_limit);
          if (!in_head && (ec = PendingFramingOverLimit())) return ParseFailed(ec);
          break;
        }
        if (ec) return ParseFailed(ec);
        if (!header_checked_ && parser_->is_header_done()) {
          header_checked_ = true;
          if (!CheckHeader()) return;
        }
        if (used == 0) break;
      }
      // A body keeps its pace by its own bytes: chunk lines and line ends alone keep none in pace.
      room_.Arrived(parser_->get().body().data.size() - body_before);
      // A head that has ended takes what it holds even past the budget: refused, the bytes it was
      // held for would be lost, and it grows no more. A chunk line or a trailer that is still
      // arriving (what the buffer holds once the head has ended) is refused instead.
      const bool framing_pending = had_head && !parser_->is_done() && buf_.size() > 0;
      if (!HoldHead(parser_->is_header_done() && !framing_pending)) return;
      if (header_checked_) {
        const Room room = HoldBody();
        if (room == Room::kWaits || room == Room::kRefused) return;
        // The bytes that waited for the room are taken now.
        if (room == Room::kGrown && buf_.size() > 0 && !parser_->is_done()) continue;
      }
      if (parser_->is_done()) {
        body_complete_ = true;
        return Dispatch();
      }
      return ReadMore();
    }
  }

  void ReadMore() {
    reading_ = true;
    deadline_.store(room_.ReadUntil(read_until_), std::memory_order_relaxed);
    held_.store(room_.body(), std::memory_order_relaxed);
    held_large_.store(room_.HoldsLarge() ? room_.body() : 0, std::memory_order_relaxed);
    last_byte_.store(room_.LastByte(), std::memory_order_relaxed);
    behind_at_.store(room_.BehindAt(), std::memory_order_relaxed);
    size_t room = std::max<size_t>(4096, std::min<size_t>(buf_.capacity() - buf_.size(), 65536));
    sock_.async_read_some(buf_.prepare(room), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->reading_ = false;
      self->behind_at_.store(0, std::memory_order_relaxed);
      // Closed for time: a request that came meanwhile is not started.
      if (self->closing_) return self->Close();
      if (self->cut_) return self->CutForPace();
      if (self->expired_) return self->CutForReadLimit();
      if (ec == asio::error::operation_aborted && self->idle_at_stop_) return self->Unread() ? self->ReadMore() : self->Close();
      if (ec) return self->Close();
      self->buf_.commit(n);
      self->Parse();
    });
  }

  // What the parser of a chunked body waits for while the buffer holds bytes it has not taken: a
  // chunk line, or the last chunk's line and the trailer, each taken only once whole. Bounded like
  // a head however slowly they arrive: a line over its bound is a bad chunk, a trailer over its
  // bound an oversized head.
  beast::error_code PendingFramingOverLimit() const {
    std::string_view pending(static_cast<const char*>(buf_.data().data()), buf_.size());
    // The line end of the chunk before, which the parser takes with the next line.
    if (pending.starts_with("\r\n")) pending.remove_prefix(2);
    auto eol = pending.substr(0, kChunkLineLimit).find("\r\n");
    if (eol == std::string_view::npos)
      return pending.size() >= kChunkLineLimit ? http::error::bad_chunk : beast::error_code();
    // A whole line left untaken is the last chunk's: the trailer follows it.
    if (parser_->head_taken + (pending.size() - eol - 2) >= kHeaderLimit) return http::error::header_limit;
    return {};
  }

  void ParseFailed(beast::error_code ec) {
    if (ec == http::error::body_limit) return Refuse(413, "Request Entity Too Large\n");
    if (ec == http::error::header_limit) {
      // The request line is parsed (its target set) only once the whole line is in; one that
      // does not fit is an oversized target.
      if (!parser_->get().target().empty()) return Refuse(431, "Request Header Fields Too Large\n");
      auto data = buf_.data();
      std::string_view seen(static_cast<const char*>(data.data()), data.size());
      auto eol = seen.find("\r\n");
      if (eol == std::string_view::npos || eol > kTargetLimit) return Refuse(414, "URI Too Long\n");
      return Refuse(431, "Request Header Fields Too Large\n");
    }
    Refuse(400, "Bad Request\n");
  }

  // Checks a request's header before its body is read; false when it was answered already or
  // something asynchronous resumes the parse.
  bool CheckHeader() {
    auto& msg = parser_->get();
    // The request's place in line for room is taken here, with its time limit, which its waits for
    // room and its handler share.
    room_.Begin(srv_->cfg.Timeout.count() > 0 ? Ns(srv_->cfg.Timeout) : 0, static_cast<int64_t>(msg.body().most));
    version_ = msg.version();
    head_request_ = msg.method() == http::verb::head;
    if (msg.target().size() > kTargetLimit) return Refuse(414, "URI Too Long\n"), false;
    if (version_ == 11 && msg.count(http::field::host) != 1) return Refuse(400, "Bad Request\n"), false;
    if (version_ == 10 && msg.count(http::field::host) > 1) return Refuse(400, "Bad Request\n"), false;
    if (!SplitTarget(msg.target(), path_, query_)) return Refuse(400, "Bad Request\n"), false;

    // A body's length must be unambiguous: only a lone "chunked" coding is read, never beside a
    // Content-Length, and not from HTTP/1.0; anything else is refused and the connection closed.
    if (msg.count(http::field::transfer_encoding) > 0 &&
        (version_ != 11 || msg.count(http::field::content_length) > 0 || !OnlyChunked(msg)))
      return Refuse(400, "Bad Request\n"), false;

    // The body budget is taken as the body's bytes arrive (HoldBody), not when the head declares them.
    bool has_body = parser_->chunked() || parser_->content_length().value_or(0) > 0;
    if (has_body && version_ == 11 && !parser_->is_done()) {
      auto expect = msg.find(http::field::expect);
      if (expect != msg.end() && IEquals(expect->value(), "100-continue")) {
        // A request that would be refused is refused now, before the client sends its body.
        if (auto refusal = RouteRefusal(msg.method_string())) {
          Refuse(refusal->status, std::move(refusal->body));
          return false;
        }
        if (buf_.size() == 0) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          asio::async_write(sock_, asio::buffer(kContinue.data(), kContinue.size()),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec || self->closing_) return self->Close();
                              self->Parse();
                            });
          return false;
        }
      }
    }
    return true;
  }

  using Room = ConnRoom::Room;
  // Counts the room the body being read needs to grow against the budget for bodies before it
  // grows. When it does not fit, reading stops until its turn comes (kWaits), and OnRoom follows.
  Room HoldBody() {
    const auto& body = parser_->get().body();
    const int64_t whole =
        parser_->chunked() ? 0 : static_cast<int64_t>(std::min<uint64_t>(parser_->content_length().value_or(0), body.most));
    const Room room = room_.GrowBody(static_cast<int64_t>(body.wanted), whole, read_until_, shared_from_this(),
                                      [this](bool taken) { OnRoom(taken); });
    if (room == Room::kGrown) parser_->get().body().room = static_cast<size_t>(room_.body());
    if (room == Room::kRefused) RefuseOverBodies();
    // The wait's own time limit ends it, not the read's sweep.
    if (room == Room::kWaits) deadline_.store(0, std::memory_order_relaxed);
    return room;
  }

  // On the loop: the wait for room ended.
  void OnRoom(bool taken) {
    if (closed_ || !parser_) return;
    if (!taken) return RefuseOverBodies();
    parser_->get().body().room = static_cast<size_t>(room_.body());
    Parse();
  }

  // Counts what the connection holds for a head (the fields the parser has stored, and its read
  // buffer) beyond the allowance against the budget for heads; false when it does not fit and
  // the request was refused. Where nothing grew it only gives back.
  bool HoldHead(bool force = false) {
    int64_t held = static_cast<int64_t>(buf_.capacity()) - kHeadAllowance;
    if (parser_) held += static_cast<int64_t>(parser_->head_taken);
    if (room_.HoldHead(std::max<int64_t>(held, 0), force)) return true;
    Refuse(503, "Service Unavailable\n");
    srv_->LogOverHead(srv_->over_head.Hit(NowNs()));
    return false;
  }

  std::optional<Response> RouteRefusal(std::string_view method) {
    auto pit = srv_->routes.find(path_);
    if (pit == srv_->routes.end()) return TextAnswer(404, "404 page not found\n");
    if (pit->second.find(std::string(method)) == pit->second.end()) return TextAnswer(405, "405 method not allowed\n");
    return std::nullopt;
  }

  // A body cut for its pace: its sender learns why where it still reads, and the log says who.
  void CutForPace() {
    cut_ = false;
    CutBody("request body cut: its bytes came too slowly while other requests waited for the room it held, "
            "answered with code 408");
    DropPledge();
  }
  void CutForReadLimit() {
    expired_ = false;
    CutBody("request body cut: it did not arrive within the read limit, answered with code 408");
  }
  void CutBody(std::string line) {
    beast::error_code ec;
    const auto peer = sock_.remote_endpoint(ec);
    const int64_t read = parser_ ? static_cast<int64_t>(parser_->get().body().data.size() + buf_.size()) : 0;
    Refuse(408, "Request Timeout\n");
    srv_->log.Warn(std::move(line), {lg::String("peer", ec ? std::string("unknown") : peer.address().to_string() + ":" +
                                                                                 std::to_string(peer.port())),
                                     lg::Int("bodyBytes", read)});
  }
  // The room this connection was counted on to give back has come back, or will not.
  void DropPledge() {
    srv_->pledged_whole.fetch_sub(std::exchange(pledged_whole_, 0));
    srv_->pledged_large.fetch_sub(std::exchange(pledged_large_, 0));
  }

  // Answers a request that is not read to its end, then closes the connection.
  void Refuse(int status, std::string body) {
    keep_alive_ = false;
    if (parser_) head_request_ = RefusedAsksHead();
    parser_.reset();
    room_.GiveBody();
    // Nothing more is parsed here; what the buffer holds goes now, not after the answer.
    buf_.clear();
    buf_.shrink_to_fit();
    HoldHead();
    Write(TextAnswer(status, std::move(body)));
  }

  // The method is known once the request line is in, before the head has ended; a line still
  // arriving, or too long to take, names it in its first bytes, which are still at hand.
  bool RefusedAsksHead() const {
    const auto& msg = parser_->get();
    if (!msg.target().empty()) return msg.method() == http::verb::head;
    return AsksHead(std::string_view(static_cast<const char*>(buf_.data().data()), buf_.size())).value_or(false);
  }

  void Dispatch() {
    reading_ = false;
    deadline_.store(0, std::memory_order_relaxed);
    auto& msg = parser_->get();
    keep_alive_ = msg.keep_alive() && !srv_->stopping.load();
    auto pit = srv_->routes.find(path_);
    RouteEntry* route = nullptr;
    if (pit != srv_->routes.end()) {
      auto mit = pit->second.find(std::string(msg.method_string()));
      if (mit == pit->second.end()) {
        room_.GiveBody();
        return Write(TextAnswer(405, "405 method not allowed\n"));
      }
      route = mit->second.get();
    } else {
      room_.GiveBody();
      return Write(TextAnswer(404, "404 page not found\n"));
    }
    // Near the end of a stop's grace period a handler would not finish in time.
    if (srv_->closing.load()) {
      room_.GiveBody();
      return Write(UnavailableAnswer());
    }
    int64_t limit = srv_->handler_limit;
    int64_t before = srv_->in_handlers.fetch_add(1);
    if (before >= limit) {
      srv_->in_handlers.fetch_sub(1);
      room_.GiveBody();
      Write(TextAnswer(503, "Service Unavailable\n"));
      srv_->LogOverHandlers(srv_->over_handlers.Hit(NowNs()));
      return;
    }
    // The monitor rests while no handler runs; this one may block, and then its loop must move.
    if (before == 0 && srv_->mon_resting.load()) srv_->WakeMonitor();

    const BodyBudget::Account account = room_.Hand();
    uint64_t seq = seq_.fetch_add(1) + 1;
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.path = std::move(path_);
    req.query = std::move(query_);
    for (const auto& f : msg) req.headers.emplace(Lower(f.name_string()), std::string(f.value()));
    req.body = std::move(msg.body().data);
    parser_.reset();
    HoldHead();
    int64_t now = NowNs();
    // The time the body waited for room counts against the request's time limit; the time its
    // sender took does not.
    const int64_t deadline = srv_->cfg.Timeout.count() > 0 ? now + Ns(srv_->cfg.Timeout) - room_.Waited() : 0;
    if (deadline) req.ctx = Context::Background().WithDeadline(Clock::time_point(std::chrono::nanoseconds(deadline)));

    if (now < route->slow_until.load(std::memory_order_relaxed)) {
      // A route that waits runs on a thread of its own; the loop goes on with other connections.
      std::function<void()> job = [self = shared_from_this(), route, seq, account, req = std::move(req)]() mutable {
        self->RunAside(route, req, seq, account);
      };
      if (srv_->StartJob(job)) {
        srv_->Watch({shared_from_this(), seq, deadline, route, now});
        return;
      }
      // No thread could be started (the process is at its limit of threads). Run here, the
      // handler would hold up the loop's other connections with nothing watching its time limit.
      job = nullptr;
      srv_->in_handlers.fetch_sub(1);
      BodyHold(srv_->bodies, account, &room_seq_, seq, std::nullopt).GiveBack();
      srv_->NotifyStop();
      if (Claim(seq)) Write(TextAnswer(503, "Service Unavailable\n"));
      srv_->LogNoThread(srv_->no_thread.Hit(now));
      return;
    }

    Response res;
    Runner* runner = tl_runner;
    if (runner) {
      std::lock_guard lk(runner->mu);
      runner->conn = this;
      runner->route = route;
      runner->seq = seq;
      runner->since = now;
      runner->deadline = deadline;
      runner->noted = false;
    }
    // This connection stays alive while its handler runs, even if a time-out answer moves it on.
    auto keep = shared_from_this();
    BodyHold hold(srv_->bodies, account, &room_seq_, seq, req.ctx.Deadline());
    req.body_hold = &hold;
    RunHandler(*route, req, res);
    if (runner) {
      std::lock_guard lk(runner->mu);
      runner->conn = nullptr;
    }
    srv_->in_handlers.fetch_sub(1);
    hold.GiveBack();
    srv_->NotifyStop();
    // Unless the time limit answered this request and the connection has moved on without it.
    if (Claim(seq)) {
      if (hold.refused) RefuseOverBodies();
      else if (PastLimit(req)) TimedOut();
      else Write(std::move(res));
    }
  }

  // A handler that returns once its request's time limit has passed gets the time-out answer, as
  // if the monitor had come first: what a handler gives at its limit is cut short (a batch that
  // stopped there) and must not read as a success.
  static bool PastLimit(const Request& req) {
    const auto deadline = req.ctx.Deadline();
    return deadline && Clock::now() >= *deadline;
  }

  void RunHandler(RouteEntry& route, const Request& req, Response& res) {
    try {
      route.handler(req, res);
    } catch (const std::exception& e) {
      srv_->log.Error("handler crashed", {lg::String("method", req.method), lg::String("path", req.path),
                                          lg::String("stack", utils::GetCallstack(e.what(), 3))});
      res = Response{};
      res.status = 500;
    } catch (...) {
      srv_->log.Error("handler crashed", {lg::String("method", req.method), lg::String("path", req.path)});
      res = Response{};
      res.status = 500;
    }
  }

  // On a pool thread: runs a request of a route that waits; its answer is written on the loop.
  void RunAside(RouteEntry* route, Request& req, uint64_t seq, BodyBudget::Account account) {
    Response res;
    const int64_t start = NowNs();
    const long slept = VoluntarySwitches();
    BodyHold hold(srv_->bodies, account, &room_seq_, seq, req.ctx.Deadline());
    req.body_hold = &hold;
    RunHandler(*route, req, res);
    int64_t end = NowNs();
    // A route that answers quickly again goes back to its loop once the hold passes. Time the
    // handler spent waiting for a core does not count: on a loaded machine it would keep a cheap
    // route aside for good, each request paying a thread hand-off. Only a handler that slept
    // (waited on a backend, a database or a lock) or ran long keeps it there.
    const int64_t took = end - start;
    if ((took >= kBlockedAfterNs && VoluntarySwitches() != slept) || took >= kBusyAfterNs)
      route->slow_until.store(end + kSlowRouteHoldNs, std::memory_order_relaxed);
    srv_->in_handlers.fetch_sub(1);
    hold.GiveBack();
    if (Claim(seq)) {
      if (hold.refused) asio::post(loop_->ioc, [self = shared_from_this()] { self->RefuseOverBodies(); });
      else if (PastLimit(req)) asio::post(loop_->ioc, [self = shared_from_this()] { self->TimedOut(); });
      else asio::post(loop_->ioc, [self = shared_from_this(), res = std::move(res)]() mutable { self->Write(std::move(res)); });
    }
    srv_->NotifyStop();
  }

  void Write(Response r) {
    // Once stopping, every answer closes its connection, so the client sends no more on it.
    if (srv_->stopping.load()) keep_alive_ = false;
    unsigned version = version_ == 10 ? 10 : 11;
    head_.clear();
    head_.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    head_.append(std::to_string(r.status));
    head_.push_back(' ');
    auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(r.status)));
    head_.append(reason.data(), reason.size());
    head_.append("\r\n");
    bool own_date = false;
    for (const auto& [k, v] : r.headers) {
      if (IEquals(k, "Content-Length") || IEquals(k, "Connection") || IEquals(k, "Transfer-Encoding")) continue;
      own_date = own_date || IEquals(k, "Date");
    }
    if (!own_date) {
      head_.append("Date: ");
      head_.append(DateText());
      head_.append("\r\n");
    }
    for (const auto& [k, v] : r.headers) {
      if (IEquals(k, "Content-Length") || IEquals(k, "Connection") || IEquals(k, "Transfer-Encoding")) continue;
      AppendHeaderText(head_, k);
      head_.append(": ");
      AppendHeaderText(head_, v);
      head_.append("\r\n");
    }
    if (!keep_alive_) {
      head_.append("Connection: close\r\n");
    } else if (version == 10) {
      head_.append("Connection: keep-alive\r\n");
    }
    bool bodyless = (r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304;
    if (!bodyless) {
      head_.append("Content-Length: ");
      head_.append(std::to_string(r.body.size()));
      head_.append("\r\n");
    }
    // An answer to HEAD carries the fields a GET's would, its Content-Length too, and no content.
    if (!bodyless && !head_request_) {
      body_ = std::move(r.body);
    } else {
      body_.clear();
    }
    head_.append("\r\n");
    deadline_.store(NowNs() + kIoTimeoutNs, std::memory_order_relaxed);
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head_), asio::buffer(body_)};
    asio::async_write(sock_, bufs, [self = shared_from_this()](beast::error_code ec, size_t) { self->Written(ec); });
  }

  void Written(beast::error_code ec) {
    if (body_.capacity() > 16384) body_ = std::string();
    if (ec || closing_) return Close();
    // Closing with input unread would reset the connection, and the client could lose the answer.
    if (!keep_alive_) return body_complete_ && buf_.size() == 0 && !Unread() ? Close() : Linger();
    StartRequest();
  }

  // Stops sending, then drops what the client still sends until it closes or time runs out.
  void Linger() {
    const int64_t now = NowNs();
    if (lingering_) {
      deadline_.store(std::min(now + kLingerNs, linger_until_), std::memory_order_relaxed);
    } else {
      lingering_ = true;
      linger_until_ = now + kLingerMostNs;
      srv_->AddLingering(this);
      room_.GiveBody();
      parser_.reset();
      buf_.clear();
      buf_.shrink_to_fit();
      HoldHead();
      beast::error_code ec;
      sock_.shutdown(tcp::socket::shutdown_send, ec);
      deadline_.store(now + kLingerNs, std::memory_order_relaxed);
    }
    buf_.clear();
    reading_ = true;
    sock_.async_read_some(buf_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->reading_ = false;
      if (ec || self->closing_) return self->Close();
      self->Linger();
    });
  }

  // True when the socket holds input not yet read.
  bool Unread() {
    beast::error_code ec;
    return sock_.available(ec) > 0 && !ec;
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    deadline_.store(0, std::memory_order_relaxed);
    // Unless its turn came meanwhile: OnRoom then gives the room back.
    room_.GiveBody();
    DropPledge();
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    buf_.clear();
    buf_.shrink_to_fit();
    room_.HoldHead(0, false);
    Unlink();
  }

  void Unlink() {
    srv_->RemoveLingering(this);
    {
      std::lock_guard lk(loop_->mu);
      if (!linked_) return;
      linked_ = false;
      if (prev_) prev_->next_ = next_;
      else loop_->conns = next_;
      if (next_) next_->prev_ = prev_;
      prev_ = next_ = nullptr;
    }
    srv_->open_conns.fetch_sub(1);
    srv_->NotifyStop();
  }

  tcp::socket sock_;
  Loop* loop_;
  Server::Impl* srv_;
  beast::flat_buffer buf_;
  std::optional<RequestParser> parser_;
  std::string path_, query_;
  std::string head_, body_;
  unsigned version_ = 11;
  // What the connection holds for the request being read, and its waits for room.
  ConnRoom room_;
  int64_t read_until_ = 0;  // when the request must have arrived
  std::atomic<uint64_t> room_seq_{0};  // see WaitingForRoom
  std::atomic<uint64_t> seq_{0};  // requests handed to handlers
  std::atomic<uint64_t> answered_{0};
  std::atomic<int64_t> deadline_{0};
  // See BehindAt, LastByte, Held.
  std::atomic<int64_t> behind_at_{0}, last_byte_{0}, held_{0}, held_large_{0};
  int64_t pledged_whole_ = 0, pledged_large_ = 0;  // see CutIfBehind
  int64_t linger_until_ = 0;
  LingerLink linger_link_;
  bool cut_ = false;  // the read is cancelled to cut the body for its pace
  bool expired_ = false;  // the read is cancelled at the read's limit
  bool header_checked_ = false;
  bool head_request_ = false;  // the request being answered is a HEAD
  bool body_complete_ = false;
  bool keep_alive_ = true;
  bool reading_ = false;
  bool closing_ = false;
  bool lingering_ = false;
  bool idle_at_stop_ = false;
  bool closed_ = false;
  // The loop's connection list (under the loop's mutex).
  bool linked_ = false;
  Conn* prev_ = nullptr;
  Conn* next_ = nullptr;
};

// True when the thread is running or waiting for a core (not asleep in a blocking call).
bool ThreadRunnable(pid_t tid) {
  if (tid == 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // "tid (name) S ...": the state follows the last ')'.
  const char* paren = std::strrchr(buf, ')');
  return paren && paren[1] == ' ' && paren[2] == 'R';
}

bool OutOfDescriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory;
}

}  // namespace

void Server::Impl::Accept(Loop* loop) {
  loop->acceptor->async_accept([this, loop](beast::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted) return;
    if (stopping.load()) {
      // Its request, if one came already, is answered.
      if (!ec) OnAccepted(loop, std::move(s));
      return;
    }
    if (ec) {
      if (OutOfDescriptors(ec)) {
        // Re-arming at once would spin while no descriptor is free; wait for some to close.
        accept_errno.store(ec.value());
        LogAcceptFailed(accept_failed.Hit(NowNs()));
        loop->retry->expires_after(100ms);
        loop->retry->async_wait([this, loop](beast::error_code ec) {
          if (!ec && !stopping.load()) Accept(loop);
        });
        return;
      }
    } else {
      OnAccepted(loop, std::move(s));
    }
    Accept(loop);
  });
}

namespace {

// How long a connection over the open limit is held for the first bytes of its request, which say
// whether its refusal may carry content: an answer to HEAD never does. A client sends its request
// as soon as it is connected, so the bytes follow the accept within a round trip.
constexpr auto kTurnawayWait = 500ms;

// Refuses a connection over the open limit: 503 and close, the answer's content only to a request
// known not to ask HEAD, none to one that asks it or that has not said (nothing, or too little,
// came), since either may be a HEAD.
void SendTurnaway(tcp::socket& s, std::optional<bool> head) {
  static constexpr std::string_view kRefused =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\nContent-Length: 20\r\n\r\nService Unavailable\n";
  static constexpr std::string_view kRefusedHead = kRefused.substr(0, kRefused.size() - 20);
  static constexpr std::string_view kRefusedUnknown =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\nContent-Length: 0\r\n\r\n";
  const std::string_view answer = !head ? kRefusedUnknown : *head ? kRefusedHead : kRefused;
  ::send(s.native_handle(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // Input left unread would turn the close into a reset, which may cost the client the answer.
  char drop[4096];
  for (int i = 0; i < 16 && ::recv(s.native_handle(), drop, sizeof drop, MSG_DONTWAIT) > 0; ++i) {
  }
  beast::error_code ec;
  s.shutdown(tcp::socket::shutdown_send, ec);
  s.close(ec);
}

// A connection over the open limit, held until its first bytes say whether it asks HEAD, or for
// kTurnawayWait at most.
class Turnaway : public std::enable_shared_from_this<Turnaway> {
 public:
  Turnaway(tcp::socket s, std::atomic<int64_t>& count)
      : sock_(std::move(s)), timer_(sock_.get_executor()), count_(count) {}
  ~Turnaway() { count_.fetch_sub(1); }

  void Start() {
    timer_.expires_after(kTurnawayWait);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Answer(std::nullopt);
    });
    Read();
  }

 private:
  void Read() {
    sock_.async_read_some(asio::buffer(first_ + got_, sizeof first_ - got_),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            if (self->answered_) return;
                            if (ec) return self->Answer(std::nullopt);
                            self->got_ += n;
                            auto head = AsksHead(std::string_view(self->first_, self->got_));
                            if (head) return self->Answer(head);
                            self->Read();
                          });
  }

  void Answer(std::optional<bool> head) {
    if (std::exchange(answered_, true)) return;
    timer_.cancel();
    SendTurnaway(sock_, head);
  }

  tcp::socket sock_;
  asio::steady_timer timer_;
  std::atomic<int64_t>& count_;
  char first_[5];
  size_t got_ = 0;
  bool answered_ = false;
};

}  // namespace

void Server::Impl::AddLingering(Conn* c) {
  std::lock_guard lk(linger_mu);
  auto& l = c->linger_link();
  if (l.listed) return;
  l.listed = true;
  l.prev = lingering_last;
  l.next = nullptr;
  (lingering_last ? lingering_last->linger_link().next : lingering_first) = c;
  lingering_last = c;
}

void Server::Impl::RemoveLingering(Conn* c) {
  std::lock_guard lk(linger_mu);
  auto& l = c->linger_link();
  if (std::exchange(l.evicted, false)) evicting.fetch_sub(1);
  if (!std::exchange(l.listed, false)) return;
  (l.prev ? l.prev->linger_link().next : lingering_first) = l.next;
  (l.next ? l.next->linger_link().prev : lingering_last) = l.prev;
  l.prev = l.next = nullptr;
}

bool Server::Impl::GivePlace() {
  std::shared_ptr<Conn> evicted;
  {
    std::lock_guard lk(linger_mu);
    if (evicting.load() >= turnaway_limit) return false;
    while (lingering_first && !evicted) {
      Conn* c = lingering_first;
      auto& l = c->linger_link();
      lingering_first = l.next;
      (lingering_first ? lingering_first->linger_link().prev : lingering_last) = nullptr;
      l.listed = false;
      l.prev = l.next = nullptr;
      // One already being destroyed gives its place back by itself.
      evicted = c->weak_from_this().lock();
      if (evicted) {
        l.evicted = true;
        evicting.fetch_add(1);
      }
    }
  }
  if (!evicted) return false;
  asio::post(evicted->loop()->ioc, [evicted] { evicted->Evict(); });
  return true;
}

void Server::Impl::OnAccepted(Loop* loop, tcp::socket s) {
  if (open_conns.fetch_add(1) >= open_limit) {
    // A connection only draining what a refused client still sends gives its place to this one.
    if (GivePlace()) return std::make_shared<Conn>(std::move(s), loop, this)->Start();
    open_conns.fetch_sub(1);
    if (turnaways.fetch_add(1) < turnaway_limit) {
      std::make_shared<Turnaway>(std::move(s), turnaways)->Start();
    } else {
      turnaways.fetch_sub(1);
      // Too many are waiting already: told by what has come so far.
      char first[5];
      ssize_t n = ::recv(s.native_handle(), first, sizeof first, MSG_PEEK | MSG_DONTWAIT);
      SendTurnaway(s, AsksHead(std::string_view(first, n > 0 ? static_cast<size_t>(n) : 0)));
    }
    LogOverConns(over_conns.Hit(NowNs()));
    return;
  }
  std::make_shared<Conn>(std::move(s), loop, this)->Start();
}

void* WorkerMain(void* arg);

struct WorkerStart {
  Server::Impl* srv;
  Worker* w;
};

// An idle thread, or a new one; nullptr when the pool is full or no thread can be started.
// The caller gives it work and wakes it.
Worker* Server::Impl::TakeWorkerLocked() {
  if (pool_closed) return nullptr;
  if (!idle.empty()) {
    Worker* w = idle.back();
    idle.pop_back();
    w->idle = false;
    return w;
  }
  if (workers.size() >= max_workers) return nullptr;
  auto w = std::make_unique<Worker>();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStackBytes);
  auto* start = new WorkerStart{this, w.get()};  // owned by the thread once it runs
  int rc = pthread_create(&w->thread, &attr, &WorkerMain, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    thread_errno.store(rc);
    return nullptr;
  }
  workers.push_back(std::move(w));
  return workers.back().get();
}

void* WorkerMain(void* arg) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(arg));
  start->srv->RunWorker(start->w);
  return nullptr;
}

bool Server::Impl::StartWorker(Loop* loop) {
  std::lock_guard lk(pool_mu);
  Worker* w = TakeWorkerLocked();
  if (!w) return false;
  loop->current.store(&w->runner);
  w->assigned = loop;
  w->cv.notify_one();
  return true;
}

bool Server::Impl::StartJob(std::function<void()>& job) {
  std::lock_guard lk(pool_mu);
  Worker* w = TakeWorkerLocked();
  if (!w) return false;
  w->job = std::move(job);
  w->cv.notify_one();
  return true;
}

void Server::Impl::RunWorker(Worker* w) {
  tl_runner = &w->runner;
  {
    std::lock_guard lk(w->runner.mu);
    w->runner.tid = static_cast<pid_t>(::syscall(SYS_gettid));
  }
  std::unique_lock lk(pool_mu);
  for (;;) {
    if (Loop* loop = w->assigned) {
      lk.unlock();
      while (loop->current.load() == &w->runner && !loop->stopped.load()) {
        try {
          loop->ioc.run_one();
        } catch (const std::exception& e) {
          log.Error("io loop task failed", {lg::String("error", e.what())});
        }
      }
      lk.lock();
      w->assigned = nullptr;
    } else if (w->job) {
      auto job = std::move(w->job);
      w->job = nullptr;
      lk.unlock();
      job();
      job = nullptr;  // what the job holds goes before the thread is offered again
      lk.lock();
    }
    if (w->quit) return;
    w->idle = true;
    idle.push_back(w);
    while (w->idle && !w->quit) {
      if (workers.size() <= keep_workers) {
        w->cv.wait(lk);
        continue;
      }
      if (w->cv.wait_for(lk, kIdleThreadExit) == std::cv_status::no_timeout) continue;
      if (!w->idle || w->quit || workers.size() <= keep_workers) continue;
      // Idle too long beyond the threads kept: leave, to be joined by the monitor.
      w->idle = false;
      idle.erase(std::find(idle.begin(), idle.end(), w));
      auto it = std::find_if(workers.begin(), workers.end(), [w](const auto& p) { return p.get() == w; });
      exited.push_back(std::move(*it));
      workers.erase(it);
      lk.unlock();
      WakeMonitor();
      return;
    }
    if (w->quit && !w->assigned && !w->job) return;
  }
}

void Server::Impl::ReapExited() {
  std::vector<std::unique_ptr<Worker>> done;
  {
    std::lock_guard lk(pool_mu);
    done.swap(exited);
  }
  for (auto& w : done) pthread_join(w->thread, nullptr);
}

void Server::Impl::Watch(Blocked b) {
  std::lock_guard lk(mon_mu);
  if (!mon_quit) incoming.push_back(std::move(b));
}

void Server::Impl::WakeMonitor() {
  std::lock_guard lk(mon_mu);
  mon_resting.store(false);
  mon_cv.notify_one();
}

void Server::Impl::CheckLoops(int64_t now) {
  for (auto& lp : loops) {
    Runner* r = lp->current.load();
    if (!r) continue;
    bool moved = true;
    {
      // Held until the loop has its new thread: a handler that ended in between would send its
      // thread back to the loop beside the new one, and the next handler it ran would be watched
      // by nobody. Under the lock the old thread finds the loop handed over and leaves it.
      std::lock_guard lk(r->mu);
      if (!r->conn || now - r->since < kBlockedAfterNs) continue;
      if (now - r->since < kBusyAfterNs && ThreadRunnable(r->tid)) continue;
      if (!r->noted) {
        // From now on the monitor answers the request when its time limit passes, and the
        // route's next requests run aside, off their loops.
        r->noted = true;
        AddBlocked({r->conn->shared_from_this(), r->seq, r->deadline, r->route, r->since});
        if (r->route) r->route->slow_until.store(now + kSlowRouteHoldNs, std::memory_order_relaxed);
      }
      // Tried again on the next tick when no thread is free.
      moved = StartWorker(lp.get());
    }
    if (!moved) LogStalled(stalled.Hit(now));
  }
}

void Server::Impl::AddBlocked(Blocked b) {
  if (b.deadline) blocked_due = std::min(blocked_due, b.deadline);
  blocked.push_back(std::move(b));
}

void Server::Impl::CheckBlocked(int64_t now, bool sweep) {
  if (!sweep && now < blocked_due) return;
  blocked_due = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < blocked.size();) {
    auto& b = blocked[i];
    bool done = b.conn->Answered(b.seq);
    if (!done && b.deadline && now >= b.deadline) {
      done = true;
      if (b.conn->Claim(b.seq)) {
        // A handler still waiting for room is refused as a body that does not fit is.
        if (b.conn->WaitingForRoom(b.seq)) {
          asio::post(b.conn->loop()->ioc, [c = b.conn] { c->RefuseOverBodies(); });
        } else {
          asio::post(b.conn->loop()->ioc, [c = b.conn] { c->TimedOut(); });
        }
      }
    }
    if (done) {
      b = std::move(blocked.back());
      blocked.pop_back();
    } else {
      if (b.deadline) blocked_due = std::min(blocked_due, b.deadline);
      // A route whose requests still wait stays aside until the next sweep and the hold after it,
      // also when none of them has ended for a while: back on its loop, its next request would
      // block the loop again, and with no thread left to take the loop over, hold it up.
      if (sweep && b.route && now - b.since >= kBlockedAfterNs)
        b.route->slow_until.store(std::max(b.route->slow_until.load(std::memory_order_relaxed),
                                           now + kSweepIntervalNs + kSlowRouteHoldNs),
                                  std::memory_order_relaxed);
      ++i;
    }
  }
}

void Server::Impl::Sweep(int64_t now) {
  for (auto& lp : loops) {
    std::vector<std::shared_ptr<Conn>> expired;
    {
      std::lock_guard lk(lp->mu);
      for (Conn* c = lp->conns; c; c = c->Next()) {
        int64_t d = c->Deadline();
        if (d && now > d)
          if (auto sp = c->weak_from_this().lock()) expired.push_back(std::move(sp));
      }
    }
    for (auto& c : expired) asio::post(lp->ioc, [c] { c->Expire(); });
  }
}

void Server::Impl::CutForWaiting(int64_t now) {
  // A body's pace matters only while another request waits for room it could give back.
  if (!bodies.Wanted(true)) return;
  // What cuts on their way will give back, read first: room they gave back meanwhile is then
  // counted twice, never not at all.
  const int64_t pledged = pledged_whole.load(), pledged_in_large = pledged_large.load();
  const BodyBudget::Shortfall s = bodies.Short(now + kCutUsefulNs);
  int64_t whole = s.whole - pledged, large = s.large - pledged_in_large;
  if (whole <= 0 && large <= 0) return;
  struct Holder {
    int64_t last_byte, held, large;
    Loop* loop;
    std::shared_ptr<Conn> conn;
  };
  std::vector<Holder> holders;
  for (auto& lp : loops) {
    std::lock_guard lk(lp->mu);
    for (Conn* c = lp->conns; c; c = c->Next()) {
      const int64_t at = c->BehindAt();
      if (at && now > at)
        if (auto sp = c->weak_from_this().lock())
          holders.push_back({c->LastByte(), c->Held(), c->HeldLarge(), lp.get(), std::move(sp)});
    }
  }
  // The longest silent first, and only as many as the room wanted needs.
  std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) { return a.last_byte < b.last_byte; });
  for (auto& h : holders) {
    if (whole <= 0 && large <= 0) break;
    if (whole <= 0 && h.large == 0) continue;
    whole -= h.held;
    large -= h.large;
    pledged_whole.fetch_add(h.held);
    pledged_large.fetch_add(h.large);
    asio::post(h.loop->ioc, [c = std::move(h.conn), held = h.held, l = h.large] { c->CutIfBehind(held, l); });
  }
}

void Server::Impl::AnswerHandlersAtStop() {
  int64_t count = 0;
  for (auto& lp : loops) {
    std::vector<std::shared_ptr<Conn>> busy;
    {
      std::lock_guard lk(lp->mu);
      for (Conn* c = lp->conns; c; c = c->Next())
        if (auto sp = c->weak_from_this().lock(); sp && sp->ClaimAtStop()) busy.push_back(std::move(sp));
    }
    count += static_cast<int64_t>(busy.size());
    for (auto& c : busy) asio::post(lp->ioc, [c] { c->AnswerAtStop(); });
  }
  if (count > 0) log.Warn("stopping with requests still in handlers, answered with code 503", {lg::Int("count", count)});
}

void Server::Impl::CloseIdle(Loop* loop) {
  std::vector<std::shared_ptr<Conn>> all;
  {
    std::lock_guard lk(loop->mu);
    for (Conn* c = loop->conns; c; c = c->Next())
      if (auto sp = c->weak_from_this().lock()) all.push_back(std::move(sp));
  }
  for (auto& c : all) c->CloseIfIdle();
}

void Server::Impl::Monitor() {
  int64_t next_sweep = NowNs() + kSweepIntervalNs, next_cut = NowNs() + kCutIntervalNs;
  std::unique_lock lk(mon_mu);
  while (!mon_quit) {
    if (in_handlers.load() > 0 || !blocked.empty() || !incoming.empty()) {
      mon_cv.wait_for(lk, kMonitorTick, [this] { return mon_quit; });
    } else {
      // Nothing runs: sleep until the next sweep, unless a handler starts meanwhile.
      mon_resting.store(true);
      if (in_handlers.load() == 0) {
        const int64_t due = bodies.Wanted(true) ? std::min(next_sweep, next_cut) : next_sweep;
        int64_t wait = std::max<int64_t>(due - NowNs(), 0);
        mon_cv.wait_for(lk, std::chrono::nanoseconds(wait), [this] { return mon_quit || !mon_resting.load(); });
      }
      mon_resting.store(false);
    }
    if (mon_quit) break;
    for (auto& b : incoming) AddBlocked(std::move(b));
    incoming.clear();
    lk.unlock();
    int64_t now = NowNs();
    CheckLoops(now);
    CheckBlocked(now, now >= next_sweep);
    LogOverHandlers(over_handlers.Due(now));
    LogOverConns(over_conns.Due(now));
    LogOverBody(over_body.Due(now));
    LogOverHead(over_head.Due(now));
    LogNoThread(no_thread.Due(now));
    LogAcceptFailed(accept_failed.Due(now));
    LogStalled(stalled.Due(now));
    ReapExited();
    if (now >= next_sweep) {
      Sweep(now);
      next_sweep = now + kSweepIntervalNs;
    }
    if (now >= next_cut) {
      CutForWaiting(now);
      next_cut = now + kCutIntervalNs;
    }
    lk.lock();
  }
}

Server::Server(ServerConfig cfg, logger::Logger log) : impl_(std::make_unique<Impl>()) {
  impl_->cfg = std::move(cfg);
  impl_->log = std::move(log);
}

namespace {
// Servers whose stop left threads in handlers: those threads still use them, so they stay for the
// life of the process (which is ending, since a stop was asked).
std::mutex left_mu;
std::vector<std::unique_ptr<Server::Impl>>* left_servers = nullptr;
}  // namespace

Server::~Server() {
  Stop();
  if (!impl_->left_running.empty()) {
    std::lock_guard lk(left_mu);
    if (!left_servers) left_servers = new std::vector<std::unique_ptr<Server::Impl>>();
    left_servers->push_back(std::move(impl_));
  }
}

Status Server::AddRoutes(const std::vector<Route>& routes, std::string_view prefix) {
  for (const auto& r : routes) {
    std::string full = JoinPath(prefix, r.path);
    auto& methods = impl_->routes[full];
    if (methods.count(r.method)) return Fail("duplicate route " + r.method + " " + full);
    methods[r.method] = std::make_unique<RouteEntry>();
    methods[r.method]->handler = r.handler;
    ++impl_->route_count;
  }
  return {};
}

size_t Server::RouteCount() const { return impl_->route_count; }

Status Server::Start() {
  auto& d = *impl_;
  // The cores this process may run on (a cpuset or affinity mask may grant fewer than the
  // machine has): more loops than that only take turns on them, and their connections wait.
  int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (cpu_set_t set; sched_getaffinity(0, sizeof(set), &set) == 0) cores = std::max(1, CPU_COUNT(&set));
  d.io_threads = d.cfg.IoThreads > 0 ? d.cfg.IoThreads : cores;
  d.handler_limit = std::max<int64_t>(d.cfg.MaxConns, 1);
  // A thread per loop, and one for every request in a handler, since each may block; the pool
  // keeps a few spare ones, started as needed, so that a loop blocked in a handler moves at once.
  d.max_workers = static_cast<size_t>(d.io_threads + d.handler_limit);
  d.keep_workers = static_cast<size_t>(d.io_threads + (d.cfg.HandlerThreads > 0 ? d.cfg.HandlerThreads : d.io_threads));
  const ConnCaps caps = ConnCapsFor(d.cfg.MaxOpenConns);
  d.open_limit = caps.open;
  d.turnaway_limit = caps.turnaways;
  const int64_t body_limit =
      std::max<int64_t>(d.cfg.MaxBodyMemory > 0 ? d.cfg.MaxBodyMemory : kDefaultBodyMemory, d.cfg.MaxBytes);
  d.bodies.SetLimits(body_limit, body_limit - body_limit / 4, kSmallHold);
  d.heads.limit = std::max<int64_t>(d.cfg.MaxHeadMemory > 0 ? d.cfg.MaxHeadMemory : 64 << 20, 2 * kHeaderLimit);

  beast::error_code ec;
  auto addr = asio::ip::make_address(d.cfg.Host, ec);
  if (ec) return Fail("invalid listen address " + d.cfg.Host + ": " + ec.message());
  tcp::endpoint ep(addr, d.cfg.Port);
  for (int i = 0; i < d.io_threads; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->acceptor = std::make_unique<tcp::acceptor>(loop->ioc);
    loop->retry = std::make_unique<asio::steady_timer>(loop->ioc);
    d.loops.push_back(std::move(loop));
  }
  // Every loop listens on a socket of its own on the one port (SO_REUSEPORT), so that the kernel
  // hands each new connection to one loop's queue: no loop wakes for a connection another takes,
  // and none hands connections to the others. SO_REUSEPORT alone would also let a second server
  // (a start by mistake, a forgotten old one) listen beside this one and take part of its
  // connections, so the port is first proven free by a listening socket without it, which fails
  // wherever anything listens or is bound without leave to share; it closes before the loops'
  // sockets take the port it held (for port 0, the one the kernel picked).
  {
    tcp::acceptor probe(d.loops.front()->ioc);
    probe.open(ep.protocol(), ec);
    if (!ec) probe.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) probe.bind(ep, ec);
    if (!ec) probe.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) ep.port(probe.local_endpoint(ec).port());
  }
  for (size_t i = 0; i < d.loops.size() && !ec; ++i) {
    auto& a = *d.loops[i]->acceptor;
    a.open(ep.protocol(), ec);
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (!ec) d.port = ep.port();
  if (ec) {
    d.loops.clear();
    const std::string host = addr.is_v6() ? "[" + d.cfg.Host + "]" : d.cfg.Host;
    return Fail("listen on " + host + ":" + std::to_string(d.cfg.Port) + " failed: " + ec.message());
  }
  for (auto& loop : d.loops) {
    loop->work.emplace(loop->ioc.get_executor());
    d.Accept(loop.get());
    d.StartWorker(loop.get());
  }
  d.monitor = std::thread([&d] { d.Monitor(); });
  d.started = true;
  return {};
}

uint16_t Server::Port() const { return impl_->port; }

int64_t Server::OpenLimit() const {
  return impl_->started ? impl_->open_limit : ConnCapsFor(impl_->cfg.MaxOpenConns).open;
}

void Server::Stop() {
  auto& d = *impl_;
  if (!d.started) return;
  {
    std::lock_guard lk(d.stop_mu);
    if (d.stopped) return;
  }
  // The grace period's end is kept for writing the last answers and letting the threads go: the
  // process's stop divides it (stop.h), or this server's own where the process does not stop.
  const auto plan = context::CurrentStop().value_or(
      context::PlanStop(Clock::now(), std::chrono::duration_cast<Clock::duration>(d.cfg.ShutdownGrace)));
  const auto handlers_until = plan.answers_by;
  const auto writes_until = plan.writes_by;
  const auto end = plan.by;

  // Stop reading new requests, answer every request read, then close.
  d.stopping.store(true);
  for (auto& lp : d.loops) {
    Loop* loop = lp.get();
    asio::post(loop->ioc, [&d, loop] {
      beast::error_code ec;
      // Connections the kernel completed but nobody accepted yet would be reset by the close;
      // take them, so that a request that came on one is answered.
      loop->acceptor->non_blocking(true, ec);
      for (int i = 0; i < 4096 && !ec; ++i) {
        tcp::socket s(loop->ioc);
        loop->acceptor->accept(s, ec);
        if (!ec) d.OnAccepted(loop, std::move(s));
      }
      loop->acceptor->close(ec);
      loop->retry->cancel();
      d.CloseIdle(loop);
    });
  }
  {
    std::unique_lock lk(d.stop_mu);
    d.stop_cv.wait_until(lk, handlers_until,
                         [&d] { return d.in_handlers.load() == 0 && d.open_conns.load() == 0; });
  }
  // Handlers still running would not end in time: their requests are answered now, and their
  // own answers dropped when they come. Every answer ready by now is written while the loops run on.
  d.closing.store(true);
  d.AnswerHandlersAtStop();
  // Requests waiting for room would not get it in time.
  d.bodies.Close();
  {
    std::unique_lock lk(d.stop_mu);
    d.stop_cv.wait_until(lk, writes_until, [&d] { return d.open_conns.load() == 0; });
  }
  {
    std::lock_guard lk(d.mon_mu);
    d.mon_quit = true;
  }
  d.mon_cv.notify_all();
  if (d.monitor.joinable()) d.monitor.join();
  // The connections these hold must go before their loops do.
  d.blocked.clear();
  {
    std::lock_guard lk(d.mon_mu);
    d.incoming.clear();
  }
  for (auto& lp : d.loops) {
    lp->stopped.store(true);
    lp->work.reset();
    lp->ioc.stop();
  }
  std::vector<std::unique_ptr<Worker>> all;
  {
    std::lock_guard lk(d.pool_mu);
    d.pool_closed = true;
    for (auto& w : d.workers) {
      w->quit = true;
      w->cv.notify_all();
      all.push_back(std::move(w));
    }
    for (auto& w : d.exited) all.push_back(std::move(w));
    d.workers.clear();
    d.exited.clear();
    d.idle.clear();
  }
  // Threads still in a handler at the end of the grace period are left to finish it; the others
  // leave at once.
  const auto join_until = std::max(end, Clock::now() + 50ms);
  const auto wall = std::chrono::system_clock::now() + (join_until - Clock::now());
  const auto wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
  const timespec until{static_cast<time_t>(wall_ns / 1000000000), static_cast<long>(wall_ns % 1000000000)};
  for (auto& w : all) {
    if (pthread_timedjoin_np(w->thread, nullptr, &until) == 0) continue;
    pthread_detach(w->thread);
    d.left_running.push_back(std::move(w));
  }
  // Connections still open past the grace period go with their loops, unless a thread left in a
  // handler still uses them.
  if (d.left_running.empty()) d.loops.clear();
  {
    std::lock_guard lk(d.stop_mu);
    d.stopped = true;
  }
  d.stop_cv.notify_all();
}

void Server::Wait() {
  std::unique_lock lk(impl_->stop_mu);
  impl_->stop_cv.wait(lk, [this] { return impl_->stopped; });
}

size_t Server::LeftRunning() const {
  std::lock_guard lk(impl_->stop_mu);
  return impl_->stopped ? impl_->left_running.size() : 0;
}

void BlockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForTerminationSignal() {
  BlockTerminationSignals();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  sigwait(&set, &sig);
  return sig;
}

}  // namespace velk::framework::httpserver
