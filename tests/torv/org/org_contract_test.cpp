// Schema and wire contract of api/torv/svc/org/organization.proto.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/torv/svc/org/organization.pb.h"
#include "framework/rpc/contract.h"
#include "tests/torv/common/contract_test_util.h"
#include "tests/torv/terminal/golden.h"
#include "torv/common_pb/contract_files.h"
#include "torv/svc_pb/org_pb/contract_files.h"

namespace o = zel::svc::org;
namespace pb = google::protobuf;
namespace ct = velk::contract_test;
using velk::test::ExpectGolden;
using velk::test::Hex;
using velk::test::Unhex;
using velk::test::Wire;
using Names = std::vector<std::string>;

namespace {

// Checks the organization contract from descriptors and from bytes. The schema tests compare the
// file found by File() with literal lists, and look closer at fields whose number, type or JSON
// name does not follow from the rest. The wire tests encode filled messages against hex strings,
// and two of them also decode bytes, to show that an empty wrapper stays present and that
// undeclared fields are kept. Edits to the proto that change a name, number or order need the
// matching literal changed here. File() returns null if the pool has no file under that path.
const pb::FileDescriptor* File() {
  return pb::DescriptorPool::generated_pool()->FindFileByName("api/torv/svc/org/organization.proto");
}

}  // namespace

TEST(OrganizationSchema, FileImportsAndDeclarationOrder) {
  EXPECT_TRUE(velk::torv::CheckContractFiles(velk::torv::OrganizationContractFiles()));
  const auto* f = File();
  // The checks below dereference the descriptor, so a missing file must end the test here.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->package(), "zel.svc.org");
  EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(ct::Imports(f),
            (Names{"api/torv/common/request.proto", "api/torv/common/errors.proto", "google/protobuf/timestamp.proto",
                   "google/protobuf/struct.proto", "google/protobuf/wrappers.proto", "api/torv/common/filter.proto"}));
  EXPECT_EQ(ct::MessageNames(f), (Names{"Organization",
                                        "OrganizationTree",
                                        "OrganizationFilter",
                                        "OrganizationMultiFilter",
                                        "OrganizationExtension",
                                        "OrganizationOuterSource",
                                        "GetOrganizationByIdRequest",
                                        "GetOrganizationByIdResponse",
                                        "BatchGetOrganizationByOrganizationIdsRequest",
                                        "BatchGetOrganizationByOrganizationIdsResponse",
                                        "OuterSource",
                                        "GetOrganizationOuterSourceListRequest",
                                        "GetOrganizationOuterSourceListResponse",
                                        "CreateOrganizationRequest",
                                        "CreateOrganizationResponse",
                                        "BatchCreateOrganizationRequest",
                                        "BatchCreateOrganizationResponse",
                                        "RemoveOrganizationRequest",
                                        "RemoveOrganizationResponse",
                                        "BatchRemoveOrganizationRequest",
                                        "BatchRemoveOrganizationResponse",
                                        "UpdateOrganizationRequest",
                                        "UpdateOrganizationResponse",
                                        "GetChildrenOrganizationsByLevelRequest",
                                        "GetChildrenOrganizationsByLevelResponse",
                                        "ListOrganizationByFilterRequest",
                                        "ListOrganizationByFilterResponse",
                                        "OrganizationByMultiFilterRequest",
                                        "OrganizationByMultiFilterResponse",
                                        "MoveOrganizationRequest",
                                        "MoveOrganizationResponse",
                                        "GetAllParentOrganizationsByIdRequest",
                                        "GetAllParentOrganizationsByIdResponse",
                                        "GetTopLevelOrganizationRequest",
                                        "GetTopLevelOrganizationResponse"}));
  EXPECT_EQ(ct::ShapeOf(f),
            (ct::FileShape{35, 1, {{"OrganizationService", 13}, {"OrganizationOuterSourceService", 1}}}));
  // Each map field appears as a nested entry type named after the field. Both batch replies call
  // their map error_messages, but it has a different number in each, which the wire tests show.
  EXPECT_EQ(ct::MapEntries(f),
            (Names{"BatchGetOrganizationByOrganizationIdsResponse.OrganizationsEntry", "OuterSource.ExtendsInfoEntry",
                   "BatchCreateOrganizationResponse.ErrorMessagesEntry",
                   "BatchRemoveOrganizationResponse.ErrorMessagesEntry"}));
  ASSERT_EQ(f->service_count(), 2);
  EXPECT_EQ(f->service(1)->name(), "OrganizationOuterSourceService");
  EXPECT_EQ(ct::Signatures("zel.svc.org.OrganizationOuterSourceService"),
            (Names{"GetOrganizationOuterSourceList(zel.svc.org.GetOrganizationOuterSourceListRequest) "
                   "zel.svc.org.GetOrganizationOuterSourceListResponse"}));
  Names rpcs;
  // Keeps the part of each signature before the bracket, so "GetOrganizationById(zel.svc.org..."
  // becomes "GetOrganizationById".
  for (const auto& s : ct::Signatures("zel.svc.org.OrganizationService")) rpcs.push_back(s.substr(0, s.find('(')));
  EXPECT_EQ(rpcs,
            (Names{"GetOrganizationById", "BatchGetOrganizationByOrganizationIds", "CreateOrganization",
                   "BatchCreateOrganization", "RemoveOrganization", "BatchRemoveOrganization", "UpdateOrganization",
                   "GetChildrenOrganizationsByLevel", "ListOrganizationByFilter", "OrganizationByMultiFilter",
                   "MoveOrganization", "GetAllParentOrganizationsById", "GetTopLevelOrganization"}));
  // Every RPC of this service names its messages after itself, so the types can be derived from
  // the method name instead of being listed. CreateOrganization must take
  // CreateOrganizationRequest and return CreateOrganizationResponse.
  for (const auto& rpc : rpcs) {
    const auto* m = f->service(0)->FindMethodByName(rpc);
    EXPECT_EQ(m->input_type()->name(), rpc + "Request");
    EXPECT_EQ(m->output_type()->name(), rpc + "Response");
  }
  // The full list of names is expected back, which means that each RPC of the first service has an
  // options record.
  EXPECT_EQ(ct::MethodsWithOptions(f->service(0)), rpcs);
}

