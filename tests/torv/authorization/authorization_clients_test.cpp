// The clients of the authorization backend and of the identity server against a fake backend:
// method paths and request types expanded from the RPC lists, the one connection the four
// authorization clients share, the resource code of an API interface, and failures read through
// the parsers of their sub-code enumerations.
#include <google/protobuf/struct.pb.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/torv/svc/authorization/resource.grpc.pb.h"
#include "api/torv/svc/authorization/resource_permission.grpc.pb.h"
#include "api/torv/svc/authorization/role.grpc.pb.h"
#include "api/torv/svc/authorization/role_entity_rel.grpc.pb.h"
#include "api/torv/svc/quill_server/quill_server.grpc.pb.h"
#include "framework/errcode/error_code.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/dependent_service/authorization/resource_code.h"
#include "tests/support/grpc/client_fixture.h"
#include "tests/support/grpc/fake_backend.h"
#include "tests/torv/common/contract_test_util.h"

using namespace velk::contract_test;
using namespace velk::test_support;
using velk::Context;
using velk::test_support::Answer;
using velk::test_support::FakeBackend;
namespace rpc = velk::framework::rpc;
namespace da = velk::dependent_service::authorization;
namespace az = brel::svc::authorization;
namespace qs = zel::svc::quill::server;

namespace {

// These full names serve two purposes: they find the service in the descriptor pool, and placed
// between slashes with a method name they form the gRPC path that answers and recorded calls are
// keyed by.
const std::string kResource = "brel.svc.authorization.ResourceService";
const std::string kResourcePermission = "brel.svc.authorization.ResourcePermissionService";
const std::string kRole = "brel.svc.authorization.RoleService";
const std::string kRoleEntity = "brel.svc.authorization.RoleEntityRelationService";
const std::string kQuill = "zel.svc.quill.server.QuillServer";

// One fake backend serves all five services on a single target. That is what lets the tests tell a
// shared connection from a separate one by the caller's address alone.
class AuthorizationClients : public ::testing::Test {
 protected:
  // Services are registered before the start, since a gRPC server takes its services when it is
  // built. A failed ASSERT in SetUp keeps gtest from running the test body against a backend that
  // is not there.
  void SetUp() override {
    backend_.Serve<az::ResourceService>();
    backend_.Serve<az::ResourcePermissionService>();
    backend_.Serve<az::RoleService>();
    backend_.Serve<az::RoleEntityRelationService>();
    backend_.Serve<qs::QuillServer>();
    ASSERT_TRUE(backend_.Start().has_value());
  }

  // Reads the target at the time of the call, so it is to be used from test bodies, after SetUp
  // has started the backend. The name is what ends up in the connection's settings.
  rpc::Config Backend(const std::string& name) const { return ClientSettings(name, backend_.Target()); }

  FakeBackend backend_;
};

}  // namespace

TEST_F(AuthorizationClients, EveryOperationCallsItsOwnMethodPath) {
  // Each list is expanded twice in this test: here into entries checked against the registered
  // schema, and further down into real calls on the client.
  const std::vector<RpcEntry> resource = {VELK_RESOURCE_RPCS(VELK_RPC_ENTRY)};
  const std::vector<RpcEntry> permission = {VELK_RESOURCE_PERMISSION_RPCS(VELK_RPC_ENTRY)};
  const std::vector<RpcEntry> role = {VELK_ROLE_RPCS(VELK_RPC_ENTRY)};
  const std::vector<RpcEntry> role_entity = {VELK_ROLE_ENTITY_RELATION_RPCS(VELK_RPC_ENTRY)};
  const std::vector<RpcEntry> quill = {VELK_QUILL_SERVER_RPCS(VELK_RPC_ENTRY)};
  EXPECT_EQ(resource, DeclaredRpcs(kResource));
  EXPECT_EQ(permission, DeclaredRpcs(kResourcePermission));
  EXPECT_EQ(role, DeclaredRpcs(kRole));
  EXPECT_EQ(role_entity, DeclaredRpcs(kRoleEntity));
  EXPECT_EQ(quill, DeclaredRpcs(kQuill));

  // This factory returns a bundle of four clients and their connection, while the next one returns
  // a single client. That is why the blocks below take members of the first and dereference the
  // second.
  auto clients = da::NewAuthorizationClients(Backend("application-grpc"));
  auto quill_client = da::NewQuillServerClient(Backend("quillserver-grpc"));
  ASSERT_TRUE(clients.has_value() && quill_client.has_value());

  // Counts the calls that end in an error.
  int failed = 0;
  const Context ctx;
// Expands to one call with a default request and adds 1 when the reply is an error. It relies on
// the names client, ctx and failed being in scope where a list is expanded.
#define VELK_CALL_RPC(rpc_name, Request, Reply) failed += client->rpc_name(ctx, Request()).has_value() ? 0 : 1;
  {
    // The braces give each list its own variable named client, the name the macro refers to.
    auto& client = clients->resource;
    VELK_RESOURCE_RPCS(VELK_CALL_RPC)
  }
  {
    auto& client = clients->resource_permission;
    VELK_RESOURCE_PERMISSION_RPCS(VELK_CALL_RPC)
  }
  {
    auto& client = clients->role;
    VELK_ROLE_RPCS(VELK_CALL_RPC)
  }
  {
    auto& client = clients->role_entity_relation;
    VELK_ROLE_ENTITY_RELATION_RPCS(VELK_CALL_RPC)
  }
  {
    auto& client = *quill_client;
    VELK_QUILL_SERVER_RPCS(VELK_CALL_RPC)
  }
#undef VELK_CALL_RPC

  // The expected paths are gathered in the same order as the blocks above ran, because the
  // comparison is of ordered lists. Moving a block means moving its entry here too.
  std::vector<std::string> want;
  for (const auto& [service, rpcs] : std::vector<std::pair<std::string, std::vector<RpcEntry>>>{
           {kResource, resource}, {kResourcePermission, permission}, {kRole, role}, {kRoleEntity, role_entity},
           {kQuill, quill}}) {
    for (const auto& p : Paths(service, rpcs)) want.push_back(p);
  }
  // A client method wired to a neighbour's path would still return an error like the others, so
  // the paths are compared and not just the count of failures.
  EXPECT_EQ(CalledMethods(backend_), want);
  EXPECT_EQ(failed, static_cast<int>(want.size()));  // unscripted methods answer UNIMPLEMENTED
}

