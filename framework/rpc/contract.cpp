/*
 * Prints protobuf messages as one line of text for logs and checks their string fields for valid
 * UTF-8, both through reflection, so neither needs to know the message type. For printing,
 * AppendMessage walks the declared fields, AppendValue writes one value and calls AppendMessage
 * again for a nested message, and AppendUnknown closes each level. These helpers append to one
 * shared string, and Separate looks at its last character to place spaces, so the order of the
 * appends matters. The UTF-8 check is a walk of its own, Utf8Fields, which stops at the first bad
 * string.
 */
#include "framework/rpc/contract.h"

#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace velk::framework::rpc {

namespace pb = google::protobuf;

std::string EnumName(const pb::EnumDescriptor* type, int number) {
  if (type != nullptr) {
    // When several names share a number, protobuf returns the one declared first.
    if (const pb::EnumValueDescriptor* v = type->FindValueByNumber(number)) return v->name();
  }
  return std::to_string(number);
}

// Decodes one code point per round: the lead byte gives n, the count of continuation bytes, and
// the top bits of cp; each continuation byte then adds six bits. E2 82 AC starts with n = 2 and cp
// = 0x02, becomes 0x82, then 0x20AC, and i moves on by 3.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    // C0 and C1 are left out because they could only begin overlong two-byte forms, which is why
    // the range check below needs no case for n == 1.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the sequence's last byte, so a string cut off in the middle of a
    // character fails here before s[i + k] could read past the end.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and numbers past U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      // ED A0 80 decodes to 0xD800 and F4 90 80 80 to 0x110000: both have well-formed lead and
      // continuation bytes and are caught only by this test.
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Matches a word anywhere in the lower-cased name, so "accessToken" counts as secret and so does
// "token_count". Neither the field's type nor its value plays a part.
bool IsSecretField(const pb::FieldDescriptor* field) {
  static constexpr std::array<std::string_view, 5> kWords = {"password", "passwd", "pwd", "secret", "token"};
  std::string name = field->name();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view w) { return name.find(w) != std::string::npos; });
}

