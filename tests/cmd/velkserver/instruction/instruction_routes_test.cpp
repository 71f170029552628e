// The fourteen "/api/v2/instruction" routes through the real server over a full context: the
// terminal backend's instruction service at the fake, the mirror in this process's database and
// cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/terminal/instruction.pb.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "pkg/entity/error_code.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace tpb = zel::svc::terminal;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::TestServer;

// Start of a full gRPC method name, "/package.Service/". The method is appended to it, and the
// fake both looks up its answers and records its calls under the whole name.
const std::string kRpc = "/zel.svc.terminal.InstructionService/";
const std::string kPrefix = "/api/v2/instruction";

// What a bare route writes for an error: the text of the code and a line break, nothing else.
std::string PlainText(velk::entity::ErrorCode code) { return code.Err().Text() + "\n"; }
bool Has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

// Custom key and outer id are derived from the id: Pb("r-1", "t-1") has "key-r-1" and "outer-r-1".
// The tests use these derived values when they read or delete. The object type is not set and so
// is 0, and the status is 0 unless given.
tpb::Instruction Pb(const std::string& id, const std::string& object, int status = 0) {
  tpb::Instruction i;
  i.set_id(id);
  i.set_object_id(object);
  i.set_custom_key("key-" + id);
  i.set_outer_id("outer-" + id);
  i.set_instruction_type(tpb::InstructionTypeMessage);
  i.set_instruction_status(static_cast<tpb::InstructionStatus>(status));
  i.set_instruction_content("content of " + id);
  return i;
}

// The cases share the process's database and cache: each one uses instruction ids of its own.
class InstructionRoutes : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no case works with a server that
  // did not start.
  void SetUp() override { ASSERT_TRUE(server_.ok()) << server_.error(); }

  template <class Request>
  Request Sent(const std::string& rpc) {
    // Expects exactly one call of this method since the calls were last cleared, so use it before
    // sending a second request of the kind. The EXPECT does not end the function; with no call
    // recorded an empty request is returned, since back() needs an element.
    auto calls = backends_->Calls(kRpc + rpc);
    EXPECT_EQ(calls.size(), 1u) << rpc;
    return calls.empty() ? Request() : calls.back().Request<Request>();
  }

  // Creates the instructions in the backend and the mirror through the batch route.
  void Create(const std::vector<tpb::Instruction>& items) {
    // The items serve twice: as the backend's reply, which supplies ids, keys and statuses, and as
    // the source of the object ids in the request. The request itself names no instruction ids.
    tpb::BatchCreateInstructionResponse reply;
    for (const auto& i : items) *reply.add_instructions() = i;
    backends_->SetAnswer(kRpc + "BatchCreateInstruction", Answer::Reply(reply));
    std::string body = R"({"instructions":[)";
    // Puts a comma before every item but the first. The closing "]}" is added when the body is
    // posted.
    for (std::size_t k = 0; k < items.size(); ++k)
      body += std::string(k ? "," : "") + R"({"object_type":0,"object_id":")" + items[k].object_id() +
              R"(","instruction_type":1,"content":"c"})";
    auto r = server_.Post(kPrefix + "/batch", body + "]}");
    // Ends this helper on failure but not the test that called it.
    ASSERT_TRUE(Has(r.body, R"("code":0,)")) << r.body;
    // Forgets the creating call, so that a test can count its own calls from zero.
    backends_->ClearCalls();
  }

  // The status stored in the mirror's table; -1 without a row.
  int64_t TableStatus(const std::string& id) {
    // Asks the table itself and not a route, so the result does not come from a cached copy. -1
    // stands apart from 0, which is the status of a freshly created instruction.
    int64_t s = -1;
    auto row = server_.Context().DB->QueryRowxContext(
        velk::Context::Background(), "SELECT instruction_status FROM instruction_execute WHERE instruction_id = ?",
        {id});
    if (!row.Scan({&s})) return -1;
    return s;
  }

  // Static because it runs in the initializer of server_, while the fixture is still being built.
  // The options keep a pointer to the backends and do not own them.
  static velk::testing::ServerOptions Options(FakeBackends& b) {
    velk::testing::ServerOptions o;
    o.backends = &b;
    return o;
  }

  // Has to stay above server_: the server is given a pointer to it at construction, and being
  // declared first it is also destroyed last.
  FakeBackends backends_;
  TestServer server_{Options(backends_)};
};

