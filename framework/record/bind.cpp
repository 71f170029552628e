/*
 * Converts parsed JSON values into C++ scalars, durations and times, and words the errors when a
 * value does not fit. Each Bind function checks the kind of the value, then its range, and writes
 * its result only on success; otherwise it reports a fault and the expected type through the
 * shared Ctx. As a failure travels outwards, FailKey and FailIndex put the enclosing keys and
 * indexes in front of the path, which BindError::Text then turns into a message. The small
 * accessors let callers walk objects and arrays without touching the Boost.JSON types' own
 * members.
 */
#include "framework/record/bind.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <boost/json/value.hpp>

#include "framework/utils/text.h"

namespace velk::framework::record {

namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  utils::AppendJsonString(out, s, false);
  return out;
}

// Folds ASCII letters only; other bytes, including those of UTF-8 sequences, must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// Text of a string value, when texts may stand for scalars.
const boost::json::string* ScalarText(const boost::json::value& v, const detail::Ctx& c) {
  return c.TextScalars() ? v.if_string() : nullptr;
}

}  // namespace

std::string BindError::Text() const {
  switch (fault) {
    case Fault::kMissing:
      return "field " + Quoted(path) + " is not set";
    case Fault::kMissingSection:
      return Quoted(path) + " is not set";
    case Fault::kType:
      // An empty path means that no key or index was added, so the mismatch is in the outermost
      // value itself.
      if (path.empty()) return "type mismatch, expected " + detail;
      return "type mismatch for field " + Quoted(path) + ", expected " + detail;
    case Fault::kOverflow:
      return "value of field " + Quoted(path) + " does not fit " + detail;
    case Fault::kOption:
      return "value of field " + Quoted(path) + " is not defined in options " + detail;
    case Fault::kRange:
      return "value of field " + Quoted(path) + " is out of range " + detail;
  }
  return "bad value for field " + Quoted(path);
}

namespace detail {

// Called from the innermost level outwards, so each key goes in front. Key "server" before "port"
// gives "server.port", while "hosts" before "[2]" gives "hosts[2]" without a dot. Returning false
// lets the caller pass the failure straight on.
bool Ctx::FailKey(std::string_view key) {
  std::string path(key);
  if (!err.path.empty() && err.path.front() != '[') path.push_back('.');
  path.append(err.path);
  err.path = std::move(path);
  return false;
}

// Index 2 before "name" gives "[2].name"; a following FailKey("hosts") makes it "hosts[2].name".
bool Ctx::FailIndex(std::size_t index) {
  std::string path(1, '[');
  path.append(std::to_string(index));
  path.push_back(']');
  if (!err.path.empty() && err.path.front() != '[') path.push_back('.');
  path.append(err.path);
  err.path = std::move(path);
  return false;
}

// An exact match wins even when a key differing only in case comes earlier. Without one, the first
// case-insensitive match in the object's order is taken. Null means the key is absent, whereas a
// key holding JSON null returns a value for which IsNull is true.
const boost::json::value* Find(const boost::json::object& o, std::string_view key, bool case_insensitive) {
  if (const boost::json::value* v = o.if_contains(key)) return v;
  if (!case_insensitive) return nullptr;
  for (const auto& kv : o) {
    if (EqualFold(kv.key(), key)) return &kv.value();
  }
  return nullptr;
}

bool IsNull(const boost::json::value& v) { return v.is_null(); }
const boost::json::object* IfObject(const boost::json::value& v) { return v.if_object(); }
const boost::json::array* IfArray(const boost::json::value& v) { return v.if_array(); }
std::size_t Size(const boost::json::array& a) { return a.size(); }
const boost::json::value& At(const boost::json::array& a, std::size_t i) { return a[i]; }
std::size_t Size(const boost::json::object& o) { return o.size(); }
// The index must be below Size(o); neither this nor ValueAt checks it.
std::string_view KeyAt(const boost::json::object& o, std::size_t i) { return o.begin()[i].key(); }
const boost::json::value& ValueAt(const boost::json::object& o, std::size_t i) { return o.begin()[i].value(); }
// One static instance, so the returned reference stays valid for callers that need an object where
// none was given.
const boost::json::object& EmptyObject() {
  static const boost::json::object empty;
  return empty;
}

TextValue::TextValue(std::string_view text) : v_(std::make_unique<boost::json::value>(text)) {}
// Defined here, where boost::json::value is a complete type, as the unique_ptr needs in order to
// delete it.
TextValue::~TextValue() = default;

// Takes JSON strings only: a number or bool is not turned into text, whatever the scalar setting.
bool BindString(const boost::json::value& v, std::string& out, Ctx& c) {
  const boost::json::string* s = v.if_string();
  if (s == nullptr) return c.Fail(Fault::kType, "string");
  out.assign(s->data(), s->size());
  return true;
}

// JSON numbers are refused, even 0 and 1; the texts "1" and "0" pass only when texts may stand for
// scalars.
bool BindBool(const boost::json::value& v, bool& out, Ctx& c) {
  if (const bool* b = v.if_bool()) {
    out = *b;
    return true;
  }
  if (const boost::json::string* s = ScalarText(v, c)) {
    // The spellings Go's strconv.ParseBool takes.
    std::string_view t(s->data(), s->size());
    if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") {
      out = true;
      return true;
    }
    if (t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" || t == "False") {
      out = false;
      return true;
    }
  }
  return c.Fail(Fault::kType, "bool");
}

