#include "framework/logger/logger.h"

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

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

// Each line goes out, newline included, by one writev on the descriptor, straight from the
// caller's buffer: nothing waits in a user-space buffer, so a line is in the file or pipe as soon as
// Write returns and nothing is left to lose at exit or in a crash. Lines never interleave: the kernel
// keeps one write whole on a regular file (any size) and on a pipe (up to PIPE_BUF bytes), so those
// writes share a lock that only an exclusive writer waits on; every other write (a longer line on a
// pipe, a terminal, a socket) holds it alone.
class FdSink : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // A long line on a pipe must not wait behind a steady stream of short ones.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
    struct stat st {};
    if (fstat(fd_, &st) == 0) {
      if (S_ISREG(st.st_mode)) whole_up_to_ = SIZE_MAX;
      else if (S_ISFIFO(st.st_mode)) whole_up_to_ = PIPE_BUF;
    }
  }
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  ~FdSink() override { pthread_rwlock_destroy(&lock_); }

  void Write(Level, std::string_view line) override {
    static const char kNewline = '\n';
    iovec iov[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>(&kNewline), 1}};
    if (line.size() + 1 <= whole_up_to_) {
      pthread_rwlock_rdlock(&lock_);
    } else {
      pthread_rwlock_wrlock(&lock_);
    }
    WriteAll(iov);
    pthread_rwlock_unlock(&lock_);
  }

 private:
  void WriteAll(iovec* iov) {
    int n = 2;
    while (n > 0) {
      ssize_t w = ::writev(fd_, iov, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a non-blocking descriptor that is full
          pollfd p{fd_, POLLOUT, 0};
          ::poll(&p, 1, 100);
          continue;
        }
        return;  // the log cannot be written; the line is dropped, as a failed stream write drops it
      }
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
    }
  }

  int fd_;
  size_t whole_up_to_ = 0;  // lines (with their newline) up to this size are written whole by the kernel
  pthread_rwlock_t lock_;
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
std::shared_ptr<Sink> FileDescriptorSink(int fd) { return std::make_shared<FdSink>(fd); }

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
