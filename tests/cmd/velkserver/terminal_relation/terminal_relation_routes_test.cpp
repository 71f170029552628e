// The eight "/api/v2/terminal/relation" routes through the real server over a full context, with
// the terminal and organization backends at the fake.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/org/organization.pb.h"
#include "api/torv/svc/terminal/terminal_relation.pb.h"
#include "pkg/entity/error_code.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace tpb = zel::svc::terminal;
namespace opb = zel::svc::org;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::TestServer;

// Sends JSON to each relation route and checks both ends: the reply the client sees and the
// protobuf request the fake recorded. A test first sets a canned answer under the full gRPC method
// name, then makes the HTTP call, then reads the calls back. The fake keeps one list of calls per
// test, so counts add up over requests until ClearCalls. Two reply shapes recur: POST /group/batch
// answers 200 with a code in an envelope even on failure, while the other routes answer bare JSON,
// or 400 with plain text.
velk::testing::ServerOptions Options(FakeBackends& backends) {
  velk::testing::ServerOptions o;
  o.backends = &backends;
  return o;
}

const std::string kRelation = "/zel.svc.terminal.TerminalRelationService/";
const std::string kOrgExists = "/zel.svc.org.OrganizationService/GetOrganizationById";
const std::string kPrefix = "/api/v2/terminal/relation";

// The plain-text answer of a bare route for a coded error.
std::string PlainText(velk::entity::ErrorCode code) { return code.Err().Text() + "\n"; }

// The callers' raw numbers go into the error detail, while the gRPC status stays UNKNOWN whatever
// they are. A reply that differs by code must therefore have been read from the detail. Fail gets
// a pointer to the local m, so it has to take what it needs before this function returns.
Answer Refused(int main_code, int sub_code) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(main_code));
  m.set_sub_code(sub_code);
  m.set_message("backend says no");
  return Answer::Fail(grpc::StatusCode::UNKNOWN, "refused", {&m});
}

// A batch answer in which the backend refused "t-2" as an existing relation (sub-code 29).
tpb::CommonBatchResponse RefusingSecond() {
  tpb::CommonBatchResponse b;
  // operator[] on a protobuf map inserts an empty entry for the key and returns it, so the setters
  // fill the entry in place.
  auto& m = (*b.mutable_error_messages())["t-2"];
  m.set_code(static_cast<zel::common::ErrorCode>(1));
  m.set_sub_code(29);
  return b;
}

// An open piece of JSON to be searched for: it ends at the comma after the code, so the message
// behind it is not pinned. The total is 1 though two terminals are sent, since the backend's
// answer holds one entry.
const std::string kRefusedSecondEnvelope =
    R"("response":{"total":1,"success":0,"successes":null,"errors":[{"key":"t-2","error":{"code":300061,)";

// GoogleTest builds a new fixture object for each test, so server, canned answers and recorded
// calls start afresh every time.
class TerminalRelationRoutes : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test talks to a server
  // that did not start.
  void SetUp() override { ASSERT_TRUE(server_.ok()) << server_.error(); }
  // Decodes the one request recorded for a method. It expects exactly one call, so a test that
  // uses the same RPC twice must clear the calls in between. With no call it records the failure
  // and returns a default Request, because back() on an empty list is undefined.
  template <class Request>
  Request Sent(const std::string& method) {
    auto calls = backends_->Calls(method);
    // EXPECT and not ASSERT: the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(calls.size(), 1u) << method;
    return calls.empty() ? Request() : calls.back().Request<Request>();
  }
  // A reply with no field set is enough for the organization to count as existing; what matters is
  // that the call succeeds.
  void OrganizationExists() { backends_->SetAnswer(kOrgExists, Answer::Reply(opb::GetOrganizationByIdResponse())); }

  // Must stay above server_: members are built in order and destroyed in reverse, and the server
  // is given the address of this object.
  FakeBackends backends_;
  TestServer server_{Options(backends_)};
};

