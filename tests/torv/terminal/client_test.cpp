// The terminal backend's clients against fake backends served from the generated service bases.
#include "pkg/dependent_service/terminal/clients.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/terminal/instruction.grpc.pb.h"
#include "api/torv/svc/terminal/terminal.grpc.pb.h"
#include "api/torv/svc/terminal/terminal_group.grpc.pb.h"
#include "api/torv/svc/terminal/terminal_hbac.grpc.pb.h"
#include "api/torv/svc/terminal/terminal_relation.grpc.pb.h"
#include "framework/rpc/remote_invoke_error.h"
#include "tests/support/grpc/client_fixture.h"
#include "tests/support/grpc/fake_backend.h"
#include "tests/torv/terminal/wire.h"

namespace ds = velk::dependent_service::terminal;
namespace rpc = velk::framework::rpc;
namespace t = zel::svc::terminal;
using velk::Context;
using velk::test_support::Answer;
using velk::test_support::FakeBackend;

namespace {

// Drives the clients of five terminal services over gRPC against one fake backend. The fixture
// starts the backend for each test, Settings turns its target into a client configuration, and the
// tests build their clients from that. Answers are stored under the full method path before a
// call, and the recorded calls are read afterwards to check path, request bytes or peer. A path
// without an answer gives the caller an error, which the first test relies on when it calls every
// operation.
rpc::Config Settings(const FakeBackend& backend) {
  rpc::Config c = velk::test_support::ClientSettings("terminal", backend.Target());
  // Set here and not left to ClientSettings, because tests below compare the recorded calls with
  // exact lists and counts.
  c.Retry.Retries = 1;
  return c;
}

// "/<service>/<Rpc>" for every RPC of the service, in declaration order.
std::vector<std::string> Paths(const std::string& service) {
  std::vector<std::string> out;
  // ListTerminals of the management service becomes
  // "/zel.svc.terminal.TerminalManagementService/ListTerminals", the form gRPC uses on the wire.
  for (const auto& m : velk::test::MethodNames(service)) out.push_back("/" + service + "/" + m);
  return out;
}

// Calls every operation of the client once with an empty request; the fake answers none of
// them, so each must come back as an error and never as a reply.
#define VELK_CALL_EACH(rpc_name, Request, Reply)                      \
  {                                                                   \
    auto r = client->rpc_name(Context(), Request());                  \
    EXPECT_FALSE(r.has_value()) << #rpc_name;                         \
  }

// gtest builds a new fixture for each test, so answers and recorded calls do not carry over from
// one test to the next.
class TerminalClients : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services go in before Start, since a gRPC server takes registrations only while it is
    // being built.
    backend_.Serve<t::TerminalManagementService>();
    backend_.Serve<t::TerminalGroupService>();
    backend_.Serve<t::InstructionService>();
    backend_.Serve<t::TerminalRelationService>();
    backend_.Serve<t::HbacRuleService>();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a backend
    // that did not start.
    ASSERT_TRUE(backend_.Start().has_value());
  }
  FakeBackend backend_;
};

}  // namespace

TEST_F(TerminalClients, EveryOperationCallsItsOwnRpc) {
  // Pairs a service with a closure that calls its operations: the name yields the expected paths,
  // the closure produces the real ones.
  struct Case {
    const char* service;
    std::function<void()> call_all;
  };
  // The closures capture this by reference, so it must live until the loop below has run them.
  auto settings = Settings(backend_);
  std::vector<Case> cases = {
      {"zel.svc.terminal.TerminalManagementService",
       [&] {
         // VELK_CALL_EACH uses a variable named client, so each closure has to give its own client
         // that name.
         auto client = *ds::NewTerminalClient(settings);
         VELK_TERMINAL_MANAGEMENT_RPCS(VELK_CALL_EACH)
       }},
      {"zel.svc.terminal.TerminalGroupService",
       [&] {
         auto client = *ds::NewTerminalGroupClient(settings);
         VELK_TERMINAL_GROUP_RPCS(VELK_CALL_EACH)
       }},
      {"zel.svc.terminal.InstructionService",
       [&] {
         auto client = *ds::NewInstructionClient(settings);
         VELK_INSTRUCTION_RPCS(VELK_CALL_EACH)
       }},
      {"zel.svc.terminal.TerminalRelationService",
       [&] {
         auto client = *ds::NewTerminalRelationClient(settings);
         VELK_TERMINAL_RELATION_RPCS(VELK_CALL_EACH)
       }},
      {"zel.svc.terminal.HbacRuleService",
       [&] {
         auto client = *ds::NewHbacRuleClient(settings);
         VELK_HBAC_RULE_RPCS(VELK_CALL_EACH)
       }},
  };
  for (const auto& c : cases) {
    // Without this the record would keep growing: the group service's 14 paths would follow the 32
    // of the management service and the comparison would fail.
    backend_.ClearCalls();
    c.call_all();
    // Order matters here, so the macro list must follow the declaration order of the schema. A
    // client method wired to a neighbour's RPC shows up as a wrong path.
    EXPECT_EQ(velk::test_support::CalledMethods(backend_), Paths(c.service)) << c.service;
  }
}

