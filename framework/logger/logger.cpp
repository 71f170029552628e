#include "framework/logger/logger.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>

#include "framework/logger/cut.h"
#include "framework/utils/text.h"

namespace velk::framework::logger {

std::string LevelText(Level l) {
  int n = static_cast<int>(l);
  auto base = [](int b, const char* name, int n) {
    return n == b ? std::string(name) : std::string(name) + (n > b ? "+" : "") + std::to_string(n - b);
  };
  if (n < 0) return base(-4, "DEBUG", n);
  if (n < 4) return base(0, "INFO", n);
  if (n < 8) return base(4, "WARN", n);
  return base(8, "ERROR", n);
}

bool LevelFromName(std::string_view name, Level& out) {
  if (name == "debug") out = Level::Debug;
  else if (name == "info") out = Level::Info;
  else if (name == "warn") out = Level::Warn;
  else if (name == "error") out = Level::Error;
  else return false;
  return true;
}

Value Value::Str(std::string s) { Value v; v.kind_ = Kind::String; v.s_ = std::move(s); return v; }
Value Value::Int(int64_t x) { Value v; v.kind_ = Kind::Int; v.i_ = x; return v; }
Value Value::Uint(uint64_t x) { Value v; v.kind_ = Kind::Uint; v.u_ = x; return v; }
Value Value::Float(double x) { Value v; v.kind_ = Kind::Float; v.f_ = x; return v; }
Value Value::Bool(bool x) { Value v; v.kind_ = Kind::Bool; v.i_ = x ? 1 : 0; return v; }
Value Value::Dur(std::chrono::nanoseconds d) { Value v; v.kind_ = Kind::Duration; v.i_ = d.count(); return v; }
Value Value::TimeV(utils::Time t) { Value v; v.kind_ = Kind::Time; v.t_ = t; return v; }
Value Value::Group(std::vector<Attr> attrs) {
  Value v;
  v.kind_ = Kind::Group;
  v.group_ = std::make_shared<const std::vector<Attr>>(std::move(attrs));
  return v;
}
Value Value::Valuer(std::shared_ptr<const LogValuer> x) {
  Value v;
  v.kind_ = x ? Kind::Valuer : Kind::Null;
  v.valuer_ = std::move(x);
  return v;
}
Value Value::RawJson(std::string json) { Value v; v.kind_ = Kind::Raw; v.s_ = std::move(json); return v; }

const std::vector<Attr>& Value::group() const {
  static const std::vector<Attr> kEmpty;
  return group_ ? *group_ : kEmpty;
}

Attr Err(const Error& e) { return ErrKey("error", e); }
Attr ErrKey(std::string key, const Error& e) {
  if (!e) return {std::move(key), Value()};
  return {std::move(key), Value::Str(e.Text())};
}

Attr Caller(const std::source_location& loc) {
  std::string_view path = loc.file_name();
  auto slash = path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view dir;
  if (slash != std::string_view::npos) {
    std::string_view parent = path.substr(0, slash);
    auto s2 = parent.rfind('/');
    dir = s2 == std::string_view::npos ? parent : parent.substr(s2 + 1);
  }
  std::string text;
  if (!dir.empty()) {
    text.append(dir);
    text.push_back('/');
  }
  text.append(file);
  text.push_back(':');
  text += std::to_string(loc.line());
  return String("caller", std::move(text));
}

namespace {

// Each line goes out, newline included, straight from the caller's buffer: nothing waits in a
// user-space buffer, so a line is in the file or pipe as soon as Write returns and nothing is left to
// lose at exit or in a crash. Lines never interleave. A pipe keeps a write of up to PIPE_BUF bytes
// whole or takes none of it, so such writes share a lock that only an exclusive writer waits on;
// every other write (to a file, whose write is cut short when the disk fills; a longer line on a
// pipe; a terminal; a socket) holds it alone, and so finishes a cut line before another starts.
//
// A reader that stops reading costs lines, not the caller's time: the descriptor is written without
// blocking, and a line waits at most `wait` for room, then is dropped. Once a wait has run out, the
// later lines are not waited for until one goes through. Before the next line that goes out, a cut
// line gets its newline and one line tells how many lines were dropped.
class FdSink : public Sink {
 public:
  FdSink(int fd, std::chrono::milliseconds wait) : fd_(fd), out_(fd), wait_(wait) {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // A long line on a pipe must not wait behind a steady stream of short ones.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
    struct stat st {};
    if (fstat(fd_, &st) != 0 || S_ISREG(st.st_mode)) return;
    if (S_ISSOCK(st.st_mode)) {
      how_ = How::kSend;
      return;
    }
    if (!S_ISFIFO(st.st_mode) && !(S_ISCHR(st.st_mode) && isatty(fd_))) return;
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
      how_ = How::kNonBlocking;
    } else if (OpenOwn(st)) {
      how_ = How::kNonBlocking;
    } else {
      how_ = How::kPolled;
      return;  // a write after poll holds the lock alone, or another writer could take the room
    }
    if (S_ISFIFO(st.st_mode)) whole_up_to_ = PIPE_BUF;
  }
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  ~FdSink() override {
    pthread_rwlock_destroy(&lock_);
    if (out_ != fd_) ::close(out_);
  }

