// Schema and wire contract of api/torv/svc/application/application.proto.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/torv/svc/application/application.pb.h"
#include "google/api/annotations.pb.h"
#include "tests/torv/common/contract_test_util.h"
#include "tests/torv/terminal/golden.h"
#include "torv/common_pb/contract_files.h"
#include "torv/svc_pb/application_pb/contract_files.h"

namespace a = zel::svc::application;
namespace pb = google::protobuf;
namespace ct = velk::contract_test;
using velk::test::ExpectGolden;
using velk::test::Unhex;
using Names = std::vector<std::string>;

namespace {

// Looks the file up among the descriptors linked into the test binary. The lookup gives null when
// the file is not registered, which the first schema test checks before it reads anything else.
const pb::FileDescriptor* File() {
  return pb::DescriptorPool::generated_pool()->FindFileByName("api/torv/svc/application/application.proto");
}

}  // namespace

TEST(ApplicationSchema, FileImportsAndDeclarationOrder) {
  // Checks the contract's file list before the descriptors are examined, so a registration problem
  // is reported as such and not just as a wrong name further down.
  EXPECT_TRUE(velk::torv::CheckContractFiles(velk::torv::ApplicationContractFiles()));
  const auto* f = File();
  // ASSERT ends the test here, because the lines below dereference the pointer.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->package(), "zel.svc.application");
  EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
  // The comparison is of ordered lists, so moving an import in the schema fails as well as adding
  // or dropping one.
  EXPECT_EQ(ct::Imports(f),
            (Names{"api/torv/common/request.proto", "google/protobuf/timestamp.proto", "google/protobuf/empty.proto",
                   "google/protobuf/field_mask.proto", "google/api/annotations.proto", "api/torv/common/filter.proto",
                   "api/torv/common/healthy.proto", "api/torv/common/version.proto"}));
  // Top-level messages in declaration order. The entry type that a map field generates is nested
  // in its message, so it does not appear here and has its own check below.
  EXPECT_EQ(ct::MessageNames(f), (Names{"Application",
                                        "ApplicationAccess",
                                        "CreateApplicationRequest",
                                        "CreateApplicationResponse",
                                        "UpdateApplicationRequest",
                                        "UpdateApplicationResponse",
                                        "RemoveApplicationRequest",
                                        "RemoveApplicationResponse",
                                        "BatchRemoveApplicationRequest",
                                        "GetApplicationByIdRequest",
                                        "GetApplicationByIdResponse",
                                        "GetApplicationByAppKeyRequest",
                                        "GetApplicationByAppKeyResponse",
                                        "GetApplicationByAppNameRequest",
                                        "GetApplicationByAppNameResponse",
                                        "GetApplicationsRequest",
                                        "GetApplicationsResponse",
                                        "GetApplicationSecretRequest",
                                        "GetApplicationSecretResponse",
                                        "RefreshApplicationSecretRequest",
                                        "RefreshApplicationSecretResponse",
                                        "VerifyApplicationSecretRequest",
                                        "VerifyApplicationSecretResponse",
                                        "SetApplicationDefaultAccessRequest",
                                        "BatchGetApplicationsRequest",
                                        "BatchGetApplicationsResponse",
                                        "CheckLoginCallbackAddrExistsRequest",
                                        "CheckLoginCallbackAddrExistsResponse",
                                        "AddAuthorizeApplicationAccess",
                                        "AddAuthorizeApplicationAccessListRequest",
                                        "UpdateApplicationAccessRequest",
                                        "ApplicationAuthFilter",
                                        "GetApplicationAuthListRequest",
                                        "GetApplicationAuthListResponse",
                                        "EntityAuthFilter",
                                        "GetEntityAuthListRequest",
                                        "GetEntityAuthListResponse",
                                        "DeleteApplicationAccessListRequest",
                                        "GetEntityAuthAccessRequest",
                                        "GetEntityAuthAccessResponse",
                                        "GetEntityAllAuthAccessRequest",
                                        "EntityApplicationAuthAccess",
                                        "GetEntityAllAuthAccessResponse"}));
  // The shape holds the number of messages, the number of enumerations, and the services with
  // their RPC counts. The 43 agrees with the list of names above, so a new message has to be added
  // in both places.
  EXPECT_EQ(ct::ShapeOf(f), (ct::FileShape{43, 2, {{"ApplicationService", 23}}}));
  // A map field is described as a repeated nested entry message named after the field:
  // application_list gives ApplicationListEntry.
  EXPECT_EQ(ct::MapEntries(f), (Names{"BatchGetApplicationsResponse.ApplicationListEntry"}));
  // Asserted, since the last check of this test indexes the enumerations.
  ASSERT_EQ(f->enum_type_count(), 2);
  // This pins names and order but not numbers. The numbers show in the wire test, where User is
  // written as 1 and Role as 4.
  EXPECT_EQ(ct::EnumValueNames(a::EntityType_descriptor()),
            (Names{"Unknown", "User", "Organization", "Group", "Role"}));
  EXPECT_EQ(ct::EnumValueNames(a::EffectType_descriptor()), (Names{"EffectUnknown", "Deny", "Allow"}));
  // Fixes which of the two enumerations is declared first.
  EXPECT_EQ(f->enum_type(0), a::EntityType_descriptor());
}

