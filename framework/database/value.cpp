/*
 * Turns a dynamically typed SQL value into a typed destination, and into text for string
 * destinations and error messages. The templates in the header pick a conversion by the
 * destination's type; the conversion then switches on the kind the value holds. Nothing is written
 * to the destination unless the conversion succeeds, so a refused column leaves it as it was. NULL
 * is dealt with before these conversions, by resetting an optional or failing with NullTo.
 */
#include "framework/database/value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace velk::framework::database {

// kind() is the variant's index, so the enumerators must stay in the order of the variant's
// alternatives. The return after the switch covers an index that is no enumerator, as a valueless
// variant has.
std::string_view Value::TypeName() const {
  switch (kind()) {
    case Kind::Null: return "<nil>";
    case Kind::Int: return "int64";
    case Kind::Uint: return "uint64";
    case Kind::Double: return "float64";
    case Kind::Bool: return "bool";
    case Kind::String: return "string";
    case Kind::Time: return "time.Time";
  }
  return "<nil>";
}

namespace {

// Without a precision, to_chars writes the shortest text that reads back as the same double, so
// 0.1 gives "0.1". That form needs at most 24 characters, well within the buffer.
std::string DoubleText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// The text form a value takes when it is read as text.
std::string AsText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return {};
    case Value::Kind::Int: return std::to_string(v.AsInt());
    case Value::Kind::Uint: return std::to_string(v.AsUint());
    case Value::Kind::Double: return DoubleText(v.AsDouble());
    case Value::Kind::Bool: return v.AsBool() ? "true" : "false";
    case Value::Kind::String: return v.AsString();
    case Value::Kind::Time: return v.AsTime().FormatRFC3339Nano();
  }
  return {};
}

// A string "abc" read into an int32 gives: converting driver.Value type string ("abc") to a int32:
// invalid syntax.
Error ConvertError(const Value& v, std::string_view type, std::string_view why) {
  return Error::New(fmt::format("converting driver.Value type {} (\"{}\") to a {}: {}", v.TypeName(), AsText(v),
                                type, why));
}

}  // namespace

std::string Value::DebugText() const {
  // AsText gives empty text for NULL, which would look the same as an empty string.
  if (IsNull()) return "NULL";
  return AsText(*this);
}

namespace detail {

Error NullTo(std::string_view type) { return Error::New(fmt::format("converting NULL to {} is unsupported", type)); }

// Takes a value of whatever kind and does not fail; numbers, bools and times arrive in their
// AsText form.
Status AssignString(const Value& v, std::string& out) {
  if (v.kind() == Value::Kind::String) {
    out = v.AsString();
  } else {
    out = AsText(v);
  }
  return {};
}

Status AssignSigned(const Value& v, int64_t& out, int bits, std::string_view type) {
  // For 8 bits this gives -(1 << 7) = -128 and 127. 64 bits is a case of its own because 2^63 does
  // not fit in int64_t.
  const int64_t lo = bits >= 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (bits - 1));
  const int64_t hi = bits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
  int64_t x = 0;
  switch (v.kind()) {
    case Value::Kind::Int:
      x = v.AsInt();
      break;
    case Value::Kind::Uint:
      // Compared as unsigned before the cast, since a value of 2^63 or more would turn negative in
      // int64_t and could pass the range check below.
      if (v.AsUint() > static_cast<uint64_t>(hi)) return Fail(ConvertError(v, type, "value out of range"));
      x = static_cast<int64_t>(v.AsUint());
      break;
    case Value::Kind::Double: {
      double d = v.AsDouble();
      // NaN differs from its own trunc and fails the first test; infinity equals its trunc and
      // needs the second.
      if (d != std::trunc(d) || !std::isfinite(d)) return Fail(ConvertError(v, type, "invalid syntax"));
      // The upper bound is -lo, not hi: for 64 bits hi would round up to 2^63 as a double and let
      // 2^63 through to a cast that is undefined. For 8 bits, 127 passes and 128 is refused.
      if (d < static_cast<double>(lo) || d >= -static_cast<double>(lo)) return Fail(ConvertError(v, type, "value out of range"));
      x = static_cast<int64_t>(d);
      break;
    }
    case Value::Kind::String: {
      const std::string& s = v.AsString();
      const char* b = s.data();
      const char* e = b + s.size();
      if (b != e && *b == '+') ++b;
      auto r = std::from_chars(b, e, x);
      if (r.ec == std::errc::result_out_of_range) return Fail(ConvertError(v, type, "value out of range"));
      // The end check refuses trailing text: "12a" parses as 12 but stops at the "a".
      if (r.ec != std::errc() || r.ptr != e || s.empty()) return Fail(ConvertError(v, type, "invalid syntax"));
      break;
    }
    default:
      return Fail(ConvertError(v, type, "invalid syntax"));
  }
  // Parsing and widening work in 64 bits, so narrower destinations are checked here: "300" parses
  // fine and is then refused for an int8.
  if (x < lo || x > hi) return Fail(ConvertError(v, type, "value out of range"));
  out = x;
  return {};
}

