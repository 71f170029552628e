#include "framework/logger/logger.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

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

class SpdSink : public Sink {
 public:
  explicit SpdSink(std::shared_ptr<spdlog::logger> l) : l_(std::move(l)) {
    l_->set_pattern("%v");
    l_->set_level(spdlog::level::trace);
    l_->flush_on(spdlog::level::warn);
  }
  void Write(Level, std::string_view line) override { l_->info(line); }
  void Flush() override { l_->flush(); }

 private:
  std::shared_ptr<spdlog::logger> l_;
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
  static auto* s = new std::shared_ptr<Sink>(std::make_shared<SpdSink>(spdlog::stdout_logger_mt("velk-stdout")));
  return *s;
}
std::shared_ptr<Sink> StderrSink() {
  static auto* s = new std::shared_ptr<Sink>(std::make_shared<SpdSink>(spdlog::stderr_logger_mt("velk-stderr")));
  return *s;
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

void Logger::Log(const Context& ctx, Level level, std::string_view msg, std::vector<Attr> attrs) const {
  if (!Enabled(level) || !impl_->sink) return;
  std::string line;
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
}  // namespace

Logger Default() {
  std::lock_guard lk(DefaultMu());
  Logger*& slot = DefaultSlot();
  if (slot == nullptr) slot = new Logger(StdoutSink(), Level::Info);
  return *slot;
}

void SetDefault(Logger l) {
  std::lock_guard lk(DefaultMu());
  Logger*& slot = DefaultSlot();
  if (slot == nullptr) slot = new Logger(StdoutSink(), Level::Info);
  *slot = std::move(l);
}

}  // namespace velk::framework::logger
