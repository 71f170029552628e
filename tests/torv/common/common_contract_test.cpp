/*
 * Pins the wire format and the registration of the shared zel.common messages that peers depend
 * on. Some tests serialize messages, or parse hand-written bytes, and compare the result byte for
 * byte. The others ask the generated descriptor pool which files, messages and enums are linked in
 * and at which positions. The tests share no state beyond that process-wide pool, which they only
 * read, so they can run in any order.
 */
#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/torv/common/batch.pb.h"
#include "api/torv/common/errors.pb.h"
#include "api/torv/common/filter.pb.h"
#include "api/torv/common/request.pb.h"
#include "torv/common_pb/contract_files.h"

namespace pb = google::protobuf;

namespace {

// Prints each byte as two lowercase digits, high half first, with spaces between: 0x61 becomes
// "61", and no bytes give an empty string. The loop variable is unsigned because a negative char
// from 0x80 upward would shift to a negative index.
std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Takes ints so that a list can mix tag bytes and characters, as in {0x0a, 0x03, 'a'}; each one is
// narrowed to a char while the string is built.
std::string Bytes(std::initializer_list<int> b) { return std::string(b.begin(), b.end()); }

const pb::DescriptorPool& Pool() { return *pb::DescriptorPool::generated_pool(); }

}  // namespace

TEST(CommonContract, WireBytesOfWrappersAndPresence) {
  zel::common::OptionalString s;
  s.set_value("abc");

  zel::common::NumberRangeFilter range;  // min present with 0, max absent
  // Asking for the mutable submessage is what makes `min` present. The zero inside is a default
  // and is not written, which leaves tag 0a (field 1, length-delimited) and length 00.
  range.mutable_min()->set_number(0);

  zel::common::ErrorDetail detail;  // present request_info with no field set
  detail.mutable_request_info();

  zel::common::PagingConfig paging;  // zero offset and limit write nothing

  // `msg` is a reference, so the messages above have to outlive the array. In the first row 12 is
  // the tag of field 2, 03 the length, and 61 62 63 the text "abc".
  struct Case {
    const char* name;
    const pb::Message& msg;
    std::string hex;
  } cases[] = {
      {"OptionalString abc", s, "12 03 61 62 63"},
      {"present zero OptionalNumber", range, "0a 00"},
      {"present empty RequestInfo", detail, "0a 00"},
      {"zero PagingConfig", paging, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.msg.SerializeAsString()), c.hex) << c.name;

  // The way back matters too: an empty submessage must read as a minimum of 0, and a missing one
  // as no limit at all.
  zel::common::NumberRangeFilter back;
  ASSERT_TRUE(back.ParseFromString(range.SerializeAsString()));
  EXPECT_TRUE(back.has_min());
  EXPECT_EQ(back.min().number(), 0);
  EXPECT_FALSE(back.has_max());
}

// The value lives in field 2, so text under tag 0a (field 1) is an unknown field. The parser
// accepts it, leaves `value` empty and writes the same bytes out again.
TEST(CommonContract, OptionalStringIgnoresTextAtFieldOneButKeepsIt) {
  const std::string peer = Bytes({0x0a, 0x03, 'a', 'b', 'c'});
  zel::common::OptionalString s;
  ASSERT_TRUE(s.ParseFromString(peer));
  EXPECT_EQ(s.value(), "");
  EXPECT_EQ(s.SerializeAsString(), peer);
}

// Tag 08 is field 1 and 0x69 is 105; tag 10 is field 2. An open enum keeps an undeclared number in
// the field itself, so the getter returns it and encoding repeats it.
TEST(CommonContract, UndeclaredEnumNumberSurvivesDecodeAndEncode) {
  const std::string wire = Bytes({0x08, 0x69, 0x10, 0x04});  // code 105, sub_code 4
  zel::common::ErrorMessage m;
  ASSERT_TRUE(m.ParseFromString(wire));
  EXPECT_EQ(static_cast<int>(m.code()), 105);
  EXPECT_EQ(m.SerializeAsString(), wire);
}