TEST_F(InstructionRoutes, StatusWithoutInstructionIdIsRefusedBeforeAnyBackend) {
  // The empty id is refused in the envelope: status 200, a code of its own and no "data" key. A
  // refusal by the backend looks different, with "data":{}, as
  // SingleWritesGoToTheBackendThenTheMirror shows.
  auto r = server_.Put(kPrefix + "/status", R"({"instruction_id":"","instruction_status":2})");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, R"({"code":300003,)")) << r.body;
  EXPECT_FALSE(Has(r.body, R"("data")")) << r.body;
  EXPECT_TRUE(backends_->Calls().empty());
}

TEST_F(InstructionRoutes, EmptyListsAreRefusedByTheLogic) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    // Which form the refusal takes: true for plain text with status 400, false for the envelope.
    // Both deletions are bare, while creation and status update are enveloped.
    bool bare;
  };
  const Case cases[] = {
      {"DELETE", "/batch", R"({"id":[]})", true},
      {"DELETE", "/outerid/batch", R"({"outer_ids":[]})", true},
      {"POST", "/batch", R"({"instructions":[]})", false},
      {"PUT", "/status/batch", R"({"requests":[]})", false},
  };
  for (const auto& c : cases) {
    auto r = server_.Do(c.method, kPrefix + c.path, c.body, {{"Content-Type", "application/json"}});
    if (c.bare) {
      EXPECT_EQ(r.status, 400) << c.path;
      // rfind with position 0 matches only at the start, so this tests for a prefix and allows a
      // charset after it.
      EXPECT_EQ(r.headers["content-type"].rfind("text/plain", 0), 0u) << c.path << " " << r.headers["content-type"];
      EXPECT_EQ(r.body, PlainText(velk::entity::BadRequestParameter)) << c.path;
    } else {
      EXPECT_TRUE(Has(r.body, R"({"code":300016,)")) << c.path << ": " << r.body;
    }
  }
  // Calls() without a name covers all methods, so none of the four requests got as far as the
  // backend.
  EXPECT_TRUE(backends_->Calls().empty());
}

TEST_F(InstructionRoutes, BindFailuresFollowTheShape) {
  // Type 8 is outside what the bind accepts; the other tests use 0 and 1.
  auto bad_type = server_.Post(kPrefix + "/single",
                               R"({"object_type":8,"object_id":"t","instruction_type":0,"content":"c"})");
  EXPECT_TRUE(Has(bad_type.body, R"({"code":300016,)")) << bad_type.body;
  // The option may be left out altogether, as other batches here do, but once present it must not
  // be empty.
  auto empty_option = server_.Post(
      kPrefix + "/batch",
      R"({"instructions":[{"object_type":0,"object_id":"t","instruction_type":0,"content":"c"}],"response_option":{}})");
  EXPECT_TRUE(Has(empty_option.body, R"({"code":300016,)")) << empty_option.body;
  // The route reads "custome_key". With "custom_key" the required key is missing, and this bare
  // route answers with status 400.
  auto wrong_key = server_.Post(kPrefix + "/customkey", R"({"custom_key":"k"})");
  EXPECT_EQ(wrong_key.status, 400);
  EXPECT_TRUE(backends_->Calls().empty());
}

