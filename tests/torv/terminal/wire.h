#pragma once
// Small helpers for the contract tests: hex renderings of wire bytes and the field numbers a
// message writes, read without its schema.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velk::test {

inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// "0a 01 74" -> the three bytes; spaces are ignored.
inline std::string Unhex(std::string_view hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out += static_cast<char>(hi * 16 + v);
      hi = -1;
    }
  }
  return out;
}

// Deterministic encoding, so that map entries come out in key order.
inline std::string Wire(const google::protobuf::Message& m) {
  std::string out;
  google::protobuf::io::StringOutputStream raw(&out);
  google::protobuf::io::CodedOutputStream coded(&raw);
  coded.SetSerializationDeterministic(true);
  m.SerializeToCodedStream(&coded);
  coded.Trim();
  return out;
}

// The top-level field numbers of encoded bytes, in wire order.
inline std::vector<int> FieldNumbers(const std::string& bytes) {
  google::protobuf::UnknownFieldSet set;
  std::vector<int> out;
  if (!set.ParseFromString(bytes)) return {-1};
  for (int i = 0; i < set.field_count(); ++i) out.push_back(set.field(i).number());
  return out;
}

inline std::vector<std::string> MethodNames(std::string_view service) {
  const auto* s = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(service));
  std::vector<std::string> out;
  if (s == nullptr) return out;
  for (int i = 0; i < s->method_count(); ++i) out.push_back(s->method(i)->name());
  return out;
}

}  // namespace velk::test
