// The authorization (brel.svc.authorization) and identity-server (zel.svc.quill.server)
// contracts as registered at start: file shapes, RPC order, HTTP bindings, option blocks and the
// wire bytes of the requests the server builds.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "api/torv/svc/authorization/authentication_source.pb.h"
#include "api/torv/svc/authorization/authorization.pb.h"
#include "api/torv/svc/authorization/permission.pb.h"
#include "api/torv/svc/authorization/resource.pb.h"
#include "api/torv/svc/authorization/resource_permission.pb.h"
#include "api/torv/svc/authorization/role.pb.h"
#include "api/torv/svc/authorization/role_entity_rel.pb.h"
#include "api/torv/svc/authorization/role_permission_rel.pb.h"
#include "api/torv/svc/quill_server/quill_server.pb.h"
#include "google/api/annotations.pb.h"
#include "tests/torv/common/contract_test_util.h"
#include "torv/common_pb/contract_files.h"
#include "torv/svc_pb/authorization_pb/contract_files.h"
#include "torv/svc_pb/quill_server_pb/contract_files.h"

using namespace velk::contract_test;
namespace az = brel::svc::authorization;
namespace qs = zel::svc::quill::server;

namespace {

// Looks a service up by its full name and reports a missing one with that name. gtest's ASSERT
// macros need a function returning void, so this uses EXPECT and hands the pointer back either
// way.
const pb::ServiceDescriptor* Service(const std::string& name) {
  const auto* s = Pool().FindServiceByName(name);
  EXPECT_NE(s, nullptr) << name;
  return s;
}

// (method, verb, path, body) of every method with an HTTP binding, in declaration order.
using Binding = std::tuple<std::string, std::string, std::string, std::string>;
// Walks the methods in declaration order and turns each HTTP rule into a comparable tuple. Methods
// without a rule leave no entry, so a comparison with the full expected list also catches a
// binding that was added.
std::vector<Binding> Bindings(const pb::ServiceDescriptor* s) {
  std::vector<Binding> out;
  for (int i = 0; i < s->method_count(); ++i) {
    const auto& opts = s->method(i)->options();
    // A method can have an option block and still carry no HTTP rule, so the extension itself is
    // tested and not the presence of options.
    if (!opts.HasExtension(google::api::http)) continue;
    const auto& rule = opts.GetExtension(google::api::http);
    std::string verb, path;
    // The verb is which member of the rule's oneof is set, and the path is that member's value.
    // The accessor is spelled delete_ because delete is a C++ keyword.
    switch (rule.pattern_case()) {
      case google::api::HttpRule::kGet: verb = "GET", path = rule.get(); break;
      case google::api::HttpRule::kPut: verb = "PUT", path = rule.put(); break;
      case google::api::HttpRule::kPost: verb = "POST", path = rule.post(); break;
      case google::api::HttpRule::kDelete: verb = "DELETE", path = rule.delete_(); break;
      // Other patterns, or none, give "?" with an empty path, which matches no expected row and so
      // shows up as a failure.
      default: verb = "?";
    }
    out.emplace_back(s->method(i)->name(), verb, path, rule.body());
  }
  return out;
}

}  // namespace