TEST_F(InstructionRoutes, BatchCreateMirrorsWhatTheBackendCreatedAndReportsTheRefused) {
  tpb::BatchCreateInstructionResponse reply;
  *reply.add_instructions() = Pb("i-1", "t-1");
  // The backend reports refusals in a map, and the map's key, here "2", becomes the "key" of the
  // entry in the answer's "errors".
  auto& refused = (*reply.mutable_response()->mutable_error_messages())["2"];
  refused.set_code(static_cast<zel::common::ErrorCode>(1));
  refused.set_sub_code(0);
  backends_->SetAnswer(kRpc + "BatchCreateInstruction", Answer::Reply(reply));
  auto r = server_.Post(
      kPrefix + "/batch",
      R"({"instructions":[{"object_type":0,"object_id":"t-1","instruction_type":1,"content":"a","custom_key":"k1"},)"
      R"({"object_type":1,"object_id":"g-1","instruction_type":2,"content":"b","instruction_status":5}],)"
      R"("response_option":{"need_content":true}})");
  // One refused item does not fail the batch: the code stays 0, the created instruction is in
  // "results" and the refused one in "errors".
  EXPECT_TRUE(Has(r.body, R"("code":0,)")) << r.body;
  EXPECT_TRUE(Has(r.body, R"("results":[{"id":"i-1","object_type":0,"object_id":"t-1")")) << r.body;
  EXPECT_TRUE(Has(r.body, R"("errors":[{"key":"2",)")) << r.body;
  // Read before the second batch is posted, because Sent expects a single recorded call. The
  // object type 1 and status 5 of the second item must arrive unchanged.
  auto sent = Sent<tpb::BatchCreateInstructionRequest>("BatchCreateInstruction");
  ASSERT_EQ(sent.instructions_size(), 2);
  EXPECT_EQ(sent.instructions(0).custom_key(), "k1");
  EXPECT_EQ(sent.instructions(1).object_type(), 1);
  EXPECT_EQ(sent.instructions(1).instruction_status(), 5);
  EXPECT_TRUE(sent.has_response_option());
  EXPECT_TRUE(sent.response_option().need_content());
  // The row was made from the backend's reply, where Pb left the status at 0.
  EXPECT_EQ(TableStatus("i-1"), 0);

  // Nothing refused: the batch answer is null.
  tpb::BatchCreateInstructionResponse clean;
  *clean.add_instructions() = Pb("i-3", "t-1");
  // Replaces the earlier answer for the same method, so the second batch gets a reply without
  // refusals.
  backends_->SetAnswer(kRpc + "BatchCreateInstruction", Answer::Reply(clean));
  auto ok = server_.Post(kPrefix + "/batch",
                         R"({"instructions":[{"object_type":0,"object_id":"t-1","instruction_type":1,"content":"a"}]})");
  EXPECT_TRUE(Has(ok.body, R"("response":null)")) << ok.body;
}

TEST_F(InstructionRoutes, ReadsComeFromTheMirrorAndContentFromTheBackendOnRequest) {
  // Create clears the recorded calls, which is what lets the first read prove that it made none.
  Create({Pb("r-1", "t-1"), Pb("r-2", "t-2")});

  // Without content no backend call is made.
  auto by_id = server_.Post(kPrefix + "/id", R"({"id":"r-1"})");
  EXPECT_TRUE(Has(by_id.body, R"("code":0,)")) << by_id.body;
  EXPECT_TRUE(Has(by_id.body, R"("instruction":{"id":"r-1")")) << by_id.body;
  EXPECT_TRUE(backends_->Calls().empty());

  // Holds nothing but the id and the content, which is what the read asks the backend for.
  tpb::GetInstructionByCustomKeyResponse content;
  content.mutable_instruction()->set_id("r-1");
  content.mutable_instruction()->set_instruction_content("fresh");
  backends_->SetAnswer(kRpc + "GetInstructionByCustomKey", Answer::Reply(content));
  // The key in the JSON is "custome_key", and its value goes out as custom_key in the backend's
  // request. "key-r-1" is the key that Pb derived from the id.
  auto by_key = server_.Post(kPrefix + "/customkey", R"({"custome_key":"key-r-1","need_content":true})");
  EXPECT_EQ(by_key.status, 200);
  EXPECT_TRUE(Has(by_key.body, R"("content":"fresh")")) << by_key.body;
  auto sent = Sent<tpb::GetInstructionByCustomKeyRequest>("GetInstructionByCustomKey");
  EXPECT_EQ(sent.custom_key(), "key-r-1");
  EXPECT_TRUE(sent.need_content());

  // The backend returns content for r-2 alone although r-1 is asked for too, and the read must
  // still succeed.
  tpb::BatchGetInstructionByIdResponse batch;
  auto* only = batch.add_instructions();
  only->set_id("r-2");
  only->set_instruction_content("second");
  backends_->SetAnswer(kRpc + "BatchGetInstructionById", Answer::Reply(batch));
  // An id that nobody knows is left out of the list and does not fail the read.
  auto many = server_.Post(kPrefix + "/id/batch", R"({"id":["r-1","r-2","unknown"],"need_content":true})");
  EXPECT_EQ(many.status, 200);
  EXPECT_TRUE(Has(many.body, R"("id":"r-2")")) << many.body;
  EXPECT_TRUE(Has(many.body, R"("content":"second")")) << many.body;
  EXPECT_FALSE(Has(many.body, "unknown")) << many.body;

  auto outer = server_.Post(kPrefix + "/outerid/batch", R"({"outer_ids":["outer-r-2"]})");
  EXPECT_TRUE(Has(outer.body, R"({"instructions":[{"id":"r-2")")) << outer.body;
  // For this read an empty list is no error and gives null, whereas the batch writes refuse one.
  auto none = server_.Post(kPrefix + "/customkey/batch", R"({"custome_keys":[]})");
  EXPECT_EQ(none.body, R"({"instructions":null})");
}

