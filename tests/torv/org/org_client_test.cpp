// The organization client against an in-process backend: paths, what travels, failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/torv/svc/org/organization.grpc.pb.h"
#include "framework/errcode/error_code.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/dependent_service/org/client.h"
#include "pkg/entity/error_map.h"
#include "tests/support/grpc/client_fixture.h"
#include "tests/torv/common/contract_test_util.h"

namespace o = zel::svc::org;
namespace rpc = velk::framework::rpc;
namespace ct = velk::contract_test;
namespace ts = velk::test_support;
using ct::Hex;
using velk::Context;
using velk::dependent_service::org::NewOrganizationClient;
using velk::dependent_service::org::NewOrganizationServiceClient;
using velk::dependent_service::org::OrganizationServiceClient;
using velk::test_support::Answer;

namespace {

// Drives the organization client through real gRPC calls to a backend inside the test process. A
// test first stores an answer under an RPC's path, then calls the client from fixture.Get(), and
// last reads the recorded calls to see which path and bytes arrived. GoogleTest builds a new
// fixture object for each TEST_F, so answers and recorded calls do not pass from one test to the
// next. The plain TEST cases need no backend: they cover a client without a connection and the
// error table.
class OrganizationClientTest : public ::testing::Test {
 protected:
  OrganizationClientTest() : fixture([](const rpc::Config& c) { return NewOrganizationClient(c); }) {}

  ts::BackendFixture<o::OrganizationService, OrganizationServiceClient> fixture;
};

}  // namespace

// One macro list serves two purposes: it is expanded into table entries to compare with the
// service's descriptor, then into client calls. An RPC added to the proto but not to the list
// fails the first check, and a client method that calls the wrong path fails the last.
TEST_F(OrganizationClientTest, EveryOperationCallsItsRpc) {
  // The list names the service's RPCs in declaration order with their exact message types.
  const std::vector<ts::RpcEntry> rpcs = {VELK_ORGANIZATION_RPCS(VELK_RPC_ENTRY)};
  EXPECT_EQ(rpcs, ts::DeclaredRpcs("zel.svc.org.OrganizationService"));

  // Expands into one client call per listed RPC, in list order. The recorded paths are compared
  // with that same order below.
  VELK_ORGANIZATION_RPCS(VELK_CLIENT_CALL)
  EXPECT_EQ(ts::CalledMethods(fixture.Backend()), ts::Paths("zel.svc.org.OrganizationService", rpcs));
}

TEST_F(OrganizationClientTest, ListByMultiFilterKeepsTheBackendsOrder) {
  const std::string path = "/zel.svc.org.OrganizationService/OrganizationByMultiFilter";
  o::OrganizationByMultiFilterResponse page;
  // The ids are deliberately out of order. A client that sorted them would give "a" first and "z"
  // last, and the checks below would fail.
  for (const char* id : {"z", "a", "m"}) page.add_organizations()->set_id(id);
  // The total differs from the three entries in the page, so a client that counted entries instead
  // of passing the field on would give 3.
  page.set_total(7);
  // The answer has to be stored before the call, under the full path of the RPC.
  fixture.Backend().SetAnswer(path, Answer::Reply(page));

  o::OrganizationByMultiFilterRequest req;
  req.mutable_filter()->add_name("n");
  req.mutable_paging_config()->set_limit(3);
  auto reply = fixture.Get().OrganizationByMultiFilter(Context(), req);
  // The reply is dereferenced below, so a failed call must stop the test here, with the error's
  // text in the output.
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  ASSERT_EQ(reply->organizations_size(), 3);
  EXPECT_EQ(reply->organizations(0).id(), "z");
  EXPECT_EQ(reply->organizations(2).id(), "m");
  EXPECT_EQ(reply->total(), 7);

  const auto calls = fixture.Backend().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, path);
  // The filter is field 1 with name "n" in its field 2 ("0a 03 12 01 6e"), and paging is field 2
  // with limit 3 in its own field 2 ("12 02 10 03").
  EXPECT_EQ(Hex(calls[0].request), "0a 03 12 01 6e 12 02 10 03");
}

