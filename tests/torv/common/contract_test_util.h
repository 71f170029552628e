#pragma once
// Small readers over the generated descriptor pool, shared by the contract tests of the
// backends.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string_view>
#include <string>
#include <vector>

namespace velk::contract_test {

namespace pb = google::protobuf;

inline const pb::DescriptorPool& Pool() { return *pb::DescriptorPool::generated_pool(); }

// "0a 03 12 01 78"
inline std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string Bytes(std::initializer_list<int> b) { return std::string(b.begin(), b.end()); }

// Messages of a file with their nested messages, leaving out the entry types of map fields.
inline int CountMessages(const pb::Descriptor* d) {
  if (d->options().map_entry()) return 0;
  int n = 1;
  for (int i = 0; i < d->nested_type_count(); ++i) n += CountMessages(d->nested_type(i));
  return n;
}

inline int CountEnums(const pb::Descriptor* d) {
  int n = d->enum_type_count();
  for (int i = 0; i < d->nested_type_count(); ++i) n += CountEnums(d->nested_type(i));
  return n;
}

struct FileShape {
  int messages = 0;  // nested included, map entries left out
  int enums = 0;     // nested included
  std::vector<std::pair<std::string, int>> services;  // name and RPC count
  bool operator==(const FileShape&) const = default;
};

inline FileShape ShapeOf(const pb::FileDescriptor* f) {
  FileShape s;
  s.enums = f->enum_type_count();
  for (int i = 0; i < f->message_type_count(); ++i) {
    s.messages += CountMessages(f->message_type(i));
    s.enums += CountEnums(f->message_type(i));
  }
  for (int i = 0; i < f->service_count(); ++i) s.services.emplace_back(f->service(i)->name(), f->service(i)->method_count());
  return s;
}

inline std::vector<std::string> Imports(const pb::FileDescriptor* f) {
  std::vector<std::string> out;
  for (int i = 0; i < f->dependency_count(); ++i) out.push_back(f->dependency(i)->name());
  return out;
}

inline std::vector<std::string> MethodNames(const pb::ServiceDescriptor* s) {
  std::vector<std::string> out;
  for (int i = 0; i < s->method_count(); ++i) out.push_back(s->method(i)->name());
  return out;
}

// Whether each file of a registration list comes after every file of the list that it imports.
inline bool ImportsComeFirst(std::span<const std::string_view> files) {
  for (size_t i = 0; i < files.size(); ++i) {
    const auto* f = Pool().FindFileByName(std::string(files[i]));
    if (f == nullptr) return false;
    for (const auto& dep : Imports(f))
      if (std::find(files.begin() + i, files.end(), dep) != files.end()) return false;
  }
  return true;
}

// Methods whose descriptor carries an options record, even an empty one ("{}" after the reply
// type leaves one; a closing ";" leaves none).
inline std::vector<std::string> MethodsWithOptions(const pb::ServiceDescriptor* s) {
  std::vector<std::string> out;
  for (int i = 0; i < s->method_count(); ++i) {
    pb::MethodDescriptorProto p;
    s->method(i)->CopyTo(&p);
    if (p.has_options()) out.push_back(s->method(i)->name());
  }
  return out;
}

// Field numbers in declaration order.
inline std::vector<int> DeclaredNumbers(const pb::Descriptor* d) {
  std::vector<int> out;
  for (int i = 0; i < d->field_count(); ++i) out.push_back(d->field(i)->number());
  return out;
}

// The full names of the deprecated fields of the given files.
inline std::vector<std::string> DeprecatedFields(const std::vector<const pb::FileDescriptor*>& files) {
  std::vector<std::string> out;
  auto walk = [&](auto&& self, const pb::Descriptor* d) -> void {
    for (int i = 0; i < d->field_count(); ++i)
      if (d->field(i)->options().deprecated()) out.push_back(d->field(i)->full_name());
    for (int i = 0; i < d->nested_type_count(); ++i) self(self, d->nested_type(i));
  };
  for (const auto* f : files)
    for (int i = 0; i < f->message_type_count(); ++i) walk(walk, f->message_type(i));
  return out;
}

// Top-level message names of a file, in declaration order.
inline std::vector<std::string> MessageNames(const pb::FileDescriptor* f) {
  std::vector<std::string> out;
  for (int i = 0; i < f->message_type_count(); ++i) out.push_back(f->message_type(i)->name());
  return out;
}

// The map-entry messages of a file as "Holder.Entry", in declaration order.
inline std::vector<std::string> MapEntries(const pb::FileDescriptor* f) {
  std::vector<std::string> out;
  for (int i = 0; i < f->message_type_count(); ++i) {
    const auto* m = f->message_type(i);
    for (int j = 0; j < m->nested_type_count(); ++j) {
      if (m->nested_type(j)->options().map_entry()) out.push_back(m->name() + "." + m->nested_type(j)->name());
    }
  }
  return out;
}

// The value names of an enumeration, whose numbers must run 0..n-1 without a gap.
inline std::vector<std::string> EnumValueNames(const pb::EnumDescriptor* e) {
  std::vector<std::string> out;
  for (int i = 0; i < e->value_count(); ++i) {
    EXPECT_EQ(e->value(i)->number(), i) << e->full_name();
    out.push_back(e->value(i)->name());
  }
  return out;
}

// Each RPC of a service as "Rpc(Request) Reply" with full type names, in order.
inline std::vector<std::string> Signatures(const std::string& service) {
  std::vector<std::string> out;
  const auto* s = Pool().FindServiceByName(service);
  if (s == nullptr) return out;
  for (int i = 0; i < s->method_count(); ++i) {
    const auto* m = s->method(i);
    out.push_back(m->name() + "(" + m->input_type()->full_name() + ") " + m->output_type()->full_name());
  }
  return out;
}

}  // namespace velk::contract_test