  void Write(Level, std::string_view line) override {
    static const char kNewline = '\n';
    iovec iov[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>(&kNewline), 1}};
    const size_t size = line.size() + 1;
    if (size <= whole_up_to_ && !owed_.load(std::memory_order_relaxed)) {
      pthread_rwlock_rdlock(&lock_);
      if (Send(iov, 2, size) != size) Dropped();
      pthread_rwlock_unlock(&lock_);
      return;
    }
    pthread_rwlock_wrlock(&lock_);
    if (owed_.load(std::memory_order_relaxed) && !PayOwed()) {
      Dropped();
    } else if (const size_t sent = Send(iov, 2, size); sent != size) {
      Dropped();
      if (sent > 0) cut_ = true;
    }
    pthread_rwlock_unlock(&lock_);
  }

 private:
  enum class How {
    kBlocking,     // a file or a device that always takes what is written
    kNonBlocking,  // a descriptor that says when it is full
    kSend,         // a socket: each send says it must not block
    kPolled,       // a descriptor that blocks: written only after poll finds room
  };
  using Clock = std::chrono::steady_clock;

  // A descriptor of the sink's own on the same pipe or terminal, without blocking. The one it was
  // given is shared with other processes, whose writes must keep blocking.
  bool OpenOwn(const struct stat& st) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own < 0) return false;
    struct stat same {};
    if (fstat(own, &same) != 0 || same.st_dev != st.st_dev || same.st_ino != st.st_ino) {
      ::close(own);
      return false;
    }
    out_ = own;
    return true;
  }

  void Dropped() {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    owed_.store(true, std::memory_order_relaxed);
  }

  // The newline of a cut line, then the count of dropped lines; false when the descriptor did not
  // take them. Called holding the lock alone.
  bool PayOwed() {
    if (cut_) {
      static const char kNewline = '\n';
      iovec nl{const_cast<char*>(&kNewline), 1};
      if (Send(&nl, 1, 1) != 1) return false;
      cut_ = false;
    }
    if (const uint64_t n = dropped_.load(std::memory_order_relaxed); n > 0) {
      std::string notice = "{\"time\":";
      utils::AppendJsonString(notice, utils::Time::Now().FormatRFC3339Nano(), false);
      notice += ",\"level\":\"WARN\",\"msg\":\"log lines dropped\",\"count\":";
      notice += std::to_string(n);
      notice += "}\n";
      iovec v{notice.data(), notice.size()};
      if (const size_t sent = Send(&v, 1, notice.size()); sent != notice.size()) {
        cut_ = sent > 0;
        return false;
      }
      dropped_.fetch_sub(n, std::memory_order_relaxed);
    }
    owed_.store(false, std::memory_order_relaxed);
    return true;
  }

  // Writes `total` bytes from `iov`; returns how many went out.
  size_t Send(iovec* iov, int n, size_t total) {
    size_t done = 0;
    std::optional<Clock::time_point> deadline;
    while (done < total) {
      const ssize_t w = WriteSome(iov, n);
      if (w > 0) {
        done += static_cast<size_t>(w);
        if (stalled_.load(std::memory_order_relaxed)) stalled_.store(false, std::memory_order_relaxed);
        auto left = static_cast<size_t>(w);
        while (n > 0 && left >= iov->iov_len) {
          left -= iov->iov_len;
          ++iov;
          --n;
        }
        if (n > 0) {
          iov->iov_base = static_cast<char*>(iov->iov_base) + left;
          iov->iov_len -= left;
        }
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitForRoom(deadline)) continue;
      break;  // the log cannot be written: what is left of the line is dropped
    }
    return done;
  }

  ssize_t WriteSome(const iovec* iov, int n) {
    switch (how_) {
      case How::kSend: {
        msghdr m{};
        m.msg_iov = const_cast<iovec*>(iov);
        m.msg_iovlen = static_cast<size_t>(n);
        return ::sendmsg(out_, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
      }
      case How::kPolled: {
        pollfd p{out_, POLLOUT, 0};
        if (::poll(&p, 1, 0) != 1) {
          errno = EAGAIN;
          return -1;
        }
        // Room was found; a pipe has room for PIPE_BUF bytes at least.
        iovec part[2];
        int parts = 0;
        for (size_t room = PIPE_BUF; parts < n && room > 0; ++parts) {
          part[parts] = iov[parts];
          part[parts].iov_len = std::min(part[parts].iov_len, room);
          room -= part[parts].iov_len;
        }
        return ::writev(out_, part, parts);
      }
      default:
        return ::writev(out_, iov, n);
    }
  }

  // Waits until the descriptor may take more, up to the line's deadline; false when the line is
  // to be dropped.
  bool WaitForRoom(std::optional<Clock::time_point>& deadline) {
    if (how_ == How::kBlocking || stalled_.load(std::memory_order_relaxed)) return false;
    const auto now = Clock::now();
    if (!deadline) deadline = now + wait_;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    pollfd p{out_, POLLOUT, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX))) == 0) {
      stalled_.store(true, std::memory_order_relaxed);
      return false;
    }
    return true;
  }

  const int fd_;
  int out_;  // what is written to: fd_, or a descriptor of the sink's own on the same file
  const std::chrono::milliseconds wait_;
  How how_ = How::kBlocking;
  size_t whole_up_to_ = 0;  // lines (with their newline) up to this size are written whole by the kernel
  pthread_rwlock_t lock_;
  std::atomic<bool> owed_{false};     // a cut line's newline or a count of dropped lines is to be written
  std::atomic<uint64_t> dropped_{0};  // lines dropped since the last count was written
  std::atomic<bool> stalled_{false};  // a wait ran out and no byte went out since
  bool cut_ = false;                  // a line went out without its end; changed holding the lock alone
};