TEST(AuthorizationContracts, FilesRegisterWithTheirShapes) {
  // Both file lists are checked before the lookups, and ASSERT stops the test when a contract did
  // not register.
  ASSERT_TRUE(velk::torv::CheckContractFiles(velk::torv::AuthorizationContractFiles()).has_value());
  ASSERT_TRUE(velk::torv::CheckContractFiles(velk::torv::QuillServerContractFiles()).has_value());

  // One row per schema file. The shape reads as messages, enumerations, then services with their
  // RPC counts: authorization.proto declares four enumerations and nothing else, and
  // resource.proto has 15 messages and one service of nine RPCs.
  struct Case {
    const char* file;
    const char* package;
    FileShape shape;
  } cases[] = {
      {"api/torv/svc/authorization/authorization.proto", "brel.svc.authorization", {0, 4, {}}},
      {"api/torv/svc/authorization/resource.proto", "brel.svc.authorization", {15, 0, {{"ResourceService", 9}}}},
      {"api/torv/svc/authorization/resource_permission.proto", "brel.svc.authorization", {13, 0, {{"ResourcePermissionService", 9}}}},
      {"api/torv/svc/authorization/permission.proto", "brel.svc.authorization", {12, 0, {{"PermissionService", 5}}}},
      {"api/torv/svc/authorization/authorization_space.proto", "brel.svc.authorization", {8, 0, {{"AuthorizationSpaceService", 3}}}},
      {"api/torv/svc/authorization/role_permission_rel.proto", "brel.svc.authorization", {9, 0, {{"RolePermissionRelationService", 5}}}},
      {"api/torv/svc/authorization/role.proto", "brel.svc.authorization", {18, 0, {{"RoleService", 10}}}},
      {"api/torv/svc/authorization/role_entity_rel.proto", "brel.svc.authorization", {15, 0, {{"RoleEntityRelationService", 10}}}},
      {"api/torv/svc/authorization/authentication_source.proto", "brel.svc.authorization", {31, 0, {{"AuthenticationSource", 17}}}},
      {"api/torv/svc/quill_server/quill_server.proto", "zel.svc.quill.server", {27, 1, {{"QuillServer", 18}}}},
  };
  // A file's descriptor can be built once those it imports are known, so the order of the list
  // matters.
  EXPECT_TRUE(ImportsComeFirst(velk::torv::AuthorizationContractFiles()));
  for (const auto& c : cases) {
    // The pool returns null for an unknown file, hence the ASSERT before the package is read.
    const auto* f = Pool().FindFileByName(c.file);
    ASSERT_NE(f, nullptr) << c.file;
    EXPECT_EQ(f->package(), c.package) << c.file;
    EXPECT_TRUE(ShapeOf(f) == c.shape) << c.file;
  }
  // One file's import list is compared in full and in order. It includes authorization.proto from
  // the same package.
  EXPECT_EQ(Imports(Pool().FindFileByName("api/torv/svc/authorization/authentication_source.proto")),
            (std::vector<std::string>{"google/protobuf/empty.proto", "google/protobuf/field_mask.proto",
                                      "google/protobuf/timestamp.proto", "api/torv/common/healthy.proto",
                                      "api/torv/common/request.proto", "api/torv/common/version.proto",
                                      "api/torv/svc/authorization/authorization.proto"}));
}

TEST(AuthorizationContracts, ClientServicesDeclareTheirRpcsInOrder) {
  const std::vector<std::string> hv = {"Health", "Version"};
  // Appends the two RPCs that close the four services checked first, so those lists name just what
  // differs. ResourceService gives seven names here, which with these two make the nine RPCs of
  // its shape.
  auto with_hv = [&](std::vector<std::string> v) {
    v.insert(v.end(), hv.begin(), hv.end());
    return v;
  };
  EXPECT_EQ(MethodNames(Service("brel.svc.authorization.ResourceService")),
            with_hv({"CreateResource", "BatchCreateResource", "DeleteResource", "UpdateResource", "GetResourceById",
                     "GetResourceList", "BatchGetResourceByCode"}));
  EXPECT_EQ(MethodNames(Service("brel.svc.authorization.ResourcePermissionService")),
            with_hv({"CreateResourcePermission", "BatchCreateResourcePermission", "RemoveResourcePermission",
                     "GetResourcePermissionList", "ResourceAuthorize", "AppResourceAuthorize",
                     "BatchRemoveResourcePermission"}));
  EXPECT_EQ(MethodNames(Service("brel.svc.authorization.RoleService")),
            with_hv({"CreateRole", "UpdateRole", "DeleteRole", "GetRole", "GetRoleById", "GetRoleList",
                     "BatchGetRoles", "BatchDeleteRole"}));
  EXPECT_EQ(MethodNames(Service("brel.svc.authorization.RoleEntityRelationService")),
            with_hv({"CreateRoleEntityRel", "BatchCreateRoleEntityRel", "DeleteRoleEntityRel",
                     "BatchDeleteRoleEntityRel", "GetEntityRolesByCondition", "GetRoleEntitiesByCondition",
                     "CreateRoleAppRel", "DeleteRoleAppRel"}));
  // Written out in full because Health and Version are not last here: three redirect-policy RPCs
  // are declared after them.
  EXPECT_EQ(MethodNames(Service("zel.svc.quill.server.QuillServer")),
            (std::vector<std::string>{
                "BatchRemoveDevicesFromDomainByActivateCode", "RemoveDevicesFromDomainByActivateCode",
                "ApplyExitDomainToken", "QueryUserDomainControlPermissionConfig", "QueryDomainConfig",
                "ModifyUserDomainControlPermissionConfig", "ModifyDomainConfig", "ListSSODomains", "CreateSSODomain",
                "DeleteSSODomain", "AuthenticateUser", "ModifyUserPassword", "QueryUserUsingCrossDomain", "Health",
                "Version", "BatchSetUserRedirectPolicy", "BatchQueryUserRedirectPolicy", "QueryUserRedirectPolicy"}));
  // This service starts with Health, where the four above have it next to last.
  EXPECT_EQ(MethodNames(Service("brel.svc.authorization.AuthenticationSource")).front(), "Health");

  // Methods are found by service name plus method name. These three are checked for their types,
  // which cannot be guessed from the method's name: this delete replies with Empty and not with a
  // response message of its own.
  const auto* dr = Pool().FindMethodByName("brel.svc.authorization.RoleService.BatchDeleteRole");
  EXPECT_EQ(dr->output_type()->full_name(), "google.protobuf.Empty");
  const auto* mua = Pool().FindMethodByName("brel.svc.authorization.AuthenticationSource.ModifyUserAuthenticationSource");
  // The request type lacks the word "Source" that the method name has.
  EXPECT_EQ(mua->input_type()->full_name(), "brel.svc.authorization.ModifyUserAuthenticationRequest");
  const auto* qurp = Pool().FindMethodByName("zel.svc.quill.server.QuillServer.QueryUserRedirectPolicy");
  // The reply is the policy message itself, without a response message around it.
  EXPECT_EQ(qurp->output_type()->full_name(), "zel.svc.quill.server.UserRedirectPolicy");
}