namespace {

void AppendQuoted(std::string& out, std::string_view s, bool keep_utf8) {
  // Decided for the whole string: a single invalid byte makes every byte from 0x80 up print as an
  // octal escape, the valid characters included.
  const bool utf8 = keep_utf8 && IsValidUtf8(s);
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
          // Room for the backslash, three octal digits and the terminator. The width is fixed at
          // three so that a digit following in the text cannot be read as part of the escape: byte
          // 0x07 before '1' gives \0071.
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Without a precision, to_chars writes the shortest text that reads back to the same T, so a float
// 0.1 prints as 0.1 and not with the extra digits it would get as a double. That text is far
// shorter than the buffer, so the result's error code is not consulted.
template <class T>
void AppendFloat(std::string& out, T v) {
  if (std::isnan(v)) {
    out += "nan";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
}

void AppendMessage(std::string& out, const pb::Message& m);

// A trailing '{' can only be a brace just opened, since one inside a string value is followed by
// its closing quote.
void Separate(std::string& out) {
  if (!out.empty() && out.back() != '{') out += ' ';
}

// One value of field f: element `index` of a repeated field, or the singular value when index < 0.
void AppendValue(std::string& out, const pb::Message& m, const pb::FieldDescriptor* f, int index) {
  const pb::Reflection* r = m.GetReflection();
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
      out += std::to_string(rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
      break;
    case pb::FieldDescriptor::CPPTYPE_INT64:
      out += std::to_string(rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      out += std::to_string(rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      out += std::to_string(rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
      break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
      AppendFloat(out, rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f));
      break;
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
      AppendFloat(out, rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f));
      break;
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      out += (rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? "true" : "false";
      break;
    case pb::FieldDescriptor::CPPTYPE_ENUM:
      // Reads the raw number, so a value the enumeration does not declare still prints, as digits.
      out += EnumName(f->enum_type(), rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f));
      break;
    case pb::FieldDescriptor::CPPTYPE_STRING: {
      // Reflection may return a reference to this string instead of one inside the message, so it
      // has to outlive s.
      std::string scratch;
      const std::string& s = rep ? r->GetRepeatedStringReference(m, f, index, &scratch) : r->GetStringReference(m, f, &scratch);
      // CPPTYPE_STRING covers both string and bytes fields; bytes have their non-ASCII content
      // escaped even when it happens to be valid UTF-8.
      AppendQuoted(out, s, f->type() == pb::FieldDescriptor::TYPE_STRING);
      break;
    }
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      out += '{';
      AppendMessage(out, rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f));
      out += '}';
      break;
  }
}

// Map entries print in key order, as the text format does, so log lines are stable.
std::vector<int> MapOrder(const pb::Message& m, const pb::FieldDescriptor* f) {
  // Sorts indexes because the message is const and its entries cannot be moved: keys 3, 1, 2 at
  // positions 0, 1, 2 give the order 1, 2, 0.
  const pb::Reflection* r = m.GetReflection();
  const int n = r->FieldSize(m, f);
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  const pb::FieldDescriptor* key = f->message_type()->map_key();
  auto less = [&](int a, int b) {
    const pb::Message& ea = r->GetRepeatedMessage(m, f, a);
    const pb::Message& eb = r->GetRepeatedMessage(m, f, b);
    const pb::Reflection* er = ea.GetReflection();
    switch (key->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32: return er->GetInt32(ea, key) < er->GetInt32(eb, key);
      case pb::FieldDescriptor::CPPTYPE_INT64: return er->GetInt64(ea, key) < er->GetInt64(eb, key);
      case pb::FieldDescriptor::CPPTYPE_UINT32: return er->GetUInt32(ea, key) < er->GetUInt32(eb, key);
      case pb::FieldDescriptor::CPPTYPE_UINT64: return er->GetUInt64(ea, key) < er->GetUInt64(eb, key);
      case pb::FieldDescriptor::CPPTYPE_BOOL: return er->GetBool(ea, key) < er->GetBool(eb, key);
      // Map keys are integers, booleans or strings, so only strings get here.
      default: return er->GetString(ea, key) < er->GetString(eb, key);
    }
  };
  std::stable_sort(order.begin(), order.end(), less);
  return order;
}

void AppendUnknown(std::string& out, const pb::UnknownFieldSet& set) {
  for (int i = 0; i < set.field_count(); ++i) {
    const pb::UnknownField& u = set.field(i);
    Separate(out);
    out += std::to_string(u.number());
    char buf[24];
    switch (u.type()) {
      case pb::UnknownField::TYPE_VARINT:
        // The wire does not tell signed from unsigned, so an int32 of -1 shows as
        // 18446744073709551615.
        out += ": " + std::to_string(u.varint());
        break;
      case pb::UnknownField::TYPE_FIXED32:
        std::snprintf(buf, sizeof buf, "0x%08x", u.fixed32());
        out += ": ";
        out += buf;
        break;
      case pb::UnknownField::TYPE_FIXED64:
        std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(u.fixed64()));
        out += ": ";
        out += buf;
        break;
      case pb::UnknownField::TYPE_LENGTH_DELIMITED:
        out += ": ";
        // This wire type may hold text, bytes, a nested message or packed numbers, so the content
        // is escaped as bytes and not interpreted.
        AppendQuoted(out, u.length_delimited(), false);
        break;
      case pb::UnknownField::TYPE_GROUP:
        out += " {";
        AppendUnknown(out, u.group());
        out += '}';
        break;
    }
  }
}

// Repeated fields print their name once per element, and a message value has no colon: id: 7 tags:
// "a" tags: "b" child {x: 1}.
void AppendMessage(std::string& out, const pb::Message& m) {
  const pb::Descriptor* d = m.GetDescriptor();
  const pb::Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    // HasField is not allowed on repeated fields, hence the size test. For a proto3 field without
    // explicit presence, a zero or empty value counts as not set and is left out.
    const bool set = f->is_repeated() ? r->FieldSize(m, f) > 0 : r->HasField(m, f);
    if (!set) continue;
    const bool braces = f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE;
    // Tested before any value is read, so a repeated, map or message field with such a name prints
    // one marker in place of all its content.
    if (IsSecretField(f)) {
      Separate(out);
      out += f->name() + ": \"[REDACTED]\"";
      continue;
    }
    auto one = [&](int index) {
      Separate(out);
      out += f->name();
      out += braces ? " " : ": ";
      AppendValue(out, m, f, index);
    };
    if (f->is_map()) {
      for (int index : MapOrder(m, f)) one(index);
    } else if (f->is_repeated()) {
      for (int k = 0; k < r->FieldSize(m, f); ++k) one(k);
    } else {
      one(-1);
    }
  }
  AppendUnknown(out, r->GetUnknownFields(m));
}

// Bytes fields are skipped, as they may hold anything. A map is walked as repeated entry messages,
// which covers its string keys as well as its values.
bool Utf8Fields(const pb::Message& m) {
  const pb::Descriptor* d = m.GetDescriptor();
  const pb::Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    const bool is_string = f->type() == pb::FieldDescriptor::TYPE_STRING;
    const bool is_message = f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE;
    if (!is_string && !is_message) continue;
    if (f->is_repeated()) {
      const int n = r->FieldSize(m, f);
      for (int k = 0; k < n; ++k) {
        std::string scratch;
        if (is_string ? !IsValidUtf8(r->GetRepeatedStringReference(m, f, k, &scratch))
                      : !Utf8Fields(r->GetRepeatedMessage(m, f, k))) {
          return false;
        }
      }
    } else if (r->HasField(m, f)) {
      // Only fields that are set get here. Reading an unset message field would yield its default
      // instance, and a type that contains itself would then recurse without end.
      std::string scratch;
      if (is_string ? !IsValidUtf8(r->GetStringReference(m, f, &scratch)) : !Utf8Fields(r->GetMessage(m, f))) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::string TextForm(const pb::Message* message) {
  if (message == nullptr) return "<nil>";
  std::string out;
  AppendMessage(out, *message);
  return out;
}

// Call runs this once, before its first attempt, so retries do not repeat the walk.
Status CheckUtf8(const pb::Message& message) {
  if (Utf8Fields(message)) return {};
  return Fail("string field contains invalid UTF-8");
}

}  // namespace velk::framework::rpc