// The longest prefix of `s` of at most `limit` bytes that does not end inside a UTF-8 sequence.
size_t Utf8Prefix(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s.size();
  size_t n = limit;
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++back) --n;
  return n;
}

// `text` is the start of a value whose full text is `full` bytes long.
void AppendCut(std::string& out, std::string_view text, size_t full, size_t limit) {
  std::string cut(text.substr(0, Utf8Prefix(text, limit)));
  cut += "...(cut, ";
  cut += std::to_string(full);
  cut += " bytes)";
  utils::AppendJsonString(out, cut, false);
}

void AppendAttrs(std::string& out, const std::vector<Attr>& attrs, bool& first, size_t limit);

void AppendKeyed(std::string& out, const Attr& a, bool& first, size_t limit) {
  // Empty groups and empty attributes are left out, as structured loggers usually do.
  if (a.value.kind() == Value::Kind::Group) {
    if (a.value.group().empty()) return;
    if (a.key.empty()) {  // inline group
      AppendAttrs(out, a.value.group(), first, limit);
      return;
    }
  }
  if (!first) out.push_back(',');
  first = false;
  utils::AppendJsonString(out, a.key, false);
  out.push_back(':');
  AppendValueJsonCut(out, a.value, limit);
}

void AppendAttrs(std::string& out, const std::vector<Attr>& attrs, bool& first, size_t limit) {
  for (const auto& a : attrs) AppendKeyed(out, a, first, limit);
}

}  // namespace