namespace {

// Decimal integer text with an optional sign. 0: not a number; 1: fits; 2: out of range.
template <class I>
int ParseInteger(std::string_view t, I& out) {
  // std::from_chars takes no leading plus, so it is removed first. A second sign is refused here,
  // or "+-5" would be read as -5.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) return 0;
  }
  if (t.empty()) return 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out, 10);
  if (ec == std::errc::result_out_of_range) {
    // Only an all-digit text counts as too large; anything else is not a number at all.
    return p == t.data() + t.size() ? 2 : 0;
  }
  if (ec != std::errc() || p != t.data() + t.size()) return 0;
  return 1;
}

}  // namespace

// Accepts whole numbers within lo..hi, both ends included. With -128..127, 200 is an overflow and
// out keeps its old value. A JSON double is a type fault even when it is whole.
bool BindSigned(const boost::json::value& v, int64_t lo, int64_t hi, std::string_view type, int64_t& out, Ctx& c) {
  int64_t x = 0;
  if (const int64_t* i = v.if_int64()) {
    x = *i;
  } else if (const uint64_t* u = v.if_uint64()) {
    // Compared as unsigned before the cast, since a value above the int64 maximum would otherwise
    // turn negative. This relies on hi not being negative.
    if (*u > static_cast<uint64_t>(hi)) return c.Fail(Fault::kOverflow, std::string(type));
    x = static_cast<int64_t>(*u);
  } else if (const boost::json::string* s = ScalarText(v, c)) {
    std::string_view t(s->data(), s->size());
    int r = ParseInteger(t, x);
    if (r == 0) return c.Fail(Fault::kType, std::string(type));
    if (r == 2) return c.Fail(Fault::kOverflow, std::string(type));
  } else {
    return c.Fail(Fault::kType, std::string(type));
  }
  if (x < lo || x > hi) return c.Fail(Fault::kOverflow, std::string(type));
  out = x;
  return true;
}

bool BindUnsigned(const boost::json::value& v, uint64_t hi, std::string_view type, uint64_t& out, Ctx& c) {
  uint64_t x = 0;
  if (const uint64_t* u = v.if_uint64()) {
    x = *u;
  } else if (const int64_t* i = v.if_int64()) {
    if (*i < 0) return c.Fail(Fault::kOverflow, std::string(type));
    x = static_cast<uint64_t>(*i);
  } else if (const boost::json::string* s = ScalarText(v, c)) {
    std::string_view t(s->data(), s->size());
    // A negative number is a range fault, not a type fault, matching the int64 branch above. It is
    // parsed as signed just to tell the two apart: "-5" overflows, "-x" is a type fault.
    if (!t.empty() && t.front() == '-') {
      int64_t neg = 0;
      return c.Fail(ParseInteger(t, neg) != 0 ? Fault::kOverflow : Fault::kType, std::string(type));
    }
    int r = ParseInteger(t, x);
    if (r == 0) return c.Fail(Fault::kType, std::string(type));
    if (r == 2) return c.Fail(Fault::kOverflow, std::string(type));
  } else {
    return c.Fail(Fault::kType, std::string(type));
  }
  if (x > hi) return c.Fail(Fault::kOverflow, std::string(type));
  out = x;
  return true;
}