TEST_F(AuthorizationClients, TheFourAuthorizationClientsShareOneConnection) {
  auto clients = da::NewAuthorizationClients(Backend("application-grpc"));
  ASSERT_TRUE(clients.has_value());
  // Asserted because the next line reads the settings through the connection.
  ASSERT_NE(clients->conn, nullptr);
  EXPECT_EQ(clients->conn->Settings().Name, "application-grpc");

  // Each service gets one scripted answer, so the calls below succeed and a failure there points
  // at the client or its connection.
  az::CreateResourceResponse created;
  created.mutable_resource()->set_id("7");
  backend_.SetAnswer("/" + kResource + "/CreateResource", Answer::Reply(created));
  backend_.SetAnswer("/" + kResourcePermission + "/Version", Answer::Reply(zel::common::VersionInfo()));
  backend_.SetAnswer("/" + kRole + "/Version", Answer::Reply(zel::common::VersionInfo()));
  backend_.SetAnswer("/" + kRoleEntity + "/CreateRoleAppRel", Answer::Reply(google::protobuf::Empty()));
  backend_.SetAnswer("/" + kQuill + "/Version", Answer::Reply(zel::common::VersionInfo()));

  // An API interface named "ab" becomes a resource coded "YWI=".
  az::CreateResourceRequest req;
  auto* resource = req.mutable_resource();
  resource->set_name("ab");
  // Two bytes fill three base64 characters, and one "=" pads the group of four: "ab" gives "YWI=".
  resource->set_code(da::ResourceCode("ab"));
  resource->set_api_identifier("/api/v2/x");
  (*resource->add_actions()->mutable_fields())["name"].set_string_value("POST");
  resource->set_auth_space_id("space");
  auto reply = clients->resource->CreateResource(Context(), req);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->resource().id(), "7");
  // The braces stand for a default request. These calls matter for the connection they arrive on,
  // not for their content.
  ASSERT_TRUE(clients->resource_permission->Version(Context(), {}).has_value());
  ASSERT_TRUE(clients->role->Version(Context(), {}).has_value());
  ASSERT_TRUE(clients->role_entity_relation->CreateRoleAppRel(Context(), {}).has_value());

  auto created_calls = backend_.Calls("/brel.svc.authorization.ResourceService/CreateResource");
  ASSERT_EQ(created_calls.size(), 1u);
  // The recorded bytes are parsed back into the request type, which shows what reached the backend
  // and not what the test put in.
  auto seen = created_calls[0].Request<az::CreateResourceRequest>();
  EXPECT_EQ(seen.resource().code(), "YWI=");
  EXPECT_EQ(seen.resource().actions(0).fields().at("name").string_value(), "POST");

  // The peer is the client's end of the connection, so calls over one connection share it and the
  // set collapses to one element. This has to be collected before the identity-server client makes
  // its call, which would add a second peer.
  std::set<std::string> peers;
  for (const auto& c : backend_.Calls()) peers.insert(c.peer);
  EXPECT_EQ(peers.size(), 1u);

  // The identity-server client opens a connection of its own on the same target.
  auto quill = da::NewQuillServerClient(Backend("quillserver-grpc"));
  ASSERT_TRUE(quill.has_value());
  ASSERT_TRUE((*quill)->Version(Context(), {}).has_value());
  // With exactly one peer in the set, its first element is the address shared by the four
  // authorization clients.
  EXPECT_NE(backend_.Calls("/" + kQuill + "/Version").at(0).peer, *peers.begin());

  // With an empty target the factory returns an error in place of a bundle of clients.
  EXPECT_FALSE(da::NewAuthorizationClients(ClientSettings("application-grpc", "")).has_value());
}