void AppendValueJson(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::String: utils::AppendJsonString(out, v.str(), false); break;
    case Value::Kind::Int: utils::AppendJsonInt(out, v.i()); break;
    case Value::Kind::Uint: utils::AppendJsonUint(out, v.u()); break;
    case Value::Kind::Float: utils::AppendJsonDouble(out, v.f()); break;
    case Value::Kind::Bool: out += v.i() ? "true" : "false"; break;
    case Value::Kind::Duration: utils::AppendJsonInt(out, v.i()); break;
    case Value::Kind::Time: utils::AppendJsonString(out, v.time().FormatRFC3339Nano(), false); break;
    case Value::Kind::Raw: out += v.str(); break;
    case Value::Kind::Group: {
      out.push_back('{');
      bool first = true;
      AppendAttrs(out, v.group(), first, std::string::npos);
      out.push_back('}');
      break;
    }
    case Value::Kind::Valuer: AppendValueJson(out, v.valuer()->LogValue()); break;
  }
}

void AppendValueJsonCut(std::string& out, const Value& v, size_t limit) {
  switch (v.kind()) {
    case Value::Kind::String:
      if (v.str().size() > limit) {
        AppendCut(out, v.str(), v.str().size(), limit);
      } else {
        utils::AppendJsonString(out, v.str(), false);
      }
      break;
    case Value::Kind::Raw:
      if (v.str().size() > limit) {
        AppendCut(out, v.str(), v.str().size(), limit);
      } else {
        out += v.str();
      }
      break;
    case Value::Kind::Group: {
      const size_t start = out.size();
      out.push_back('{');
      bool first = true;
      AppendAttrs(out, v.group(), first, limit);
      out.push_back('}');
      if (out.size() - start > limit) {
        std::string text = out.substr(start);
        out.resize(start);
        AppendCut(out, text, text.size(), limit);
      }
      break;
    }
    case Value::Kind::Valuer: AppendValueJsonCut(out, v.valuer()->LogValue(), limit); break;
    default: AppendValueJson(out, v); break;
  }
}

Attr Repeated(const Attr& a) {
  if (a.key.empty() || (a.value.kind() == Value::Kind::Group && a.value.group().empty())) return a;
  std::string json;
  AppendValueJsonCut(json, a.value, kRepeatedValueBytes);
  return Raw(a.key, std::move(json));
}

// The process's sinks and default logger are never destroyed: pool tasks may still log while the
// process tears its statics down.
std::shared_ptr<Sink> StdoutSink() {
  static auto* s = new std::shared_ptr<Sink>(FileDescriptorSink(STDOUT_FILENO));
  return *s;
}
std::shared_ptr<Sink> StderrSink() {
  static auto* s = new std::shared_ptr<Sink>(FileDescriptorSink(STDERR_FILENO));
  return *s;
}
std::shared_ptr<Sink> FileDescriptorSink(int fd, std::chrono::milliseconds wait) {
  return std::make_shared<FdSink>(fd, wait);
}

struct MemorySink::Impl {
  std::mutex mu;
  std::vector<std::string> lines;
};
MemorySink::MemorySink() : impl_(std::make_shared<Impl>()) {}
void MemorySink::Write(Level, std::string_view line) {
  std::lock_guard lk(impl_->mu);
  impl_->lines.emplace_back(line);
}
std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lk(impl_->mu);
  return impl_->lines;
}
void MemorySink::Clear() {
  std::lock_guard lk(impl_->mu);
  impl_->lines.clear();
}