TEST(AuthorizationContracts, HttpBindingsAndOptionBlocksStandAsDeclared) {
  // The four client services declare the same two bindings with the same paths, so one expected
  // list serves them all in the loop below.
  const std::vector<Binding> app = {{"Health", "GET", "/application/health", ""},
                                    {"Version", "GET", "/application/version", ""}};
  for (const char* s : {"brel.svc.authorization.ResourceService", "brel.svc.authorization.ResourcePermissionService",
                        "brel.svc.authorization.RoleService", "brel.svc.authorization.RoleEntityRelationService"}) {
    EXPECT_EQ(Bindings(Service(s)), app) << s;
    // The option blocks are compared apart from the bindings, so a block without an HTTP rule on
    // another method would be noticed too.
    EXPECT_EQ(MethodsWithOptions(Service(s)), (std::vector<std::string>{"Health", "Version"})) << s;
  }
  // A body of "*" maps the request fields that are not in the path to the HTTP body, and an empty
  // body leaves them to the query string. The DELETE rows use "*" as well, so {activate_code} and
  // {id} come from the path and the rest from the body.
  EXPECT_EQ(Bindings(Service("zel.svc.quill.server.QuillServer")),
            (std::vector<Binding>{
                {"BatchRemoveDevicesFromDomainByActivateCode", "DELETE", "/quill_server/device/code/batch", "*"},
                {"RemoveDevicesFromDomainByActivateCode", "DELETE", "/quill_server/device/code/{activate_code}", "*"},
                {"ApplyExitDomainToken", "POST", "/quill_server/token/device/exit_domain", "*"},
                {"QueryUserDomainControlPermissionConfig", "GET", "/quill_server/config/domain_control", ""},
                {"QueryDomainConfig", "GET", "/quill_server/config/domain", ""},
                {"ModifyUserDomainControlPermissionConfig", "PUT", "/quill_server/config/domain_control", "*"},
                {"ModifyDomainConfig", "PUT", "/quill_server/config/domain", "*"},
                {"ListSSODomains", "GET", "/quill_server/sso/domains", ""},
                {"CreateSSODomain", "POST", "/quill_server/sso/domains", "*"},
                {"DeleteSSODomain", "DELETE", "/quill_server/sso/domains/{id}", "*"},
                {"AuthenticateUser", "POST", "/quill_server/authenticate", "*"},
                {"ModifyUserPassword", "POST", "/quill_server/change_password", "*"},
                {"QueryUserUsingCrossDomain", "GET", "/quill_server/user_cross_domain", ""},
                {"Health", "GET", "/quill_server/health", ""},
                {"Version", "GET", "/quill_server/version", ""},
            }));
  // This agrees with the 15 bindings above. The service has 18 RPCs, and the three redirect-policy
  // ones have neither options nor a binding.
  EXPECT_EQ(MethodsWithOptions(Service("zel.svc.quill.server.QuillServer")).size(), 15u);

  // Every RPC of the authentication-source service has an empty option block and no binding.
  const auto* auth_source = Service("brel.svc.authorization.AuthenticationSource");
  // Equal lists mean that no method lacks a block; the line below then shows that none of those
  // blocks holds an HTTP rule.
  EXPECT_EQ(MethodsWithOptions(auth_source), MethodNames(auth_source));
  EXPECT_TRUE(Bindings(auth_source).empty());
  // These three services are the opposite case, with no option block on any method.
  for (const char* s : {"brel.svc.authorization.PermissionService", "brel.svc.authorization.AuthorizationSpaceService",
                        "brel.svc.authorization.RolePermissionRelationService"}) {
    EXPECT_TRUE(MethodsWithOptions(Service(s)).empty()) << s;
  }
}