TEST_F(TerminalRelationRoutes, GroupRoutesMainPaths) {
  tpb::BatchCreateRelationshipWithGroupResponse created;
  *created.mutable_response() = RefusingSecond();
  backends_->SetAnswer(kRelation + "BatchCreateRelationshipWithGroup", Answer::Reply(created));
  // One of the two terminals is refused, yet the status stays 200 and the outer code 0. The
  // refusal shows up inside the response, keyed by its terminal id.
  auto add = server_.Post(kPrefix + "/group/batch", R"({"group_id":"g-1","terminal_ids":["t-1","t-2"]})");
  EXPECT_EQ(add.status, 200);
  EXPECT_NE(add.body.find(R"("code":0,"message":"success")"), std::string::npos) << add.body;
  EXPECT_NE(add.body.find(kRefusedSecondEnvelope), std::string::npos) << add.body;
  auto sent = Sent<tpb::BatchCreateRelationshipWithGroupRequest>(kRelation + "BatchCreateRelationshipWithGroup");
  // One HTTP request becomes one RPC with an entry per terminal: g-1 with [t-1, t-2] gives (t-1,
  // g-1) and (t-2, g-1). The ASSERT protects the indexing below.
  ASSERT_EQ(sent.requests_size(), 2);
  EXPECT_EQ(sent.requests(0).terminal_id(), "t-1");
  EXPECT_EQ(sent.requests(1).terminal_id(), "t-2");
  EXPECT_EQ(sent.requests(1).group_id(), "g-1");

  // The RPC says "Relation" where its messages say "Relationship". The answer is looked up by the
  // RPC's name, so the string must keep that spelling.
  backends_->SetAnswer(kRelation + "BatchDeleteRelationWithGroup",
                       Answer::Reply(tpb::BatchDeleteRelationshipWithGroupResponse()));
  auto remove = server_.Delete(kPrefix + "/group/batch", R"({"group_id":"g-1","terminal_ids":["t-1"]})");
  EXPECT_EQ(remove.status, 200);
  // A reply without entries gives a null response rather than an empty object. The whole body is
  // compared, so an envelope around it would fail here.
  EXPECT_EQ(remove.body, R"({"response":null})");
  auto sent_remove = Sent<tpb::BatchDeleteRelationshipWithGroupRequest>(kRelation + "BatchDeleteRelationWithGroup");
  EXPECT_EQ(sent_remove.group_id(), "g-1");
  // The delete carries the group once and the terminals as a wrapped list, unlike the create with
  // its entry per terminal.
  ASSERT_EQ(sent_remove.terminal_ids().value_size(), 1);
  EXPECT_EQ(sent_remove.terminal_ids().value(0), "t-1");

  backends_->SetAnswer(kRelation + "DeleteRelationWithGroup",
                       Answer::Reply(tpb::DeleteRelationshipWithGroupResponse()));
  auto one = server_.Delete(kPrefix + "/group", R"({"group_id":"g-1","terminal_id":"t-1"})");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body, "{}");
  auto sent_one = Sent<tpb::DeleteRelationshipWithGroupRequest>(kRelation + "DeleteRelationWithGroup");
  EXPECT_EQ(sent_one.group_id(), "g-1");
  EXPECT_EQ(sent_one.terminal_id(), "t-1");
}

TEST_F(TerminalRelationRoutes, OrganizationRoutesMainPaths) {
  OrganizationExists();
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    std::string rpc;
    std::string reply;  // encoded
    // The exact body, or nullptr for the row whose body is checked piece by piece.
    const char* want;
    // True for the POST and PUT rows, which look the organization up before writing; the DELETE
    // rows go straight to the relation backend.
    bool asks_organization;
  };
  tpb::BatchDeleteRelationshipWithOrganizationResponse refusing;
  *refusing.mutable_response() = RefusingSecond();
  // The backend reports items of this one too, yet the answer never shows any.
  tpb::BatchCreateRelationshipWithOrganizationResponse created;
  // created has no field set and so encodes to zero bytes, the same as the "" of the later rows:
  // protobuf reads an empty string as a message full of defaults.
  const Case cases[] = {
      {"POST", "/organization/batch", R"({"organization_id":"o-1","terminal_ids":["t-1","t-2"]})",
       "BatchCreateRelationshipWithOrganization", created.SerializeAsString(), R"({"response":null})", true},
      {"DELETE", "/organization/batch", R"({"organization_id":"o-1","terminal_ids":["t-1","t-2"]})",
       "BatchDeleteRelationWithOrganization", refusing.SerializeAsString(), nullptr, false},
      {"PUT", "/organization/batch", R"({"organization_id":"o-1","terminal_ids":["t-1","t-2"]})",
       "BatchUpdateRelationWithOrganization", "", R"({"response":null})", true},
      {"DELETE", "/organization", R"({"organization_id":"o-1","terminal_id":"t-1"})", "DeleteRelationWithOrganization",
       "", "{}", false},
      {"PUT", "/organization", R"({"terminal_id":"t-1","organization_id":"o-1"})", "UpdateRelationWithOrganization", "",
       "{}", true},
  };
  for (const Case& c : cases) {
    // Makes the counts below hold per row. The canned answers have to survive it, since
    // OrganizationExists ran once before the loop.
    backends_->ClearCalls();
    velk::test_support::Answer a;
    // The rows have different reply types, so each brings its encoded bytes and they are stored
    // directly instead of going through Answer::Reply.
    a.reply = c.reply;
    backends_->SetAnswer(kRelation + c.rpc, a);
    auto r = server_.Do(c.method, kPrefix + c.path, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 200) << c.method << " " << c.path << ": " << r.body;
    if (c.want) {
      EXPECT_EQ(r.body, c.want) << c.method << " " << c.path;
    } else {
      // rfind from position 0 can match at the very start alone, which makes this a prefix test: 0
      // on a match, npos otherwise.
      EXPECT_EQ(r.body.rfind(R"({"response":{"total":1,"success":0,"successes":null,"errors":[{"key":"t-2")", 0), 0u)
          << r.body;
      EXPECT_NE(r.body.find(R"("code":300061)"), std::string::npos) << r.body;
    }
    ASSERT_EQ(backends_->Calls(kRelation + c.rpc).size(), 1u) << c.method << " " << c.path;
    auto org_calls = backends_->Calls(kOrgExists);
    EXPECT_EQ(org_calls.size(), c.asks_organization ? 1u : 0u) << c.method << " " << c.path;
    if (!org_calls.empty()) {
      EXPECT_EQ(org_calls[0].Request<opb::GetOrganizationByIdRequest>().id(), "o-1");
    }
  }
  // Relies on PUT /organization being the last row: the loop clears the calls before each row, so
  // just the last row's are left. With another row after it, [0] would index an empty list.
  auto update = backends_->Calls(kRelation + "UpdateRelationWithOrganization")[0]
                    .Request<tpb::UpdateRelationshipWithOrganizationRequest>();
  EXPECT_EQ(update.terminal_id(), "t-1");
  EXPECT_EQ(update.organization_id(), "o-1");
}