TEST(ApplicationSchema, ServiceAndItsTwoHttpRules) {
  ASSERT_EQ(File()->service_count(), 1);
  const Names rpcs = ct::Signatures("zel.svc.application.ApplicationService");
  // The count must hold before entries 21 and 22 are read further down.
  ASSERT_EQ(rpcs.size(), 23u);
  Names names;
  // A signature reads "Name(input) output", so cutting at the first parenthesis leaves the name:
  // "Version(google.protobuf.Empty) zel.common.VersionInfo" becomes "Version".
  for (const auto& s : rpcs) names.push_back(s.substr(0, s.find('(')));
  EXPECT_EQ(names, (Names{"CreateApplication",
                          "UpdateApplication",
                          "RemoveApplication",
                          "BatchRemoveApplication",
                          "GetApplicationById",
                          "GetApplicationByAppKey",
                          "GetApplicationByAppName",
                          "GetApplications",
                          "GetApplicationSecret",
                          "RefreshApplicationSecret",
                          "VerifyApplicationSecret",
                          "BatchGetApplications",
                          "CheckLoginCallbackAddrExists",
                          "SetApplicationDefaultAccess",
                          "AddAuthorizeApplicationAccessList",
                          "UpdateApplicationAccess",
                          "GetApplicationAuthList",
                          "GetEntityAuthList",
                          "DeleteApplicationAccessList",
                          "GetEntityAuthAccess",
                          "GetEntityAllAuthAccess",
                          "Health",
                          "Version"}));
  Names to_empty;
  for (const auto& s : rpcs) {
    // The closing parenthesis and space in the suffix tie the match to the reply type. Health and
    // Version take Empty as input but reply with other messages, so they are not collected.
    if (s.ends_with(") google.protobuf.Empty")) to_empty.push_back(s.substr(0, s.find('(')));
  }
  EXPECT_EQ(to_empty,
            (Names{"BatchRemoveApplication", "SetApplicationDefaultAccess", "AddAuthorizeApplicationAccessList",
                   "UpdateApplicationAccess", "DeleteApplicationAccessList"}));
  EXPECT_EQ(rpcs[21], "Health(google.protobuf.Empty) zel.common.HealthyResponse");
  EXPECT_EQ(rpcs[22], "Version(google.protobuf.Empty) zel.common.VersionInfo");

  // One line of text per method that carries an HTTP rule, so the comparison below also fails when
  // a rule turns up on another RPC.
  Names rules;
  const auto* s = File()->service(0);
  for (int i = 0; i < s->method_count(); ++i) {
    const auto& options = s->method(i)->options();
    // Reading an absent extension would give a default rule, so methods without one are passed
    // over first.
    if (options.HasExtension(google::api::http)) {
      const auto& rule = options.GetExtension(google::api::http);
      // The path comes from the GET member of the rule's oneof. A rule with another verb would
      // leave that path empty and so fail the comparison.
      rules.push_back(s->method(i)->name() + " GET " + rule.get() + " body=" + rule.body());
    }
  }
  EXPECT_EQ(rules, (Names{"Health GET /application/health body=", "Version GET /application/version body="}));
}