TEST(OrganizationSchema, FieldsWithTheirOwnShapes) {
  // One row per field to check. Several rows are here because similar fields differ: in the update
  // request most changeable fields use the standard google.protobuf wrappers, while display_order
  // uses the project's OptionalNumber.
  struct Case {
    const char* message;
    const char* field;
    int number;
    const char* type;  // the message type's full name, or empty for a scalar
    // The JSON name is derived by dropping underscores and raising the letter after each, so
    // organization_id gives organizationId. A field declared as OrganizationTree has no underscore
    // and keeps its capital first letter in JSON.
    const char* json;
  } cases[] = {
      {"zel.svc.org.UpdateOrganizationRequest", "organization_id", 1, "", "organizationId"},
      {"zel.svc.org.UpdateOrganizationRequest", "description", 3, "google.protobuf.StringValue", "description"},
      {"zel.svc.org.UpdateOrganizationRequest", "extends_info", 4, "google.protobuf.Struct", "extendsInfo"},
      {"zel.svc.org.UpdateOrganizationRequest", "full_name", 6, "google.protobuf.StringValue", "fullName"},
      {"zel.svc.org.UpdateOrganizationRequest", "update_by", 7, "", "updateBy"},
      {"zel.svc.org.UpdateOrganizationRequest", "is_enabled", 8, "google.protobuf.BoolValue", "isEnabled"},
      {"zel.svc.org.UpdateOrganizationRequest", "name", 9, "google.protobuf.StringValue", "name"},
      {"zel.svc.org.UpdateOrganizationRequest", "display_order", 10, "zel.common.OptionalNumber", "displayOrder"},
      {"zel.svc.org.GetChildrenOrganizationsByLevelResponse", "OrganizationTree", 1, "zel.svc.org.OrganizationTree",
       "OrganizationTree"},
      {"zel.svc.org.GetAllParentOrganizationsByIdResponse", "OrganizationTree", 1, "zel.svc.org.OrganizationTree",
       "OrganizationTree"},
      {"zel.svc.org.GetOrganizationByIdResponse", "organization", 2, "zel.svc.org.Organization", "organization"},
      {"zel.svc.org.OrganizationFilter", "is_enabled", 6, "google.protobuf.BoolValue", "isEnabled"},
      {"zel.svc.org.Organization", "code", 19, "", "code"},
  };
  for (const auto& c : cases) {
    const auto* field = velk::test::Field(c.message, c.field);
    // Asserted for each row because the checks below use the pointer. The message and field are
    // printed, as the loop would not otherwise show which row failed.
    ASSERT_NE(field, nullptr) << c.message << "." << c.field;
    EXPECT_EQ(field->number(), c.number) << c.field;
    // A scalar field has no message type, so the null pointer is mapped to the empty text that the
    // table uses for scalars.
    EXPECT_EQ(field->message_type() == nullptr ? "" : field->message_type()->full_name(), c.type) << c.field;
    EXPECT_EQ(field->json_name(), c.json) << c.field;
  }
  // Collects the gaps in the numbering of three messages. A gap that closes means a number has
  // been given to a new field, which could clash with peers that still send something else under
  // it.
  Names unused;
  for (const char* m :
       {"zel.svc.org.Organization", "zel.svc.org.CreateOrganizationRequest", "zel.svc.org.UpdateOrganizationRequest"}) {
    const auto* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(m);
    // 19 is the highest number needed, that of Organization's code field.
    for (int n = 1; n <= 19; ++n) {
      // Numbers past the last declared field are free and not gaps, so that field's number is the
      // upper bound. For UpdateOrganizationRequest this leaves out 11 to 19 and reports 2 and 5.
      if (d->FindFieldByNumber(n) == nullptr && n < d->field(d->field_count() - 1)->number()) {
        unused.push_back(d->name() + ":" + std::to_string(n));
      }
    }
  }
  EXPECT_EQ(unused,
            (Names{"Organization:9", "Organization:12", "CreateOrganizationRequest:4", "CreateOrganizationRequest:7",
                   "UpdateOrganizationRequest:2", "UpdateOrganizationRequest:5"}));
}