// The unsigned twin of AssignSigned: only the upper bound depends on the width (255 for 8 bits),
// and negative input is reported as invalid syntax, not as out of range.
Status AssignUnsigned(const Value& v, uint64_t& out, int bits, std::string_view type) {
  const uint64_t hi = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  uint64_t x = 0;
  switch (v.kind()) {
    case Value::Kind::Int:
      if (v.AsInt() < 0) return Fail(ConvertError(v, type, "invalid syntax"));
      x = static_cast<uint64_t>(v.AsInt());
      break;
    case Value::Kind::Uint:
      x = v.AsUint();
      break;
    case Value::Kind::Double: {
      double d = v.AsDouble();
      if (d != std::trunc(d) || !std::isfinite(d) || d < 0) return Fail(ConvertError(v, type, "invalid syntax"));
      // The constant is 2^64, which a double holds exactly; the largest uint64_t is not
      // representable and would round up to it.
      if (d >= 18446744073709551616.0) return Fail(ConvertError(v, type, "value out of range"));
      x = static_cast<uint64_t>(d);
      break;
    }
    case Value::Kind::String: {
      const std::string& s = v.AsString();
      const char* b = s.data();
      const char* e = b + s.size();
      // from_chars takes no sign for an unsigned type, so a plus is stepped over while "-1" ends
      // as invalid syntax.
      if (b != e && *b == '+') ++b;
      auto r = std::from_chars(b, e, x);
      if (r.ec == std::errc::result_out_of_range) return Fail(ConvertError(v, type, "value out of range"));
      if (r.ec != std::errc() || r.ptr != e || s.empty()) return Fail(ConvertError(v, type, "invalid syntax"));
      break;
    }
    default:
      return Fail(ConvertError(v, type, "invalid syntax"));
  }
  if (x > hi) return Fail(ConvertError(v, type, "value out of range"));
  out = x;
  return {};
}

Status AssignDouble(const Value& v, double& out, std::string_view type) {
  switch (v.kind()) {
    // Integers beyond 2^53 in magnitude may be rounded to the nearest double, without an error.
    case Value::Kind::Int: out = static_cast<double>(v.AsInt()); return {};
    case Value::Kind::Uint: out = static_cast<double>(v.AsUint()); return {};
    case Value::Kind::Double: out = v.AsDouble(); return {};
    case Value::Kind::String: {
      const std::string& s = v.AsString();
      double d = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), d);
      if (r.ec == std::errc::result_out_of_range) return Fail(ConvertError(v, type, "value out of range"));
      if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return Fail(ConvertError(v, type, "invalid syntax"));
      out = d;
      return {};
    }
    default:
      return Fail(ConvertError(v, type, "invalid syntax"));
  }
}

// Accepts only 0 and 1 as numbers and the listed spellings as text. Anything else, such as 2 or
// "yes", breaks out of the switch to the shared error at the end.
Status AssignBool(const Value& v, bool& out) {
  switch (v.kind()) {
    case Value::Kind::Bool: out = v.AsBool(); return {};
    case Value::Kind::Int:
      if (v.AsInt() == 0 || v.AsInt() == 1) {
        out = v.AsInt() == 1;
        return {};
      }
      break;
    case Value::Kind::Uint:
      if (v.AsUint() <= 1) {
        out = v.AsUint() == 1;
        return {};
      }
      break;
    case Value::Kind::String: {
      const std::string& s = v.AsString();
      if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
        out = true;
        return {};
      }
      if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
        out = false;
        return {};
      }
      break;
    }
    default:
      break;
  }
  return Fail(fmt::format("sql/driver: couldn't convert {} ({}) into type bool", AsText(v), v.TypeName()));
}

// Text is not parsed as a time here: the value must already hold a Time.
Status AssignTime(const Value& v, Time& out) {
  if (v.kind() == Value::Kind::Time) {
    out = v.AsTime();
    return {};
  }
  return Fail(fmt::format("unsupported Scan, storing driver.Value type {} into type *time.Time", v.TypeName()));
}

}  // namespace detail
}  // namespace velk::framework::database