bool BindDouble(const boost::json::value& v, bool single, double& out, Ctx& c) {
  std::string type = single ? "float32" : "float64";
  double x = 0;
  if (const double* d = v.if_double()) {
    x = *d;
  } else if (const int64_t* i = v.if_int64()) {
    x = static_cast<double>(*i);
  } else if (const uint64_t* u = v.if_uint64()) {
    x = static_cast<double>(*u);
  } else if (const boost::json::string* s = ScalarText(v, c)) {
    std::string_view t(s->data(), s->size());
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), x, std::chars_format::general);
    // Leftover characters are tested before the range, so "1e400x" is a type fault while "1e400"
    // is an overflow.
    if (t.empty() || p != t.data() + t.size()) return c.Fail(Fault::kType, type);
    if (ec == std::errc::result_out_of_range) return c.Fail(Fault::kOverflow, type);
    // std::from_chars also reads "inf" and "nan", which are refused here.
    if (ec != std::errc() || !std::isfinite(x)) return c.Fail(Fault::kType, type);
  } else {
    return c.Fail(Fault::kType, type);
  }
  if (!std::isfinite(x)) return c.Fail(Fault::kType, type);
  // Only magnitude is checked for single precision: 1e39 overflows, while 0.1 passes although a
  // float holds it less exactly.
  if (single && std::fabs(x) > std::numeric_limits<float>::max()) {
    return c.Fail(Fault::kOverflow, type);
  }
  out = x;
  return true;
}

// Text is read as a duration whether or not texts may stand for other scalars.
bool BindNanoseconds(const boost::json::value& v, int64_t& out, Ctx& c) {
  if (const boost::json::string* s = v.if_string()) {
    auto d = utils::ParseDuration(std::string_view(s->data(), s->size()));
    if (!d) return c.Fail(Fault::kType, "duration");
    out = d->count();
    return true;
  }
  // Records stored as JSON carry durations as whole nanoseconds.
  if (v.is_int64() || v.is_uint64()) {
    // Reuses the signed check over the full int64 range, so 1500000000 means 1.5 seconds and an
    // unsigned value above the int64 maximum is an overflow.
    return BindSigned(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "duration", out, c);
  }
  return c.Fail(Fault::kType, "duration");
}

// Only RFC 3339 text is taken; a number is a type fault, with no reading as an epoch count.
bool BindTime(const boost::json::value& v, utils::Time& out, Ctx& c) {
  const boost::json::string* s = v.if_string();
  if (s == nullptr) return c.Fail(Fault::kType, "time");
  auto t = utils::Time::ParseRFC3339(std::string_view(s->data(), s->size()));
  if (!t) return c.Fail(Fault::kType, "time");
  out = *t;
  return true;
}

std::string OptionText(const std::string& v) { return v; }
std::string OptionText(bool v) { return v ? "true" : "false"; }
std::string OptionText(int64_t v) { return std::to_string(v); }
std::string OptionText(uint64_t v) { return std::to_string(v); }
// Goes through the JSON number writer rather than std::to_string, which would fix six decimals and
// turn 0.0000001 into "0.000000".
std::string OptionText(double v) {
  std::string out;
  utils::AppendJsonDouble(out, v);
  return out;
}

// Options "a" and "b" give "[a b]", and n of 0 gives "[]". Options are not quoted, so one
// containing a space looks like two.
std::string OptionList(const std::string_view* options, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out.push_back(' ');
    out.append(options[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace detail
}  // namespace velk::framework::record