TEST_F(OrganizationClientTest, UpdateSendsAnEmptyNameAsPresent) {
  const std::string path = "/zel.svc.org.OrganizationService/UpdateOrganization";
  o::UpdateOrganizationResponse updated;
  updated.mutable_organization()->set_pid("parent");
  fixture.Backend().SetAnswer(path, Answer::Reply(updated));

  o::UpdateOrganizationRequest req;
  req.set_organization_id("o");
  // Neither wrapper is given a value; touching the mutable accessor only makes it present. An
  // update that clears the name looks like this, so the client must not drop empty wrappers.
  req.mutable_name();
  req.mutable_display_order();
  auto reply = fixture.Get().UpdateOrganization(Context(), req);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->organization().pid(), "parent");

  const auto calls = fixture.Backend().Calls(path);
  ASSERT_EQ(calls.size(), 1u);
  // After the id come "4a 00" and "52 00", fields 9 and 10 with length zero. Had the wrappers been
  // lost, the request would end after "0a 01 6f".
  EXPECT_EQ(Hex(calls[0].request), "0a 01 6f 4a 00 52 00");
  EXPECT_TRUE(calls[0].Request<o::UpdateOrganizationRequest>().has_name());
}

// Follows a failure from the backend to the caller: the status carries an error record as a
// detail, the client returns an error, and the parser reads both codes back out of it.
TEST_F(OrganizationClientTest, FailureCarriesTheSubCodeToTheParser) {
  const std::string path = "/zel.svc.org.OrganizationService/GetOrganizationById";
  zel::common::ErrorMessage record;
  record.set_code(zel::common::ObjectNotExists);
  record.set_sub_code(o::OrganizationIsNotFound);
  fixture.Backend().SetAnswer(path, Answer::Fail(grpc::StatusCode::NOT_FOUND, "no such organization", {&record}));

  o::GetOrganizationByIdRequest req;
  req.set_id("gone");
  auto reply = fixture.Get().GetOrganizationById(Context(), req);
  ASSERT_FALSE(reply.has_value());
  // The enum given as template argument decides how the numeric sub code is named. The number
  // alone does not say which service's enum it belongs to.
  auto e = rpc::ErrorParser<o::OrganizationSubErrorCode>().Parse(Context(), reply.error());
  EXPECT_EQ(e.MainErrorCode(), zel::common::ObjectNotExists);
  EXPECT_EQ(e.SubErrorName(), "OrganizationIsNotFound");
}

TEST(OrganizationClient, FactoryFailsAsTheConnectionDoes) {
  // A default config has an empty target, so the factory returns the connection's error in place
  // of a client.
  auto client = NewOrganizationClient(rpc::Config{});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().Text(), "create grpc connection failed: empty target");

  // A client built without a connection fails every operation with a coded error.
  auto none =
      NewOrganizationServiceClient(rpc::ConnPtr())->GetOrganizationById(Context(), o::GetOrganizationByIdRequest());
  ASSERT_FALSE(none.has_value());
  // The text is searched for the RPC's path and not compared whole, so the check on the next line
  // holds whatever wording surrounds the path.
  EXPECT_EQ(velk::AsOrDefault(none.error()), velk::framework::errcode::ServerInternalError);
  EXPECT_NE(none.error().Text().find("/zel.svc.org.OrganizationService/GetOrganizationById"), std::string::npos);
}

TEST(OrganizationClient, TranslationTableNamesDeclaredSubCodes) {
  for (const auto& [code, program] : velk::entity::OrganizationErrMap()) {
    // The table's keys are checked against the enum, so a key that matches no declared sub code
    // fails with its number shown. The reverse is not required: a sub code may be missing from the
    // table.
    EXPECT_TRUE(o::OrganizationSubErrorCode_IsValid(code)) << code;
    EXPECT_NE(code, o::Ignored);
  }
}