TEST(OrganizationSchema, SubCodeNames) {
  EXPECT_EQ(ct::EnumValueNames(o::OrganizationSubErrorCode_descriptor()),
            (Names{"Ignored",
                   "DatabaseOperationError",
                   "ServerInternalError",
                   "RemoveOrganizationHasChildOrganizationForbidden",
                   "ParentOrganizationIsNotFound",
                   "OuterSourceIsNotFound",
                   "OrganizationIsNotFound",
                   "RequestOrganizationIdIsRequired",
                   "RequestOrganizationNameIsRequired",
                   "RequestOuterSourceSyncTypeIsRequired",
                   "RequestOuterSourceSyncAddressIsRequired",
                   "OrganizationIsExists",
                   "RequestUpdateInfoIsRequired",
                   "MoveOrganizationForbidden",
                   "RequestOuterIdIsRequired",
                   "InvokeUserOrganizationRelationServiceError",
                   "InvokeDatasourceServiceError",
                   "RemoveOrganizationHasUserForbidden",
                   "ErrWrongParam",
                   "OrganizationCodeIsExists",
                   "OrganizationNameIsExists",
                   "InvokeUserPoolServiceError"}));
  // Compares pointers, not contents. Descriptors are single objects in the generated pool, so
  // equality shows that the file's first enum is the very one behind the C++ type.
  EXPECT_EQ(File()->enum_type(0), o::OrganizationSubErrorCode_descriptor());
  EXPECT_EQ(velk::framework::rpc::EnumName(o::OrganizationIsNotFound), "OrganizationIsNotFound");
  // The names cover 0 to 21, so 22 is the first value without one and renders as its number.
  EXPECT_EQ(velk::framework::rpc::EnumName(static_cast<o::OrganizationSubErrorCode>(22)), "22");
}

// In an update, the presence of a wrapper says "change this field" and its content gives the new
// value. The cases show that empty text, zero and false are still sent as changes, while an
// untouched field adds no bytes.
TEST(OrganizationWire, UpdateMarksEachChangeByItsWrapper) {
  o::UpdateOrganizationRequest bare;
  bare.set_organization_id("o");

  o::UpdateOrganizationRequest empty_name;  // present, holding the empty text
  empty_name.set_organization_id("o");
  empty_name.mutable_name();

  o::UpdateOrganizationRequest zero_order;
  zero_order.set_organization_id("o");
  // Setting zero gives the same bytes as leaving the wrapper empty, "52 00", because the number
  // inside is dropped as a default.
  zero_order.mutable_display_order()->set_number(0);

  o::UpdateOrganizationRequest as_sent;  // what the organization service sends
  // "4a 03 0a 01 6e" is field 9 holding a StringValue with "n", and "52 02 08 03" is field 10
  // holding the number 3. Compared with the cases above, only the wrappers' content has grown.
  as_sent.set_organization_id("o");
  as_sent.mutable_name()->set_value("n");
  as_sent.mutable_display_order()->set_number(3);

  o::UpdateOrganizationRequest others;
  // Covers the remaining fields, without an id, so the bytes start at field 3. The Struct in field
  // 4 nests deepest: 9 bytes hold one map entry of 7, made of key "k" and a value whose bool
  // member is "20 01". It has a single key because the order of map entries is not fixed.
  others.mutable_description();
  (*others.mutable_extends_info()->mutable_fields())["k"].set_bool_value(true);
  others.mutable_full_name()->set_value("f");
  // Unlike its neighbours, update_by is a plain string ("3a 01 75"), so an empty value could not
  // be told from one that was never set.
  others.set_update_by("u");
  others.mutable_is_enabled()->set_value(false);

  ExpectGolden({
      {"only the id", bare, "0a 01 6f"},
      {"empty name still written", empty_name, "0a 01 6f 4a 00"},
      {"zero display order still written", zero_order, "0a 01 6f 52 00"},
      {"name and order", as_sent, "0a 01 6f 4a 03 0a 01 6e 52 02 08 03"},
      {"the other fields", others, "1a 00 22 09 0a 07 0a 01 6b 12 02 20 01 32 03 0a 01 66 3a 01 75 42 00"},
  });
  // The reverse direction: bytes with an empty name wrapper must decode to a present name with an
  // empty value, while display_order, which is not in the bytes, stays absent.
  o::UpdateOrganizationRequest back;
  ASSERT_TRUE(back.ParseFromString(Unhex("0a 01 6f 4a 00")));
  EXPECT_TRUE(back.has_name());
  EXPECT_EQ(back.name().value(), "");
  EXPECT_FALSE(back.has_display_order());
}