namespace {

// An attribute bound to a logger. `shown` is set once a line carried the value at full length; it
// is shared by every logger derived from the one that bound it, and left null for values too short
// to be cut on repetition.
struct Bound {
  Attr attr;
  std::shared_ptr<std::atomic<bool>> shown;
};

Bound Bind(Attr a) {
  const auto kind = a.value.kind();
  const bool may_be_long = kind == Value::Kind::Group || kind == Value::Kind::Valuer ||
                           ((kind == Value::Kind::String || kind == Value::Kind::Raw) &&
                            a.value.str().size() > kRepeatedValueBytes);
  Bound b{std::move(a), nullptr};
  if (may_be_long) b.shown = std::make_shared<std::atomic<bool>>(false);
  return b;
}

void AppendBound(std::string& out, const std::vector<Bound>& bound, bool& first) {
  for (const auto& b : bound) {
    const bool repeated = b.shown && b.shown->exchange(true, std::memory_order_relaxed);
    AppendKeyed(out, b.attr, first, repeated ? kRepeatedValueBytes : kMaxValueBytes);
  }
}

}  // namespace

struct Logger::Impl {
  std::shared_ptr<Sink> sink;
  // Attributes already opened by With/WithGroup, as a path of groups.
  std::vector<Bound> attrs;
  std::vector<std::string> groups;  // open group names, outermost first
  std::vector<std::vector<Bound>> group_attrs;  // attributes added inside each open group

  // Open group `i` holding its own attributes, the inner groups and, innermost, the record's.
  // Left out when nothing is inside.
  void AppendOpen(std::string& out, size_t i, const std::vector<Attr>& record, bool& first) const {
    if (i == groups.size()) {
      AppendAttrs(out, record, first, kMaxValueBytes);
      return;
    }
    std::string inner;
    bool inner_first = true;
    AppendBound(inner, group_attrs[i], inner_first);
    AppendOpen(inner, i + 1, record, inner_first);
    if (inner.empty()) return;
    if (!first) out.push_back(',');
    first = false;
    utils::AppendJsonString(out, groups[i], false);
    out += ":{";
    out += inner;
    out.push_back('}');
  }
};

Logger::Logger() : Logger(Default()) {}

Logger::Logger(std::shared_ptr<Sink> sink, Level min_level)
    : level_(std::make_shared<std::atomic<int>>(static_cast<int>(min_level))) {
  auto impl = std::make_shared<Impl>();
  impl->sink = std::move(sink);
  impl_ = std::move(impl);
}

Logger Logger::With(std::vector<Attr> attrs) const {
  Logger l = *this;
  auto impl = std::make_shared<Impl>(*impl_);
  auto& into = impl->groups.empty() ? impl->attrs : impl->group_attrs.back();
  for (auto& a : attrs) into.push_back(Bind(std::move(a)));
  l.impl_ = std::move(impl);
  return l;
}

Logger Logger::WithGroup(std::string name) const {
  if (name.empty()) return *this;
  Logger l = *this;
  auto impl = std::make_shared<Impl>(*impl_);
  impl->groups.push_back(std::move(name));
  impl->group_attrs.emplace_back();
  l.impl_ = std::move(impl);
  return l;
}

Level Logger::MinLevel() const { return static_cast<Level>(level_->load(std::memory_order_relaxed)); }
void Logger::SetMinLevel(Level l) { level_->store(static_cast<int>(l), std::memory_order_relaxed); }
bool Logger::Enabled(Level l) const { return static_cast<int>(l) >= level_->load(std::memory_order_relaxed); }
const std::shared_ptr<Sink>& Logger::sink() const { return impl_->sink; }
void Logger::Flush() const {
  if (impl_->sink) impl_->sink->Flush();
}

void Logger::Log(Level level, std::string_view msg, std::vector<Attr> attrs) const {
  static const Context kNone;
  Log(kNone, level, msg, std::move(attrs));
}