TEST(AuthorizationContracts, WireBytesOfTheRequestsTheServerBuilds) {
  qs::ModifyDomainConfigRequest abbr;  // only the abbreviation changes
  // The text sits in field 2 of a wrapper message, giving 12 01 78 inside 0a 03.
  abbr.mutable_abbr()->set_value("x");

  qs::ModifyDomainConfigRequest abbr_empty;  // present with empty text
  // Calling the mutable accessor is enough to make a message field present, even when nothing is
  // set in it. It is sent as 0a 00, which a receiver can tell from an absent abbr.
  abbr_empty.mutable_abbr();

  qs::BatchSetUserRedirectPolicyRequest no_policies;
  // The policies are left unset and add no bytes, so the user id under field 1 is the whole
  // request.
  no_policies.add_user_ids("u");

  az::ResourcePermission grant;  // how an API interface is granted to an application's role
  // The expected bytes are two varint fields: tag 30 is 6 * 8 with value 4 for RoleType, and tag
  // 38 is 7 * 8 with value 2 for Allow.
  grant.set_entity_type(az::RoleType);
  grant.set_effect(az::Allow);

  az::EntityQueryFilter types;  // field 4, packed
  // Tag 22 is 4 * 8 + 2, followed by length 2 and the values 01 for User and 03 for Group.
  types.add_entity_type(az::User);
  types.add_entity_type(az::Group);

  az::AuthSourceQueryFilter source_types;
  source_types.add_type(1);
  source_types.add_type(2);

  az::CreateUserAuthenticationSourceRequest no_time;
  // Setting a plain string to empty is the same as not setting it, so the message has no bytes.
  no_time.set_create_time("");

  az::GetRoleRequest by_empty_name;
  // Unlike the creation time above, this name belongs to a choice of selectors, where picking a
  // member counts even if its value is empty. It is therefore written as 12 00.
  by_empty_name.set_name("");
  by_empty_name.set_auth_space_id("s");

  az::UpdateRoleRequest status_zero;  // absent wrappers give nothing; a present zero status is sent
  status_zero.set_id("1");
  // The status is a wrapper message, so it is present once touched, while the zero inside it is
  // not written: 22 00. Setting it and leaving it out are thus different requests to the receiver.
  status_zero.mutable_status()->set_number(0);
  status_zero.set_update_by("u");
  status_zero.set_auth_space_id("s");

  az::DeleteRoleAppRelRequest no_apps;
  // With no apps added, the role id is the whole request.
  no_apps.set_role_id("r");

  az::GetPermissionRequest by_id_then_name;
  by_id_then_name.set_id(7);
  // The id and the name share one oneof, so setting the name clears the id, and the bytes hold
  // field 2 alone.
  by_id_then_name.set_name("n");

  // The message is held by reference, which avoids copying and lets different message types share
  // one table. The temporaries in some rows live as long as the array, because brace
  // initialization of an aggregate extends their lifetime.
  struct Case {
    const char* name;
    const pb::Message& msg;
    std::string hex;
  } cases[] = {
      {"abbr only", abbr, "0a 03 12 01 78"},
      {"abbr present and empty", abbr_empty, "0a 00"},
      {"no redirect policies", no_policies, "0a 01 75"},
      {"empty SSO list request", qs::ListSSODomainsRequest(), ""},
      {"empty SSO delete reply", qs::DeleteSSODomainResponse(), ""},
      {"granted to a role with effect Allow", grant, "30 04 38 02"},
      {"entity types packed under 4", types, "22 02 01 03"},
      {"source types packed", source_types, "12 02 01 02"},
      {"empty creation time", no_time, ""},
      {"empty name still selects name", by_empty_name, "12 00 22 01 73"},
      {"present zero status", status_zero, "0a 01 31 22 00 2a 01 75 3a 01 73"},
      {"empty app list", no_apps, "0a 01 72"},
      {"name replaces id", by_id_then_name, "12 01 6e"},
      {"empty id filter", az::IdFilter(), ""},
      {"empty role-permission query", az::GetRolePermissionsByConditionRequest(), ""},
  };
  // The label is printed on failure, since the rows share one line.
  for (const auto& c : cases) EXPECT_EQ(Hex(c.msg.SerializeAsString()), c.hex) << c.name;
  // A oneof member that was replaced reads as its default again.
  EXPECT_EQ(by_id_then_name.id(), 0u);
  // An untouched filter has no include part, which is a different state from an include part that
  // is present and empty.
  EXPECT_FALSE(az::IdFilter().has_include());

  // A field 3 in an entity filter is unknown: kept, not read as the entity types.
  const std::string stray = Bytes({0x18, 0x01});
  az::EntityQueryFilter f;
  // Tag 18 is 24 = 3 * 8 + 0, a varint in field 3 with value 1. Parsing succeeds because a number
  // the message does not declare is no error in protobuf.
  ASSERT_TRUE(f.ParseFromString(stray));
  EXPECT_EQ(f.entity_type_size(), 0);
  // The unknown field is written back byte for byte, so a message that passes through this code
  // keeps data from a schema with more fields.
  EXPECT_EQ(f.SerializeAsString(), stray);
}

