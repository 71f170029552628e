// The application client against an in-process backend: paths, what travels, failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/torv/svc/application/application.grpc.pb.h"
#include "api/torv/svc/authorization/authorization.pb.h"
#include "framework/errcode/error_code.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/dependent_service/application/client.h"
#include "tests/support/grpc/client_fixture.h"
#include "tests/torv/common/contract_test_util.h"
#include "tests/torv/terminal/wire.h"

namespace a = zel::svc::application;
namespace rpc = velk::framework::rpc;
namespace ct = velk::contract_test;
namespace ts = velk::test_support;
using ct::Hex;
using velk::Context;
using velk::dependent_service::application::ApplicationServiceClient;
using velk::dependent_service::application::NewApplicationClient;
using velk::dependent_service::application::NewApplicationServiceClient;
using velk::test::Unhex;
using velk::test_support::Answer;

namespace {

// gtest builds a new object of this class for each test, so scripted answers and recorded calls do
// not carry over between tests. The member starts the backend side for the service and makes the
// client through the factory lambda, which means the tests go through NewApplicationClient rather
// than a hand-built client.
class ApplicationClientTest : public ::testing::Test {
 protected:
  ApplicationClientTest() : fixture([](const rpc::Config& c) { return NewApplicationClient(c); }) {}

  // Answers OK with the given bytes as they stand. Using bytes instead of a message lets a test
  // send a field the generated class has no setter for.
  static Answer RawReply(const char* hex) { return Answer{grpc::Status::OK, Unhex(hex)}; }

  ts::BackendFixture<a::ApplicationService, ApplicationServiceClient> fixture;
};

}  // namespace

TEST_F(ApplicationClientTest, EveryOperationCallsItsRpc) {
  // The list names the service's RPCs in declaration order with their exact message types.
  const std::vector<ts::RpcEntry> rpcs = {VELK_APPLICATION_RPCS(VELK_RPC_ENTRY)};
  // The list is checked against the registered descriptors, so an RPC added to the schema but not
  // to the list fails here.
  EXPECT_EQ(rpcs, ts::DeclaredRpcs("zel.svc.application.ApplicationService"));

  // The same list expands into the client calls, and the recorded paths must match it in order as
  // well as in name.
  VELK_APPLICATION_RPCS(VELK_CLIENT_CALL)
  EXPECT_EQ(ts::CalledMethods(fixture.Backend()), ts::Paths("zel.svc.application.ApplicationService", rpcs));
}

TEST_F(ApplicationClientTest, SecretIsReadFromField5) {
  const std::string path = "/zel.svc.application.ApplicationService/GetApplicationSecret";
  a::GetApplicationSecretRequest req;
  req.set_id("i");

  // id, name, app_key, an undeclared field 4, and the secret under 5.
  fixture.Backend().SetAnswer(path, RawReply("0a 01 69 12 01 6e 1a 01 6b 22 01 78 2a 06 73 33 63 72 33 74"));
  auto reply = fixture.Get().GetApplicationSecret(Context(), req);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  // Tag 22 (hex) is 34 = 4 * 8 + 2, field 4, which the parser skips over without failing. Tag 2a
  // is 42 = 5 * 8 + 2, so the six bytes after its length 06 become app_secret.
  EXPECT_EQ(reply->app_key(), "k");
  EXPECT_EQ(reply->app_secret(), "s3cr3t");

  // A reply shaped like RefreshApplicationSecretResponse (secret under 3) gives no secret here.
  fixture.Backend().SetAnswer(path, RawReply("0a 01 69 12 01 6b 1a 06 73 33 63 72 33 74"));
  // Scripting the path again changes what the next call receives.
  reply = fixture.Get().GetApplicationSecret(Context(), req);
  ASSERT_TRUE(reply.has_value());
  // An absent proto3 string reads as empty, so the mismatch gives no parse error. The text under
  // tag 1a (3 * 8 + 2) lands in app_key, which is field 3 of this message.
  EXPECT_EQ(reply->app_secret(), "");
  EXPECT_EQ(reply->app_key(), "s3cr3t");

  const auto calls = fixture.Backend().Calls(path);
  // Both calls must have been recorded before the first is indexed. Its request is the id alone:
  // tag 0a, length 1, "i".
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Hex(calls[0].request), "0a 01 69");
}

TEST_F(ApplicationClientTest, AlreadyExistsArrivesAsSubCode17) {
  const std::string path = "/zel.svc.application.ApplicationService/CreateApplication";
  // The main code and sub-code sit in the error nested inside ErrorDetail, and the detail travels
  // attached to the gRPC status.
  zel::common::ErrorDetail detail;
  detail.mutable_error()->set_code(zel::common::BadRequest);
  detail.mutable_error()->set_sub_code(17);
  fixture.Backend().SetAnswer(path, Answer::Fail(grpc::StatusCode::ALREADY_EXISTS, "exists", {&detail}));

  a::CreateApplicationRequest req;
  req.set_name("app");
  auto reply = fixture.Get().CreateApplication(Context(), req);
  ASSERT_FALSE(reply.has_value());
  // The application backend's sub-codes are the authorization contract's.
  auto e = rpc::ErrorParser<brel::svc::authorization::ErrorCode>().Parse(Context(), reply.error());
  // The bare number 17 gains its meaning from the enumeration given to the parser; the name below
  // comes from that same enumeration.
  EXPECT_EQ(e.SubErrorCodeAs<brel::svc::authorization::ErrorCode>(),
            brel::svc::authorization::ErrApplicationAlreadyExists);
  EXPECT_EQ(e.SubErrorName(), "ErrApplicationAlreadyExists");
  EXPECT_EQ(e.MainErrorCode(), zel::common::BadRequest);
}

TEST_F(ApplicationClientTest, VersionReplyReadsBack) {
  zel::common::VersionInfo version;
  version.set_version("1.2.3");
  fixture.Backend().SetAnswer("/zel.svc.application.ApplicationService/Version", Answer::Reply(version));
  auto reply = fixture.Get().Version(Context(), google::protobuf::Empty());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->version(), "1.2.3");
}

TEST(ApplicationClient, FactoryFailsAsTheConnectionDoes) {
  // A default Config has no target, so the factory itself returns the error and no client exists.
  auto client = NewApplicationClient(rpc::Config{});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().Text(), "create grpc connection failed: empty target");

  // A client built without a connection fails every operation with a coded error.
  auto none = NewApplicationServiceClient(rpc::ConnPtr())->Version(Context(), google::protobuf::Empty());
  // Here a client object does exist, and the failure shows up when an operation is called.
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(velk::AsOrDefault(none.error()), velk::framework::errcode::ServerInternalError);
  // The method path in the text tells the reader of a log which operation failed.
  EXPECT_NE(none.error().Text().find("/zel.svc.application.ApplicationService/Version"), std::string::npos);
}
