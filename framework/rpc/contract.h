#pragma once
// Helpers over generated contract code: enumeration names, the one-line text form for log
// lines, and the UTF-8 check of string fields before a message is sent.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_enum_reflection.h>
#include <google/protobuf/message.h>

#include <string>

#include "framework/errors/error.h"

namespace velk::framework::rpc {

// The value's name, or its decimal digits ("105", "-1") when the enumeration does not declare it.
std::string EnumName(const google::protobuf::EnumDescriptor* type, int number);

template <class E>
std::string EnumName(E value) {
  return EnumName(google::protobuf::GetEnumDescriptor<E>(), static_cast<int>(value));
}

// The message on one line in the Protocol Buffers text format: set fields in declaration order,
// nested messages in braces, enumerations by name, map entries by key order, undeclared fields by
// number. Fields that carry passwords, secrets or tokens print as "[REDACTED]". An absent message
// gives "<nil>", an empty one "". For log lines only; nothing parses it.
std::string TextForm(const google::protobuf::Message* message);
inline std::string TextForm(const google::protobuf::Message& message) { return TextForm(&message); }

// Whether a field's value is kept out of logs (by its name: password, secret, token and kin).
bool IsSecretField(const google::protobuf::FieldDescriptor* field);

// Fails when a string field anywhere in the message holds text that is not valid UTF-8; such a
// message must not be sent.
Status CheckUtf8(const google::protobuf::Message& message);

bool IsValidUtf8(std::string_view text);

}  // namespace velk::framework::rpc