TEST_F(TerminalRelationRoutes, PutOrganizationAnswersAnEmptyRecord) {
  OrganizationExists();
  backends_->SetAnswer(kRelation + "UpdateRelationWithOrganization",
                       Answer::Reply(tpb::UpdateRelationshipWithOrganizationResponse()));
  auto r = server_.Put(kPrefix + "/organization", R"({"terminal_id":"t-1","organization_id":"o-1"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{}");
  // The charset is part of the comparison, so a plain "application/json" would fail.
  EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
}

// An empty id or terminal list is refused before any backend call, the organization test included.
TEST_F(TerminalRelationRoutes, EmptyIdsAreRefusedWithoutABackendCall) {
  // The lookup would succeed if it were made, so a refusal below can come from the id checks
  // alone.
  OrganizationExists();
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  };
  // Each row leaves one of its two inputs empty and the other filled, so one check cannot hide
  // behind the other.
  const Case bare[] = {
      {"DELETE", "/group/batch", R"({"group_id":"g-1","terminal_ids":[]})"},
      {"DELETE", "/group/batch", R"({"group_id":"","terminal_ids":["t-1"]})"},
      {"POST", "/organization/batch", R"({"organization_id":"","terminal_ids":["t-1"]})"},
      {"POST", "/organization/batch", R"({"organization_id":"o-1","terminal_ids":[]})"},
      {"DELETE", "/organization/batch", R"({"organization_id":"","terminal_ids":["t-1"]})"},
      {"PUT", "/organization/batch", R"({"organization_id":"o-1","terminal_ids":[]})"},
      {"PUT", "/organization/batch", R"({"organization_id":"","terminal_ids":["t-1"]})"},
  };
  for (const Case& c : bare) {
    auto r = server_.Do(c.method, kPrefix + c.path, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 400) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r.body, PlainText(velk::entity::BadRequestParameter)) << c.method << " " << c.path;
  }
  // The same refusal on the enveloped route: status 200, the code in the body, and no "data" key
  // at all rather than a null one.
  for (const char* body : {R"({"group_id":"","terminal_ids":["t-1"]})", R"({"group_id":"g-1","terminal_ids":[]})"}) {
    auto r = server_.Post(kPrefix + "/group/batch", body);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(R"({"code":300016,)"), std::string::npos) << body << ": " << r.body;
    EXPECT_EQ(r.body.find("\"data\""), std::string::npos) << r.body;
  }
  // The calls were not cleared on the way, so this speaks for all the requests above.
  EXPECT_TRUE(backends_->Calls().empty());
}

TEST_F(TerminalRelationRoutes, UnboundBodies) {
  // Here terminal_ids is missing altogether, not empty as in the test before; the code is the same
  // 300016.
  auto envelope = server_.Post(kPrefix + "/group/batch", R"({"group_id":"g-1"})");
  EXPECT_EQ(envelope.status, 200);
  EXPECT_NE(envelope.body.find(R"({"code":300016,)"), std::string::npos) << envelope.body;
  // An empty object lacks the ids of all four DELETE routes, which answer 400 as plain text
  // instead of an envelope.
  for (const char* path : {"/group/batch", "/organization/batch", "/organization", "/group"}) {
    auto bare = server_.Delete(kPrefix + path, "{}");
    EXPECT_EQ(bare.status, 400) << path;
    EXPECT_EQ(bare.headers["content-type"], "text/plain; charset=utf-8") << path;
  }
  EXPECT_TRUE(backends_->Calls().empty());
}