TEST(AuthorizationContracts, TheCamelCaseMemberKeepsItsNameInJson) {
  az::BatchAuthSourcesResult with_source;
  // The generated C++ accessor is in lower case although the schema's member is authSource, so the
  // JSON text is where the original spelling can be checked.
  with_source.mutable_authsource()->set_id("a");
  std::string json;
  ASSERT_TRUE(pb::util::MessageToJsonString(with_source, &json).ok());
  // The default JSON name changes underscores only, so a member already in camel case comes out
  // unchanged.
  EXPECT_EQ(json, R"({"authSource":{"id":"a"}})");

  az::BatchAuthSourcesResult with_error;
  with_error.mutable_error()->set_detail("d");
  EXPECT_FALSE(with_error.has_authsource());
  // The string is used for both conversions, so it is emptied to keep the first text out of the
  // second comparison.
  json.clear();
  ASSERT_TRUE(pb::util::MessageToJsonString(with_error, &json).ok());
  EXPECT_EQ(json, R"({"error":{"detail":"d"}})");
  // With neither member set the result has no bytes.
  EXPECT_EQ(Hex(az::BatchAuthSourcesResult().SerializeAsString()), "");
}

TEST(AuthorizationContracts, EnumerationsListTheirValues) {
  // The count and the two lookups by number below fix where the enumeration ends: 69 is declared
  // and 70 is not.
  EXPECT_EQ(az::ErrorCode_descriptor()->value_count(), 70);
  EXPECT_EQ(az::ErrorCode_Name(az::ErrResourcePermissionAlreadyExists), "ErrResourcePermissionAlreadyExists");
  // These numbers travel as sub-codes in error details, so renumbering a value would change the
  // meaning of errors sent by a running backend. The 17 is the one the application client reads
  // for an application that already exists.
  EXPECT_EQ(static_cast<int>(az::ErrResourcePermissionAlreadyExists), 32);
  EXPECT_EQ(static_cast<int>(az::ErrRoleAlreadyExists), 23);
  EXPECT_EQ(static_cast<int>(az::ErrApplicationAlreadyExists), 17);
  EXPECT_EQ(az::ErrorCode_descriptor()->FindValueByNumber(69)->name(), "PasswordContainsSeqCharacters");
  EXPECT_EQ(az::ErrorCode_descriptor()->FindValueByNumber(70), nullptr);

  // Unset enumeration fields read as their zero members.
  EXPECT_EQ(az::Permission().status(), az::Enabled);
  // For the entity type and the effect, zero stands for no choice made, so a grant has to set both
  // explicitly, as the wire test does with RoleType and Allow.
  EXPECT_EQ(az::ResourcePermission().entity_type(), az::Unknown);
  EXPECT_EQ(az::ResourcePermission().effect(), az::EffectUnknown);

  // The last declared number is 99. The client test relies on this when it sends sub-code 100 and
  // expects the number in place of a name.
  EXPECT_EQ(qs::ErrorCode_descriptor()->value_count(), 100);
  // The cast turns a plain number into the enumeration so that its name can be looked up.
  EXPECT_EQ(qs::ErrorCode_Name(static_cast<qs::ErrorCode>(99)), "ErrCodeOfServerTimeIncorrect");
  EXPECT_EQ(qs::ErrorCode_descriptor()->FindValueByNumber(100), nullptr);
  // Zero is also what an unset enumeration field reads as, so a missing code of this type carries
  // the name "Ignored".
  EXPECT_EQ(qs::ErrorCode_descriptor()->FindValueByNumber(0)->name(), "Ignored");
}
