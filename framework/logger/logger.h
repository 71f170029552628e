#pragma once
// Structured logging: one JSON object per line, levels debug/info/warn/error numbered
// -4/0/4/8, attributes and attribute groups, values that render themselves.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/utils/time.h"

namespace velk::framework::logger {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "DEBUG", "INFO", "WARN", "ERROR" (other numbers: "INFO+2" style).
std::string LevelText(Level l);
// The framework's level-name table: "debug" -4, "info" 0, "warn" 4, "error" 8.
bool LevelFromName(std::string_view name, Level& out);

struct Attr;
class Value;

// A value that renders itself when the record is written (the stopwatch does).
class LogValuer {
 public:
  virtual ~LogValuer() = default;
  virtual Value LogValue() const = 0;
};

class Value {
 public:
  enum class Kind { Null, String, Int, Uint, Float, Bool, Duration, Time, Group, Valuer, Raw };
  Value() = default;
  static Value Str(std::string s);
  static Value Int(int64_t v);
  static Value Uint(uint64_t v);
  static Value Float(double v);
  static Value Bool(bool v);
  static Value Dur(std::chrono::nanoseconds d);
  static Value TimeV(utils::Time t);
  static Value Group(std::vector<Attr> attrs);
  static Value Valuer(std::shared_ptr<const LogValuer> v);
  // Pre-written JSON text (a record serialized by its own writer).
  static Value RawJson(std::string json);

  Kind kind() const { return kind_; }
  const std::string& str() const { return s_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  const utils::Time& time() const { return t_; }
  const std::vector<Attr>& group() const;
  const std::shared_ptr<const LogValuer>& valuer() const { return valuer_; }

 private:
  Kind kind_ = Kind::Null;
  std::string s_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  utils::Time t_;
  std::shared_ptr<const std::vector<Attr>> group_;
  std::shared_ptr<const LogValuer> valuer_;
};

struct Attr {
  std::string key;
  Value value;
};

inline Attr String(std::string k, std::string v) { return {std::move(k), Value::Str(std::move(v))}; }
inline Attr Int(std::string k, int64_t v) { return {std::move(k), Value::Int(v)}; }
inline Attr Uint(std::string k, uint64_t v) { return {std::move(k), Value::Uint(v)}; }
inline Attr Float(std::string k, double v) { return {std::move(k), Value::Float(v)}; }
inline Attr Bool(std::string k, bool v) { return {std::move(k), Value::Bool(v)}; }
inline Attr Duration(std::string k, std::chrono::nanoseconds d) { return {std::move(k), Value::Dur(d)}; }
inline Attr Time(std::string k, utils::Time t) { return {std::move(k), Value::TimeV(t)}; }
inline Attr Group(std::string k, std::vector<Attr> a) { return {std::move(k), Value::Group(std::move(a))}; }
inline Attr Any(std::string k, std::shared_ptr<const LogValuer> v) { return {std::move(k), Value::Valuer(std::move(v))}; }
inline Attr Raw(std::string k, std::string json) { return {std::move(k), Value::RawJson(std::move(json))}; }
// "error": the error's text (nothing when empty).
Attr Err(const Error& e);
Attr ErrKey(std::string key, const Error& e);
// "caller": "<dir>/<file>:<line>" of the given source location.
Attr Caller(const std::source_location& loc = std::source_location::current());

// Where finished lines go. One call per line, without the trailing newline.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(Level level, std::string_view line) = 0;
  virtual void Flush() {}
};
// Standard output and standard error (what the server uses).
std::shared_ptr<Sink> StdoutSink();
std::shared_ptr<Sink> StderrSink();
// Writes each line and its newline to `fd` (left open, the caller's) as one whole write, visible
// as soon as Write returns; lines written at once from many threads never interleave. The kind of
// descriptor (file, pipe, other) is read once, here. A line the descriptor has no room for within
// `wait` (a pipe or socket whose reader stopped) is dropped, and the next line that goes out is
// preceded by one that counts the dropped lines.
inline constexpr std::chrono::milliseconds kLogWriteWait{500};
std::shared_ptr<Sink> FileDescriptorSink(int fd, std::chrono::milliseconds wait = kLogWriteWait);
// Keeps lines in memory (tests).
class MemorySink : public Sink {
 public:
  MemorySink();
  void Write(Level level, std::string_view line) override;
  std::vector<std::string> Lines() const;
  void Clear();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Logger {
 public:
  Logger();  // writes to the default sink at level Info
  Logger(std::shared_ptr<Sink> sink, Level min_level);

  Logger With(std::vector<Attr> attrs) const;
  Logger WithGroup(std::string name) const;
  Level MinLevel() const;
  void SetMinLevel(Level l);
  bool Enabled(Level l) const;

  void Log(Level level, std::string_view msg, std::vector<Attr> attrs = {}) const;
  // The context's "requestID", when it has one, is added to the record.
  void Log(const Context& ctx, Level level, std::string_view msg, std::vector<Attr> attrs = {}) const;
  void Debug(std::string_view msg, std::vector<Attr> attrs = {}) const { Log(Level::Debug, msg, std::move(attrs)); }
  void Info(std::string_view msg, std::vector<Attr> attrs = {}) const { Log(Level::Info, msg, std::move(attrs)); }
  void Warn(std::string_view msg, std::vector<Attr> attrs = {}) const { Log(Level::Warn, msg, std::move(attrs)); }
  void Error(std::string_view msg, std::vector<Attr> attrs = {}) const { Log(Level::Error, msg, std::move(attrs)); }
  void Flush() const;

  const std::shared_ptr<Sink>& sink() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
  std::shared_ptr<std::atomic<int>> level_;
};

// The process's default logger (what framework components log through).
Logger Default();
void SetDefault(Logger l);

// Writes one value as JSON (exposed for tests and for records that log themselves).
void AppendValueJson(std::string& out, const Value& v);

}  // namespace velk::framework::logger