TEST(OrganizationWire, RequestsAndReplies) {
  o::OrganizationByMultiFilterRequest list;  // as the organization service lists
  // Names and parent ids are repeated fields 2 and 3 of the filter, so both calls add to the same
  // nested message, giving "0a 06 12 01 6e 1a 01 70".
  list.mutable_filter()->add_name("n");
  list.mutable_filter()->add_pid("p");
  // Paging is sent present but empty, as "12 00", which differs from leaving it out.
  list.mutable_paging_config();

  o::CreateOrganizationRequest create;
  create.set_name("n");
  create.set_pid("p");
  // The creator is text and not a number, so "1" is written as the character 31 behind a length:
  // "4a 01 31".
  create.set_create_by("1");
  create.set_code("a1");

  o::BatchCreateOrganizationResponse created;
  // The two batch replies look alike but are not interchangeable. Both count successes in field 2,
  // yet the error map is field 4 after a create (tag 22) and field 3 after a remove (tag 1a). Sub
  // code 6 in both entries is OrganizationIsNotFound.
  created.set_success(1);
  (*created.mutable_error_messages())["x"].set_sub_code(o::OrganizationIsNotFound);
  o::BatchRemoveOrganizationResponse removed;
  removed.set_success_count(1);
  (*removed.mutable_error_messages())["x"].set_sub_code(o::OrganizationIsNotFound);

  // Get-by-id holds its organization in field 2, whereas the create reply below uses field 1. The
  // inner bytes "0a 01 61" are the same, so only the tag, 12 or 0a, tells them apart.
  o::GetOrganizationByIdResponse by_id;
  by_id.mutable_organization()->set_id("a");
  o::CreateOrganizationResponse one;
  one.mutable_organization()->set_id("a");

  o::GetChildrenOrganizationsByLevelResponse tree;
  // The C++ accessor is in lower case although the field is declared as OrganizationTree. Children
  // are field 3 of a tree node and are tree nodes themselves, so "1a 03 0a 01 63" is one nested
  // child with id "c".
  tree.mutable_organizationtree()->add_children()->set_id("c");

  ExpectGolden({
      {"multi filter with paging", list, "0a 06 12 01 6e 1a 01 70 12 00"},
      {"create", create, "0a 01 6e 1a 01 70 4a 01 31 52 02 61 31"},
      {"create reply: success 2, errors 4", created, "10 01 22 07 0a 01 78 12 02 10 06"},
      {"remove reply: success_count 2, errors 3", removed, "10 01 1a 07 0a 01 78 12 02 10 06"},
      {"get by id has the organization as field 2", by_id, "12 03 0a 01 61"},
      {"other replies have it as field 1", one, "0a 03 0a 01 61"},
      {"recursive tree", tree, "0a 05 1a 03 0a 01 63"},
      {"outer-source list request", o::GetOrganizationOuterSourceListRequest(), ""},
      {"remove reply", o::RemoveOrganizationResponse(), ""},
  });
}

TEST(OrganizationWire, UndeclaredFieldsSurviveReencoding) {
  // An organization with fields 9 (varint) and 12 (bytes), which the contract does not declare.
  const std::string bytes = Unhex("0a 01 61 48 05 62 01 78 7a 01 70");
  // Parsing accepts undeclared numbers and stores them as unknown fields. "48 05" is field 9 with
  // value 5 and "62 01 78" is field 12 with "x", while id (field 1) and pid (field 15) land in
  // their getters. This lets a record pass through this program without losing data that a peer
  // put there.
  o::Organization org;
  ASSERT_TRUE(org.ParseFromString(bytes));
  EXPECT_EQ(org.id(), "a");
  EXPECT_EQ(org.pid(), "p");
  // Kept, and written again after the declared fields.
  EXPECT_EQ(Hex(Wire(org)), "0a 01 61 7a 01 70 48 05 62 01 78");

  // Message fields read as absent, while scalars and lists read as zero or empty. For level, an
  // unset value therefore cannot be told from zero.
  o::Organization absent;  // every getter of an empty organization gives the zero value
  EXPECT_EQ(absent.level(), 0);
  EXPECT_EQ(absent.organization_path_size(), 0);
  EXPECT_FALSE(absent.has_extension());
  EXPECT_FALSE(absent.has_create_time());
}