// The same miss has three answers: "/id" uses the envelope with a null instruction beside the
// code, "/customkey" says that the instruction does not exist, and "/outerid" reports a failed
// database operation. Sharing one lookup error between them would change what callers get.
TEST_F(InstructionRoutes, ReadFailuresFollowTheShape) {
  auto envelope = server_.Post(kPrefix + "/id", R"({"id":"missing"})");
  EXPECT_TRUE(Has(envelope.body, R"({"code":300001,)")) << envelope.body;
  EXPECT_TRUE(Has(envelope.body, R"("data":{"instruction":null})")) << envelope.body;
  auto bare = server_.Post(kPrefix + "/customkey", R"({"custome_key":"missing"})");
  EXPECT_EQ(bare.status, 400);
  EXPECT_EQ(bare.body, PlainText(velk::entity::InstructionNotExist));
  auto outer = server_.Post(kPrefix + "/outerid", R"({"outer_id":"missing"})");
  EXPECT_EQ(outer.status, 400);
  EXPECT_EQ(outer.body, PlainText(velk::entity::ServerInternalDatabaseOperatorFailed));
}

TEST_F(InstructionRoutes, BatchStatusUpdateMirrorsOnlyTheAcceptedItems) {
  Create({Pb("s-1", "t-1"), Pb("s-2", "t-1")});
  // Only s-2 is listed as refused; s-1 counts as accepted because it is absent from the map.
  tpb::BatchUpdateInstructionStatusResponse reply;
  auto& refused = (*reply.mutable_response()->mutable_error_messages())["s-2"];
  refused.set_code(static_cast<zel::common::ErrorCode>(1));
  refused.set_sub_code(0);
  backends_->SetAnswer(kRpc + "BatchUpdateInstructionStatus", Answer::Reply(reply));
  auto r = server_.Put(kPrefix + "/status/batch",
                       R"({"requests":[{"instruction_id":"s-1","instruction_status":2,"instruction_result":"ok"},)"
                       R"({"instruction_id":"s-2","instruction_status":3}]})");
  EXPECT_TRUE(Has(r.body, R"("code":0,)")) << r.body;
  EXPECT_TRUE(Has(r.body, R"("errors":[{"key":"s-2",)")) << r.body;
  auto sent = Sent<tpb::BatchUpdateInstructionStatusRequest>("BatchUpdateInstructionStatus");
  // Both items go to the backend. Which of them reach the mirror is decided afterwards, from its
  // reply.
  ASSERT_EQ(sent.request_size(), 2);
  EXPECT_EQ(sent.request(0).instruction_result(), "ok");
  // s-1 moves from 0 to the requested 2, while s-2 stays at 0 and does not take the requested 3.
  EXPECT_EQ(TableStatus("s-1"), 2);
  EXPECT_EQ(TableStatus("s-2"), 0) << "a refused item keeps its mirrored status";
  // The cached copies agree with the table.
  auto read = server_.Post(kPrefix + "/id/batch", R"({"id":["s-1","s-2"]})");
  EXPECT_TRUE(Has(read.body, R"("id":"s-1","object_type":0,"object_id":"t-1","custom_key":"key-s-1","outer_id":"outer-s-1","instruction_type":1,"instruction_status":2)")) << read.body;
  EXPECT_TRUE(Has(read.body, R"("outer_id":"outer-s-2","instruction_type":1,"instruction_status":0)")) << read.body;
}

