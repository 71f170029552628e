#pragma once
// A golden-bytes table: each message must encode to its bytes, and the bytes must decode to a
// message that encodes them again.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "tests/torv/terminal/wire.h"

namespace velk::test {

struct Golden {
  const char* name;
  const google::protobuf::Message& msg;
  const char* hex;
};

inline void ExpectGolden(std::initializer_list<Golden> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Wire(c.msg)), c.hex) << c.name;
    std::unique_ptr<google::protobuf::Message> back(c.msg.New());
    ASSERT_TRUE(back->ParseFromString(Unhex(c.hex))) << c.name;
    EXPECT_EQ(Hex(Wire(*back)), c.hex) << c.name;
  }
}

// The field of `message` (full name) called `field`, or null.
inline const google::protobuf::FieldDescriptor* Field(const std::string& message, const std::string& field) {
  const auto* m = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(message);
  return m == nullptr ? nullptr : m->FindFieldByName(field);
}

}  // namespace velk::test