namespace {

// The buffer a thread builds its lines in, kept from one line to the next so that a line costs no
// allocation. A line logged while another is being built (by a value that renders itself) builds in
// a buffer of its own.
class LineBuffer {
 public:
  LineBuffer() {
    if (!tl_busy_ && !tl_gone_) {
      tl_busy_ = true;
      line_ = &Kept().line;
      line_->clear();
    } else {
      line_ = &own_;
    }
  }
  ~LineBuffer() {
    if (line_ != &own_) {
      // One huge line does not keep its memory for the thread's lifetime.
      if (line_->capacity() > kKeptBytes) std::string().swap(*line_);
      tl_busy_ = false;
    }
  }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  std::string& line() { return *line_; }

 private:
  static constexpr size_t kKeptBytes = 64 * 1024;
  struct KeptLine {
    std::string line;
    // Lines logged after this at thread exit (from other thread-local destructors) use their own.
    ~KeptLine() { tl_gone_ = true; }
  };
  static KeptLine& Kept() {
    thread_local KeptLine kept;
    return kept;
  }
  static thread_local bool tl_busy_;
  static thread_local bool tl_gone_;
  std::string* line_;
  std::string own_;
};
thread_local bool LineBuffer::tl_busy_ = false;
thread_local bool LineBuffer::tl_gone_ = false;

}  // namespace

void Logger::Log(const Context& ctx, Level level, std::string_view msg, std::vector<Attr> attrs) const {
  if (!Enabled(level) || !impl_->sink) return;
  LineBuffer buffer;
  std::string& line = buffer.line();
  line.reserve(256);
  line += "{\"time\":";
  utils::AppendJsonString(line, utils::Time::Now().FormatRFC3339Nano(), false);
  line += ",\"level\":";
  utils::AppendJsonString(line, LevelText(level), false);
  line += ",\"msg\":";
  if (msg.size() > kMaxValueBytes) {
    AppendCut(line, msg, msg.size(), kMaxValueBytes);
  } else {
    utils::AppendJsonString(line, msg, false);
  }
  bool first = false;
  AppendBound(line, impl_->attrs, first);
  if (auto rid = ctx.Value("requestID"); rid && !rid->empty())
    AppendKeyed(line, String("requestID", *rid), first, kMaxValueBytes);
  // Nested open groups: the innermost receives the record's own attributes.
  impl_->AppendOpen(line, 0, attrs, first);
  line.push_back('}');
  impl_->sink->Write(level, line);
}

namespace {
std::mutex& DefaultMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
Logger*& DefaultSlot() {
  static Logger* slot = nullptr;
  return slot;
}
// Bumped by every SetDefault, so that a thread's copy of the default logger knows it is stale.
std::atomic<uint64_t>& DefaultGeneration() {
  static auto* generation = new std::atomic<uint64_t>(1);
  return *generation;
}

Logger CopyDefault(uint64_t* generation) {
  std::lock_guard lk(DefaultMu());
  Logger*& slot = DefaultSlot();
  if (slot == nullptr) slot = new Logger(StdoutSink(), Level::Info);
  if (generation != nullptr) *generation = DefaultGeneration().load(std::memory_order_relaxed);
  return *slot;
}

// Each thread keeps a copy of the default logger and takes the lock only after a SetDefault.
struct DefaultCopy {
  uint64_t generation = 0;
  std::optional<Logger> logger;
  ~DefaultCopy() { tl_gone = true; }
  // Set once the copy is destroyed at thread exit: later calls (from other thread-local
  // destructors) read the shared default instead.
  static thread_local bool tl_gone;
};
thread_local bool DefaultCopy::tl_gone = false;

}  // namespace

Logger Default() {
  if (DefaultCopy::tl_gone) return CopyDefault(nullptr);
  thread_local DefaultCopy copy;
  if (copy.generation != DefaultGeneration().load(std::memory_order_acquire) || !copy.logger) {
    uint64_t generation = 0;
    copy.logger = CopyDefault(&generation);
    copy.generation = generation;
  }
  return *copy.logger;
}

void SetDefault(Logger l) {
  std::lock_guard lk(DefaultMu());
  Logger*& slot = DefaultSlot();
  if (slot == nullptr) slot = new Logger(StdoutSink(), Level::Info);
  *slot = std::move(l);
  DefaultGeneration().fetch_add(1, std::memory_order_release);
}

}  // namespace velk::framework::logger