TEST_F(InstructionRoutes, SingleWritesGoToTheBackendThenTheMirror) {
  tpb::CreateInstructionResponse created;
  *created.mutable_instruction() = Pb("i-9", "t-9");
  backends_->SetAnswer(kRpc + "CreateInstruction", Answer::Reply(created));
  auto c = server_.Post(kPrefix + "/single",
                        R"({"object_type":0,"object_id":"t-9","instruction_type":1,"content":"x","outer_id":"o"})");
  EXPECT_TRUE(Has(c.body, R"("instruction":{"id":"i-9")")) << c.body;
  // The caller's outer id "o" goes to the backend, but what is mirrored is the reply, whose outer
  // id is "outer-i-9". The deletion below uses the latter.
  EXPECT_EQ(Sent<tpb::CreateInstructionRequest>("CreateInstruction").outer_id(), "o");
  EXPECT_EQ(TableStatus("i-9"), 0);

  backends_->SetAnswer(kRpc + "UpdateInstructionStatus", Answer::Reply(tpb::UpdateInstructionStatusResponse()));
  auto s = server_.Put(kPrefix + "/status", R"({"instruction_id":"i-9","instruction_status":1})");
  EXPECT_TRUE(Has(s.body, R"("code":0,)")) << s.body;
  EXPECT_EQ(TableStatus("i-9"), 1);

  // A refused status update answers the backend's code with data {} and leaves the mirror.
  zel::common::ErrorMessage m;
  // Attached to the failed call as a detail. It carries the backend's own code, apart from the
  // gRPC status UNKNOWN.
  m.set_code(static_cast<zel::common::ErrorCode>(1));
  m.set_sub_code(0);
  backends_->SetAnswer(kRpc + "UpdateInstructionStatus", Answer::Fail(grpc::StatusCode::UNKNOWN, "no", {&m}));
  auto refused = server_.Put(kPrefix + "/status", R"({"instruction_id":"i-9","instruction_status":3})");
  EXPECT_TRUE(Has(refused.body, R"("data":{})")) << refused.body;
  EXPECT_FALSE(Has(refused.body, R"("code":0,)")) << refused.body;
  // Still the 1 of the accepted update, not the 3 that was refused.
  EXPECT_EQ(TableStatus("i-9"), 1);

  backends_->SetAnswer(kRpc + "DeleteInstructionByOuterId", Answer::Reply(tpb::DeleteInstructionByOuterIdResponse()));
  // The mirrored row is found by its outer id. Afterwards TableStatus gives -1, which means that
  // the row is gone and not merely that its status changed.
  auto d = server_.Delete(kPrefix + "/outerid", R"({"outer_id":"outer-i-9"})");
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.body, "{}");
  EXPECT_EQ(TableStatus("i-9"), -1);
}

TEST_F(InstructionRoutes, DeletionsReachBothSides) {
  // Three rows, so that one goes by the single route and two by the batch.
  Create({Pb("d-1", "t-1"), Pb("d-2", "t-1"), Pb("d-3", "t-1")});
  backends_->SetAnswer(kRpc + "DeleteInstruction", Answer::Reply(tpb::DeleteInstructionResponse()));
  backends_->SetAnswer(kRpc + "BatchDeleteInstruction", Answer::Reply(tpb::BatchDeleteInstructionResponse()));
  EXPECT_EQ(server_.Delete(kPrefix + "/id", R"({"id":"d-1"})").body, "{}");
  EXPECT_EQ(Sent<tpb::DeleteInstructionRequest>("DeleteInstruction").instruction_id(), "d-1");
  EXPECT_EQ(server_.Delete(kPrefix + "/batch", R"({"id":["d-2","d-3"]})").body, "{}");
  // Both ids travel in one backend call; Sent would fail if there were one call for each.
  EXPECT_EQ(Sent<tpb::BatchDeleteInstructionRequest>("BatchDeleteInstruction").instruction_ids_size(), 2);
  for (const char* id : {"d-1", "d-2", "d-3"}) EXPECT_EQ(TableStatus(id), -1) << id;
  // The cached copies went with the rows.
  auto read = server_.Post(kPrefix + "/id/batch", R"({"id":["d-1","d-2","d-3"]})");
  // Asks through the route after the table was checked, since a copy left in the cache could still
  // be served. With nothing found the list is null.
  EXPECT_EQ(read.body, R"({"instructions":null})");

  // A backend refusal leaves the mirror alone and answers the error's text.
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(1));
  backends_->SetAnswer(kRpc + "BatchDeleteInstructionByOuterId", Answer::Fail(grpc::StatusCode::UNKNOWN, "no", {&m}));
  // The refusal comes back as status 400, the bare form that the deletion routes use for errors.
  auto refused = server_.Delete(kPrefix + "/outerid/batch", R"({"outer_ids":["x"]})");
  EXPECT_EQ(refused.status, 400);
}

}  // namespace