TEST(ApplicationSchema, FieldsOutOfTheUsualShape) {
  // Names are paired with numbers in declaration order, because here the two orders differ: ids is
  // declared second yet has number 8.
  Names numbers;
  const auto* list = a::GetApplicationsRequest::descriptor();
  for (int i = 0; i < list->field_count(); ++i) {
    numbers.push_back(list->field(i)->name() + "=" + std::to_string(list->field(i)->number()));
  }
  EXPECT_EQ(numbers, (Names{"id=1", "ids=8", "name=2", "create_by=3", "unknown=4", "is_sso_enabled=5",
                            "paging_config=6", "types=7"}));
  // The field's name says nothing about its type, so the type is pinned apart from the name.
  EXPECT_EQ(velk::test::Field("zel.svc.application.GetApplicationsRequest", "unknown")->type(),
            pb::FieldDescriptor::TYPE_STRING);
  const auto* app_name = velk::test::Field("zel.svc.application.GetEntityAllAuthAccessRequest", "AppName");
  ASSERT_NE(app_name, nullptr);
  EXPECT_EQ(app_name->number(), 3);
  // The default JSON name drops underscores and capitalizes the letter after each one. "AppName"
  // has none and keeps its capital A, while app_key becomes appKey.
  EXPECT_EQ(app_name->json_name(), "AppName");
  // The two replies carry the same field name under different numbers, 5 and 3, so the bytes of
  // one cannot be read as the other.
  EXPECT_EQ(velk::test::Field("zel.svc.application.GetApplicationSecretResponse", "app_secret")->number(), 5);
  EXPECT_EQ(velk::test::Field("zel.svc.application.RefreshApplicationSecretResponse", "app_secret")->number(), 3);
  // Number 4 is a gap in this reply. A field declared there would change how replies that carry
  // such a number are read.
  EXPECT_EQ(a::GetApplicationSecretResponse::descriptor()->FindFieldByNumber(4), nullptr);
  EXPECT_EQ(velk::test::Field("zel.svc.application.Application", "app_key")->json_name(), "appKey");
}

TEST(ApplicationWire, MessagesAsTheySendAndArrive) {
  a::CreateApplicationRequest create;  // as the application authorization service creates
  create.set_name("app");
  create.set_description("c");
  create.set_display_name("app");
  create.set_create_by("42");
  create.set_type(1);
  // A false boolean equals the proto3 default and is not written, so the expected bytes go from
  // field 8 (tag 42) to the type in field 10 (tag 50, value 01) and end there.
  create.set_is_sso_enabled(false);

  // The same one-letter secret is put into both replies, so the expected bytes differ in the tag:
  // 2a for field 5 and 1a for field 3.
  a::GetApplicationSecretResponse secret;
  secret.set_id("i");
  secret.set_app_key("k");
  secret.set_app_secret("s");
  a::RefreshApplicationSecretResponse refreshed;
  refreshed.set_app_secret("s");

  // The ids are set first, yet the types come first in the bytes, because fields are written in
  // order of number: 7 as 3a, then 8 as 42. The two types share one tag with a length of 2.
  a::GetApplicationsRequest list;
  list.add_ids("a");
  list.add_types(1);
  list.add_types(2);

  // Setting the zero value leaves no trace, so a receiver of these bytes sees the app id and
  // cannot tell a chosen EffectUnknown from an unset one.
  a::SetApplicationDefaultAccessRequest zero_effect;
  zero_effect.set_app_id("a");
  zero_effect.set_default_access(a::EffectUnknown);

  // Repeated enumerations are packed: tag 12, length 2, then 01 for User and 04 for Role; tag 1a,
  // length 1, then 02 for Allow.
  a::ApplicationAuthFilter filter;
  filter.add_entity_type(a::User);
  filter.add_entity_type(a::Role);
  filter.add_effects(a::Allow);

  a::GetEntityAllAuthAccessRequest by_name;
  // The C++ generator lower-cases field names, hence set_appname for the schema's AppName.
  by_name.set_appname("n");

  a::RemoveApplicationRequest remove;
  remove.set_id("i");

  // Each row gives a label, a message and its expected bytes. Exact bytes can be compared because
  // none of these messages has a map field, whose entries have no fixed order when written.
  ExpectGolden({
      {"create", create, "0a 03 61 70 70 12 01 63 3a 03 61 70 70 42 02 34 32 50 01"},
      {"secret is field 5", secret, "0a 01 69 1a 01 6b 2a 01 73"},
      {"refreshed secret is field 3", refreshed, "1a 01 73"},
      {"ids are field 8, types packed", list, "3a 02 01 02 42 01 61"},
      {"a zero enumeration is not written", zero_effect, "0a 01 61"},
      {"packed enumerations", filter, "12 02 01 04 1a 01 02"},
      {"AppName is field 3", by_name, "1a 01 6e"},
      {"remove without delete_by", remove, "0a 01 69"},
  });

  a::BatchGetApplicationsResponse repeated_key;  // two entries under "k": the last one stays
  // Each entry is tag 0a with length 8: the key is 0a 01 6b ("k") and the value is 12 03 around an
  // application whose id is "1" in the first and "2" in the second. A repeated key is valid input
  // and parses without error.
  ASSERT_TRUE(repeated_key.ParseFromString(Unhex("0a 08 0a 01 6b 12 03 0a 01 31 0a 08 0a 01 6b 12 03 0a 01 32")));
  // Asserted before the lookup by key, which needs the entry to be there.
  ASSERT_EQ(repeated_key.application_list().size(), 1u);
  EXPECT_EQ(repeated_key.application_list().at("k").id(), "2");
}