TEST(CommonContract, EveryFileRegistersWithItsTypes) {
  // healthy and version are referenced by nothing in this binary: they register only because
  // the generated code is linked whole.
  ASSERT_TRUE(velk::torv::CheckContractFiles(velk::torv::CommonContractFiles()).has_value());
  struct Case {
    const char* file;
    int messages;  // top level
    int enums;     // top level
  } cases[] = {
      {"api/torv/common/request.proto", 2, 0}, {"api/torv/common/errors.proto", 9, 1},
      {"api/torv/common/batch.proto", 2, 0},   {"api/torv/common/common.proto", 1, 1},
      {"api/torv/common/filter.proto", 11, 1}, {"api/torv/common/healthy.proto", 1, 0},
      {"api/torv/common/version.proto", 1, 0},
  };
  for (const auto& c : cases) {
    const pb::FileDescriptor* f = Pool().FindFileByName(c.file);
    ASSERT_NE(f, nullptr) << c.file;
    EXPECT_EQ(f->package(), "zel.common") << c.file;
    EXPECT_EQ(f->message_type_count(), c.messages) << c.file;
    EXPECT_EQ(f->enum_type_count(), c.enums) << c.file;
  }

  // The opposite case shows that the check really looks files up and that its error names the
  // absent one.
  auto missing = velk::torv::CheckContractFiles(std::vector<std::string_view>{"api/torv/common/absent.proto"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "contract file api/torv/common/absent.proto is not registered");
}

TEST(CommonContract, TypesSitAtTheirIndexPathsUnderTheirFullNames) {
  const auto* batch = Pool().FindMessageTypeByName("zel.common.BatchOperationWithUniqueKeyAndNoResultResponse");
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->index(), 1);
  // A map field makes the protobuf compiler add a nested message called after the field, with
  // "Entry" at the end. Finding it by name shows that the field is still a map.
  EXPECT_NE(Pool().FindMessageTypeByName(
                "zel.common.BatchOperationWithUniqueKeyAndNoResultResponse.ErrorsDetailsEntry"),
            nullptr);
  EXPECT_NE(Pool().FindMessageTypeByName("zel.common.OptionalMapStringString.ValueEntry"), nullptr);

  struct Case {
    const char* name;
    std::vector<int> path;
  } enums[] = {
      {"zel.common.EntityType", {0}},
      {"zel.common.KeywordFilter.MatchMode", {1, 0}},
      {"zel.common.HealthyResponse.Status", {0, 0}},
  };
  for (const auto& c : enums) {
    const pb::EnumDescriptor* e = Pool().FindEnumTypeByName(c.name);
    ASSERT_NE(e, nullptr) << c.name;
    // Rebuilds the path from the outside in. MatchMode gives {1, 0}, the index of KeywordFilter
    // and then its own, while the top-level EntityType gives just {0}. One enclosing message is
    // the deepest nesting this handles.
    std::vector<int> path;
    if (e->containing_type() != nullptr) path.push_back(e->containing_type()->index());
    path.push_back(e->index());
    EXPECT_EQ(path, c.path) << c.name;
  }
}

TEST(CommonContract, AnyUnpacksByFullNameThroughTheRegistry) {
  zel::common::ErrorDetail detail;
  detail.mutable_error()->set_message("m");
  pb::Any any;
  any.PackFrom(detail);
  EXPECT_EQ(any.type_url(), "type.googleapis.com/zel.common.ErrorDetail");

  // Resolve the type the way status details are read: by the name in the URL.
  const std::string name = any.type_url().substr(any.type_url().rfind('/') + 1);
  const pb::Descriptor* d = Pool().FindMessageTypeByName(name);
  ASSERT_NE(d, nullptr);
  // The generated factory returns the prototype of the compiled class, and New() makes a copy that
  // the caller owns. That is why the dynamic_cast below can succeed; a message from a dynamic
  // factory would not be a zel::common::ErrorDetail.
  std::unique_ptr<pb::Message> m(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
  ASSERT_TRUE(any.UnpackTo(m.get()));
  auto* typed = dynamic_cast<zel::common::ErrorDetail*>(m.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->error().message(), "m");
}