TEST_F(TerminalRelationRoutes, AnUnknownOrganizationIsTheOrganizationBackendsCode) {
  backends_->SetAnswer(kOrgExists, Refused(6, 6));  // OrganizationIsNotFound
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  };
  // The three routes that look the organization up. The DELETE routes are left out because they
  // never ask.
  for (const Case& c : {Case{"POST", "/organization/batch", R"({"organization_id":"o-x","terminal_ids":["t-1"]})"},
                        Case{"PUT", "/organization/batch", R"({"organization_id":"o-x","terminal_ids":["t-1"]})"},
                        Case{"PUT", "/organization", R"({"terminal_id":"t-1","organization_id":"o-x"})"}}) {
    auto r = server_.Do(c.method, kPrefix + c.path, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 400) << c.method << " " << c.path;
    EXPECT_EQ(r.body, PlainText(velk::entity::OrganizationIsNotFoundError)) << c.method << " " << c.path;
  }
  // One lookup for each of the three requests, counted together since nothing clears the calls.
  EXPECT_EQ(backends_->Calls(kOrgExists).size(), 3u);
  // npos means that the method name does not begin with the relation service's prefix, so the
  // failed lookup stopped the request before any write.
  for (const auto& call : backends_->Calls())
    EXPECT_EQ(call.method.rfind(kRelation, 0), std::string::npos) << "no relation call: " << call.method;
}

TEST_F(TerminalRelationRoutes, RelationRefusalsAreTranslatedWithTheTerminalTable) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    std::string rpc;
    int sub;
    velk::entity::ErrorCode want;
  };
  // The main code is 1 throughout, so the sub-code alone picks the answer: 28 gives
  // RelationshipNotExist, 31 gives OrganizationAlreadyExist. Sub-code 0, the value of an unset
  // field, gives BadRequestParameter.
  const Case cases[] = {
      {"DELETE", "/group", R"({"group_id":"g-1","terminal_id":"t-1"})", "DeleteRelationWithGroup", 28,
       velk::entity::RelationshipNotExist},
      {"DELETE", "/organization", R"({"organization_id":"o-1","terminal_id":"t-1"})", "DeleteRelationWithOrganization",
       30, velk::entity::OrganizationNotExist},
      {"DELETE", "/group/batch", R"({"group_id":"g-1","terminal_ids":["t-1"]})", "BatchDeleteRelationWithGroup", 0,
       velk::entity::BadRequestParameter},
      {"DELETE", "/organization/batch", R"({"organization_id":"o-1","terminal_ids":["t-1"]})",
       "BatchDeleteRelationWithOrganization", 31, velk::entity::OrganizationAlreadyExist},
  };
  for (const Case& c : cases) {
    backends_->SetAnswer(kRelation + c.rpc, Refused(1, c.sub));
    auto r = server_.Do(c.method, kPrefix + c.path, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 400) << c.method << " " << c.path;
    EXPECT_EQ(r.body, PlainText(c.want)) << c.method << " " << c.path;
  }
  // Sub-code 29 on the whole call gives the same 300061 as on a single item of a batch, but now as
  // the outer code of the envelope.
  backends_->SetAnswer(kRelation + "BatchCreateRelationshipWithGroup", Refused(1, 29));
  auto envelope = server_.Post(kPrefix + "/group/batch", R"({"group_id":"g-1","terminal_ids":["t-1"]})");
  EXPECT_EQ(envelope.status, 200);
  EXPECT_NE(envelope.body.find(R"({"code":300061,)"), std::string::npos) << envelope.body;
}

// The single routes pass their ids on as they come: the backend decides about empty ones.
TEST_F(TerminalRelationRoutes, SingleRoutesSendEmptyIdsUnchanged) {
  backends_->SetAnswer(kRelation + "DeleteRelationWithGroup",
                       Answer::Reply(tpb::DeleteRelationshipWithGroupResponse()));
  auto r = server_.Delete(kPrefix + "/group", R"({"group_id":"","terminal_id":""})");
  EXPECT_EQ(r.status, 200);
  auto sent = Sent<tpb::DeleteRelationshipWithGroupRequest>(kRelation + "DeleteRelationWithGroup");
  // An unset protobuf string also reads as "", so these two lines show that nothing else was
  // filled in. That the request got through at all is shown by the single call Sent expects.
  EXPECT_EQ(sent.group_id(), "");
  EXPECT_EQ(sent.terminal_id(), "");
}

}  // namespace