TEST(ResourceCode, IsThePaddedStandardBase64OfTheWholeName) {
  struct Case {
    std::string name, code;
  } cases[] = {
      {"ab", "YWI="},     {"a", "YQ=="},         {"abc", "YWJj"},      {"", ""},
      {"?\?>", "Pz8+"},   {"???", "Pz8/"},       {"接口", "5o6l5Y+j"}, {" ab ", "IGFiIA=="},
  };
  // The name is printed on failure, since the rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(da::ResourceCode(c.name), c.code) << c.name;
}

TEST_F(AuthorizationClients, FailuresAreReadThroughTheirSubCodeEnumerations) {
  // This failure carries a bare ErrorMessage, while the next one wraps the message in an
  // ErrorDetail. The parser has to find the sub-code in either form.
  zel::common::ErrorMessage exists;
  exists.set_code(zel::common::BadRequest);
  exists.set_sub_code(az::ErrResourcePermissionAlreadyExists);
  exists.set_message("m");
  exists.set_localized_message("l");
  backend_.SetAnswer("/" + kResourcePermission + "/BatchCreateResourcePermission",
                     Answer::Fail(grpc::StatusCode::ALREADY_EXISTS, "exists", {&exists}));

  zel::common::ErrorDetail beyond;
  beyond.mutable_error()->set_code(zel::common::BadRequest);
  // The identity server's enumeration ends at 99, so 100 is a sub-code without a name.
  beyond.mutable_error()->set_sub_code(100);
  beyond.mutable_error()->set_localized_message("l");
  backend_.SetAnswer("/" + kQuill + "/ModifyDomainConfig", Answer::Fail(grpc::StatusCode::INTERNAL, "x", {&beyond}));

  auto clients = da::NewAuthorizationClients(Backend("application-grpc"));
  auto quill = da::NewQuillServerClient(Backend("quillserver-grpc"));
  ASSERT_TRUE(clients.has_value() && quill.has_value());

  az::BatchCreateResourcePermissionRequest grant;
  auto* p = grant.add_resource_permissions();
  p->set_resource_id("r");
  p->set_entity_id("role");
  p->set_entity_type(az::RoleType);
  p->set_effect(az::Allow);
  // The request is filled as a real grant would be, but the scripted answer decides the outcome.
  auto granted = clients->resource_permission->BatchCreateResourcePermission(Context(), grant);
  ASSERT_FALSE(granted.has_value());
  // The enumeration is chosen by the caller. The same number means something else in the other
  // service's list, so the parser type has to go with the service that was called.
  auto parsed = rpc::NewErrorParser<az::ErrorCode>().Parse(Context(), granted.error());
  EXPECT_EQ(parsed.SubErrorCodeAs<az::ErrorCode>(), az::ErrResourcePermissionAlreadyExists);
  EXPECT_EQ(parsed.SubErrorName(), "ErrResourcePermissionAlreadyExists");

  qs::ModifyDomainConfigRequest change;
  change.mutable_abbr()->set_value("x");
  auto changed = (*quill)->ModifyDomainConfig(Context(), change);
  ASSERT_FALSE(changed.has_value());
  auto quill_parsed = rpc::NewErrorParser<qs::ErrorCode>().Parse(Context(), changed.error());
  // A sub-code without a name is shown as its decimal number, so it is not lost in the text.
  EXPECT_EQ(quill_parsed.SubErrorName(), "100");
  // Tag 0a with length 3 is the wrapper in field 1, and inside it 12 01 78 is field 2 holding "x".
  // The request is recorded even though the call was answered with a failure.
  EXPECT_EQ(Hex(backend_.Calls("/" + kQuill + "/ModifyDomainConfig").at(0).request), "0a 03 12 01 78");
}

TEST_F(AuthorizationClients, ClientsWithoutAConnectionFailWithACodedError) {
  // Building a client on a null connection succeeds, and the missing connection turns into an
  // error result at the call.
  auto role = da::NewRoleServiceClient(nullptr);
  auto reply = role->CreateRole(Context(), {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(velk::AsOrDefault(reply.error()), velk::framework::errcode::ServerInternalError);
  EXPECT_FALSE(da::NewQuillServerClient(velk::framework::rpc::ConnPtr())->Version(Context(), {}).has_value());
  // The fixture's backend is running here, so an empty record shows that neither call reached it.
  EXPECT_TRUE(backend_.Calls().empty());
}
