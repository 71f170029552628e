/*
 * Checks the network storage converters in both directions. Request tests first bind a JSON text
 * to a request record and then convert that record, so they cover the binding rules as well as the
 * copying into the DTO. Response tests fill an entity by hand, convert it through a pointer and
 * look at the resulting record or its serialized JSON, which also pins key names, key order and
 * keys that are left out. The converted result is optional on the response side, so it is asserted
 * before it is read.
 */
#include "cmd/velkserver/internal/convert/storage.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "framework/record/record.h"
#include "tests/support/record/record_test_util.h"

namespace velk::apiconvert {
namespace {

namespace rec = framework::record;
using framework::utils::Time;
using velk::testing::BindJson;

// Left without its closing brace on purpose: each user appends either "}" or a tail that starts
// with a comma and closes the object.
constexpr std::string_view kUpdateHead =
    R"({"id":"s1","update_by_user_id":9,"update_by_user_name":"bob")";

TEST(UpdateNetworkStorageToEntity, EmptyAndLeftOutObjectsBothGiveNoList) {
  struct Case {
    std::string tail;
    bool sent;  // the update route replaces the grants only when the request carries a list
  };
  // A null list binds like one that was left out, so has_value() is false for both, while []
  // counts as sent. The DTO list is empty in all three rows, so only the request record can tell
  // the cases apart.
  for (const Case& c : {Case{"}", false}, Case{R"(,"objects":[]})", true}, Case{R"(,"objects":null})", false}}) {
    const std::string& tail = c.tail;
    auto req = BindJson<types::UpdateNetworkStorageRequest>(std::string(kUpdateHead) + tail);
    EXPECT_EQ(req.objects.has_value(), c.sent) << tail;
    auto dto = ApiUpdateNetworkStorage2Entity(req);
    EXPECT_TRUE(dto.ObjectArray.empty()) << tail;
    EXPECT_EQ(dto.Id, "s1");
    EXPECT_EQ(dto.UpdateByUserId, 9);
    EXPECT_EQ(dto.UpdateByUserName, "bob");
  }
}

TEST(UpdateNetworkStorageToEntity, ObjectsKeepTheirOrderAndOptionalMembersTheirPresence) {
  auto req = BindJson<types::UpdateNetworkStorageRequest>(
      std::string(kUpdateHead) +
      R"(,"name":"","protocol":"SMB",)"
      R"("objects":[{"object_type":6,"object_id":"o1"},{"object_type":4,"object_id":"u1"}]})");
  auto dto = ApiUpdateNetworkStorage2Entity(req);
  // An empty name that was sent stays a set optional holding "", whereas the address, absent from
  // the JSON, stays unset.
  EXPECT_EQ(dto.Name, std::optional<std::string>(""));
  EXPECT_FALSE(dto.Address.has_value());
  EXPECT_EQ(dto.Protocol, std::optional<std::string>("SMB"));
  EXPECT_FALSE(dto.MountMode.has_value());
  // Asserted rather than expected, because indexing a shorter list below would read past its end.
  ASSERT_EQ(dto.ObjectArray.size(), 2u);
  EXPECT_EQ(dto.ObjectArray[0].ObjectType, entity::ObjectType::UserOrganization);
  EXPECT_EQ(dto.ObjectArray[0].ObjectId, "o1");
  EXPECT_EQ(dto.ObjectArray[1].ObjectType, entity::ObjectType::User);
  EXPECT_EQ(dto.ObjectArray[1].ObjectId, "u1");
}

TEST(CreateNetworkStorageToEntity, CopiesEveryMember) {
  auto req = BindJson<types::CreateNetworkStorageRequest>(
      R"({"name":"share","address":"10.0.0.5:/srv","protocol":"NFS","mount_mode":"RO","create_by_user_id":7,)"
      R"("create_by_user_name":"alice","objects":[{"object_type":5,"object_id":"g1"}]})");
  auto dto = ApiCreateNetworkStorage2Entity(req);
  EXPECT_EQ(dto.Name, "share");
  EXPECT_EQ(dto.Address, "10.0.0.5:/srv");
  EXPECT_EQ(dto.Protocol, "NFS");
  EXPECT_EQ(dto.MountMode, "RO");
  EXPECT_EQ(dto.CreateByUserId, 7);
  EXPECT_EQ(dto.CreateByUserName, "alice");
  ASSERT_EQ(dto.Objects.size(), 1u);
  EXPECT_EQ(dto.Objects[0].ObjectType, entity::ObjectType::UserGroup);
  EXPECT_EQ(dto.Objects[0].ObjectId, "g1");
}

// Matching is exact and case-sensitive: "nfs" and "ro" are refused although "NFS" and "RO" bind.
// Each refused row carries one bad value beside otherwise accepted ones, so a wrong result points
// at a single member's rule.
TEST(CreateNetworkStorageBinding, OnlyTheListedProtocolsModesAndObjectTypesBind) {
  const struct {
    const char* protocol;
    const char* mode;
    int object_type;
    bool binds;
  } cases[] = {
      {"NFS", "RO", 4, true}, {"SMB", "RW", 6, true}, {"nfs", "RO", 4, false}, {"CIFS", "RO", 4, false},
      {"NFS", "ro", 4, false}, {"NFS", "RX", 4, false}, {"NFS", "RW", 1, false},
  };
  for (const auto& c : cases) {
    std::string body = std::string(R"({"name":"n","address":"a","protocol":")") + c.protocol +
                       R"(","mount_mode":")" + c.mode +
                       R"(","create_by_user_id":1,"create_by_user_name":"u","objects":[{"object_type":)" +
                       std::to_string(c.object_type) + R"(,"object_id":"x"}]})";
    // The body is well-formed JSON in every row, so an empty result comes from the record's own
    // rules and not from the parser.
    EXPECT_EQ(rec::Bind<types::CreateNetworkStorageRequest>(boost::json::parse(body)).has_value(), c.binds) << body;
  }
}

TEST(NetworkStorageToApi, WithoutObjectsTheKeyIsLeftOut) {
  entity::NetworkStorage in;
  in.Id = "s1";
  in.Name = "share";
  in.Address = "//fs/share";
  in.Protocol = "SMB";
  in.MountMode = "RW";
  in.CreateByUserId = 7;
  in.CreateByUserName = "alice";
  // The last argument is the zone offset in seconds, 8 * 3600 = 28800 for UTC+8; the expected text
  // shows the wall clock of that zone.
  in.CreateTime = Time::Date(2024, 3, 5, 7, 8, 9, 0, 8 * 3600);
  auto out = EntityNetworkStorage2Api(&in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(rec::ToJson(*out),
            R"({"id":"s1","name":"share","address":"//fs/share","protocol":"SMB","mount_mode":"RW",)"
            R"("create_by_user_id":7,"create_by_user_name":"alice","create_time":"2024-03-05 07:08:09"})");
}

TEST(NetworkStorageToApi, ObjectsWrittenInOrderAndTimeInItsOwnZone) {
  // Makes a wrong conversion to local time visible: 07:08:09 at offset 0 would print as 02:08:09
  // in New York, five hours behind in early March.
  velk::testing::ScopedZone zone("America/New_York");
  entity::NetworkStorage in;
  in.Id = "s2";
  in.CreateTime = Time::Date(2024, 3, 5, 7, 8, 9, 0, 0);
  in.Objects = {{entity::ObjectType::UserGroup, "g1"}, {entity::ObjectType::User, "u1"}};
  auto out = EntityNetworkStorage2Api(&in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->create_time, "2024-03-05 07:08:09");
  const std::string json = rec::ToJson(*out);
  // Searches for the fragment only, so this check holds the order and the numeric object types (5,
  // then 4) without fixing the other keys.
  EXPECT_NE(json.find(R"("objects":[{"object_type":5,"object_id":"g1"},{"object_type":4,"object_id":"u1"}])"),
            std::string::npos)
      << json;
}

TEST(NetworkStorageToApi, AbsentStorageGivesAbsentRecord) {
  EXPECT_FALSE(EntityNetworkStorage2Api(nullptr).has_value());
}

}  // namespace
}  // namespace velk::apiconvert