TEST_F(TerminalClients, ReplyPassesThroughUnchanged) {
  t::ListTerminalsResponse reply;
  reply.set_count(5);  // disagrees with the rows; passed on as it came
  reply.set_total(7);
  reply.add_terminals()->set_id("a");
  reply.add_terminals()->set_id("b");
  backend_.SetAnswer("/zel.svc.terminal.TerminalManagementService/ListTerminals", Answer::Reply(reply));

  auto client = ds::NewTerminalClient(Settings(backend_));
  ASSERT_TRUE(client.has_value());
  t::ListTerminalsRequest req;
  req.mutable_paging_config();  // present with zero offset and limit
  auto got = (*client)->ListTerminals(Context(), req);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The total stays 7 beside two rows, so the client must not work it out from the rows it
  // received.
  EXPECT_EQ(got->total(), 7);
  ASSERT_EQ(got->terminals_size(), 2);
  EXPECT_EQ(got->terminals(1).id(), "b");

  auto calls = backend_.Calls("/zel.svc.terminal.TerminalManagementService/ListTerminals");
  ASSERT_EQ(calls.size(), 1u);
  // Tag 0a is field 1 and 00 its length. Zero offset and limit are not written in proto3, but the
  // submessage itself is, so the backend can tell an empty paging config from none.
  EXPECT_EQ(velk::test::Hex(calls[0].request), "0a 00");
}

TEST_F(TerminalClients, BatchLookupOfHbacRulesUsesThePluralPath) {
  t::BatchGetHbacRuleResponse reply;
  reply.add_rules()->set_rule_id("r");
  // The RPC name is plural while its messages, BatchGetHbacRuleRequest and
  // BatchGetHbacRuleResponse, are singular, so the path cannot be derived from a message name. The
  // reply is stored under the plural path only.
  backend_.SetAnswer("/zel.svc.terminal.HbacRuleService/BatchGetHbacRules", Answer::Reply(reply));

  auto client = *ds::NewHbacRuleClient(Settings(backend_));
  t::BatchGetHbacRuleRequest req;
  req.add_request()->mutable_subject()->set_id("u");
  auto got = client->BatchGetHbacRules(Context(), req);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->rules(0).rule_id(), "r");
  EXPECT_EQ(velk::test_support::CalledMethods(backend_), std::vector<std::string>{"/zel.svc.terminal.HbacRuleService/BatchGetHbacRules"});
}

TEST_F(TerminalClients, FailedCallYieldsTheErrorWithItsRecord) {
  zel::common::ErrorMessage record;
  // The record carries two kinds of code: the main one from the common enum, and a sub code from
  // the terminal service's own enum.
  record.set_code(zel::common::ObjectNotExists);
  record.set_sub_code(t::TerminalGroupNotExist);
  record.set_message("no group");
  backend_.SetAnswer("/zel.svc.terminal.TerminalGroupService/GetGroupById",
                     Answer::Fail(grpc::StatusCode::NOT_FOUND, "not found", {&record}));

  auto client = *ds::NewTerminalGroupClient(Settings(backend_));
  t::GetGroupByIdRequest req;
  req.set_id("g");
  auto got = client->GetGroupById(Context(), req);
  ASSERT_FALSE(got.has_value());
  // The parser is created for t::ErrorCode so that it can turn the sub code back into that enum
  // and into the name checked below.
  auto parsed = rpc::NewErrorParser<t::ErrorCode>().Parse(Context(), got.error());
  EXPECT_EQ(parsed.MainErrorCode(), zel::common::ObjectNotExists);
  EXPECT_EQ(parsed.SubErrorCodeAs<t::ErrorCode>(), t::TerminalGroupNotExist);
  EXPECT_EQ(parsed.SubErrorName(), "TerminalGroupNotExist");
}

TEST_F(TerminalClients, EachFactoryOpensItsOwnConnection) {
  backend_.SetAnswer("/zel.svc.terminal.TerminalManagementService/GetOnlineStatus",
                     Answer::Reply(t::GetOnlineStatusResponse()));
  backend_.SetAnswer("/zel.svc.terminal.HbacRuleService/RemoveHbacRule", Answer::Reply(t::RemoveHbacRuleResponse()));
  auto settings = Settings(backend_);
  auto terminals = *ds::NewTerminalClient(settings);
  auto rules = *ds::NewHbacRuleClient(settings);
  ASSERT_TRUE(terminals->GetOnlineStatus(Context(), {}).has_value());
  auto removed = rules->RemoveHbacRule(Context(), {});
  ASSERT_TRUE(removed.has_value());  // an empty reply is a reply, not an absent one

  // Calls over one connection report the same peer, so two distinct peers mean two connections.
  // Two channel objects alone would not prove that, as gRPC may share a connection between
  // channels with equal target and arguments.
  std::set<std::string> peers;
  for (const auto& c : backend_.Calls()) peers.insert(c.peer);
  EXPECT_EQ(peers.size(), 2u);
}
