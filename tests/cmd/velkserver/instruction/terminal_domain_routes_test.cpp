// The three domain-membership routes through the real server over a full context: the terminal
// backend at the fake, the instruction service counted on its way to the real one.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "api/torv/svc/terminal/instruction.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "cmd/velkserver/internal/svc/instruction_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/utils/time.h"
#include "pkg/service/instruction/instruction_service.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace tpb = zel::svc::terminal;
namespace entity = velk::entity;
using velk::Context;
using velk::Result;
using velk::Status;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::TestServer;

// The trailing slash lets a test append a bare method name. The result is the full gRPC path under
// which the fake sets its answers and looks up the calls it received.
const std::string kRpc = "/zel.svc.terminal.InstructionService/";
const std::string kByDevSn = "/zel.svc.terminal.TerminalManagementService/BatchGetTerminalByDevSn";

// Replies are checked as raw text, so the checks depend on key order and on the absence of spaces.
// The brace and the comma in {"code":0, matter: they tie the match to a complete number that opens
// an object, so a code such as 300016 cannot pass for 0.
bool Has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

// Passes every call on to the real service and counts the three the exit flow makes.
class Counting final : public velk::service::InstructionService {
 public:
  // Shares ownership of the real service, which keeps it alive once the context's own pointer has
  // been replaced by this wrapper.
  explicit Counting(std::shared_ptr<velk::service::InstructionService> real) : real_(std::move(real)) {}
  // Atomic, so that increments made on whichever thread serves a request cannot race with the
  // reads in the test body.
  std::atomic<int> batch_get_by_key{0}, batch_delete{0}, batch_create{0};

  Result<velk::service::BatchCreateInstructionResult> BatchCreateInstruction(
      const Context& c, const std::vector<entity::CreateInstructionDTO>& d,
      const entity::BatchCreateInstructionResponseOption* o) override {
    // Counted before the call is passed on, so a call that the real service fails still counts. A
    // zero therefore means the service was not entered, not merely that nothing succeeded.
    ++batch_create;
    return real_->BatchCreateInstruction(c, d, o);
  }
  Status BatchDeleteInstruction(const Context& c, const std::vector<std::string>& ids) override {
    // Counts calls, not ids: a deletion with an empty id list still adds one, which is what the
    // first exit of a terminal produces.
    ++batch_delete;
    return real_->BatchDeleteInstruction(c, ids);
  }
  Status BatchDeleteInstructionByOuterId(const Context& c, const std::vector<std::string>& v) override {
    return real_->BatchDeleteInstructionByOuterId(c, v);
  }
  Result<std::vector<entity::Instruction>> BatchGetInstructionByCustomKey(const Context& c,
                                                                          const std::vector<std::string>& k,
                                                                          bool n) override {
    ++batch_get_by_key;
    return real_->BatchGetInstructionByCustomKey(c, k, n);
  }
  Result<std::vector<entity::Instruction>> BatchGetInstructionById(const Context& c, const std::vector<std::string>& v,
                                                                   bool n) override {
    return real_->BatchGetInstructionById(c, v, n);
  }
  Result<std::vector<entity::Instruction>> BatchGetInstructionByOuterId(const Context& c,
                                                                        const std::vector<std::string>& v,
                                                                        bool n) override {
    return real_->BatchGetInstructionByOuterId(c, v, n);
  }
  Status BatchUpdateInstructionExecute(const Context& c, const entity::BatchUpdateInstructionExecuteDTO& d) override {
    return real_->BatchUpdateInstructionExecute(c, d);
  }
  Result<std::shared_ptr<entity::BatchResp>> BatchUpdateInstructionStatus(
      const Context& c, const std::vector<entity::UpdateInstructionStatusDTO>& d) override {
    return real_->BatchUpdateInstructionStatus(c, d);
  }
  Result<entity::Instruction> CreateInstruction(const Context& c, const entity::CreateInstructionDTO& d) override {
    return real_->CreateInstruction(c, d);
  }
  // The single deletion is passed on uncounted. The notify test therefore judges it by the
  // DeleteInstruction calls that reach the fake backend.
  Status DeleteInstruction(const Context& c, const std::string& id) override { return real_->DeleteInstruction(c, id); }
  Status DeleteInstructionByOuterId(const Context& c, const std::string& id) override {
    return real_->DeleteInstructionByOuterId(c, id);
  }
  Result<std::vector<entity::Instruction>> FilterInstructionByPushRecord(const Context& c,
                                                                         const std::vector<entity::Instruction>& i,
                                                                         const std::string& t) override {
    return real_->FilterInstructionByPushRecord(c, i, t);
  }
  Result<entity::Instruction> GetInstructionByCustomKey(const Context& c, const std::string& k, bool n) override {
    return real_->GetInstructionByCustomKey(c, k, n);
  }
  Result<entity::Instruction> GetInstructionById(const Context& c, const std::string& k, bool n) override {
    return real_->GetInstructionById(c, k, n);
  }
  Result<entity::Instruction> GetInstructionByOuterId(const Context& c, const std::string& k, bool n) override {
    return real_->GetInstructionByOuterId(c, k, n);
  }
  Result<std::vector<entity::Instruction>> ListInstructionByFilter(const Context& c,
                                                                   const entity::InstructionFilter& f) override {
    return real_->ListInstructionByFilter(c, f);
  }
  Result<std::pair<std::vector<entity::InstructionPushRecord>, int64_t>> ListInstructionPushRecordByInstructionId(
      const Context& c, const std::string& id, const entity::Paging& p) override {
    return real_->ListInstructionPushRecordByInstructionId(c, id, p);
  }
  Result<std::vector<entity::Instruction>> ListObjectInstruction(const Context& c, const std::string& id,
                                                                 const entity::ObjectInstructionFilter* f) override {
    return real_->ListObjectInstruction(c, id, f);
  }
  Status UpdateInstructionStatus(const Context& c, const entity::UpdateInstructionStatusDTO& d) override {
    return real_->UpdateInstructionStatus(c, d);
  }

 private:
  std::shared_ptr<velk::service::InstructionService> real_;
};

class TerminalDomainRoutes : public ::testing::Test {
 protected:
  // The server is built in the constructor body, when the other members already exist, because the
  // arrange hook captures this and writes counting_.
  TerminalDomainRoutes() {
    velk::testing::ServerOptions o;
    o.backends = &backends_;
    o.arrange = [this](velk::svc::ServiceContext& ctx) {
      // The real service has to be read out of the context before the slot is overwritten on the
      // next line, or the wrapper would have nothing to pass calls on to.
      counting_ = std::make_shared<Counting>(ctx.Instructions->InstructionService);
      ctx.Instructions->InstructionService = counting_;
    };
    server_ = std::make_unique<TestServer>(o);
  }
  void SetUp() override {
    // Checked here and not in the constructor because a fatal assertion returns from its function,
    // which a constructor does not allow. A failure here also keeps the test body from running
    // against a dead server.
    ASSERT_TRUE(server_->ok()) << server_->error();
    BackendKnows("t-1", "SN-01");
    // Both forms of deletion get an empty success: the exit route sends the batch form, the notify
    // routes the single one.
    backends_->SetAnswer(kRpc + "BatchDeleteInstruction", Answer::Reply(tpb::BatchDeleteInstructionResponse()));
    backends_->SetAnswer(kRpc + "DeleteInstruction", Answer::Reply(tpb::DeleteInstructionResponse()));
  }

  // The backend answers every serial-number lookup with this one terminal. The cases share the
  // process's database: a case that leaves an instruction pending uses a terminal of its own.
  void BackendKnows(const std::string& id, const std::string& devsn) {
    // The reply ignores which serials were asked for. A request for SN-01 and SN-02 gets SN-01
    // alone, which is how the refusal cases obtain an unknown terminal.
    tpb::BatchGetTerminalByDevSnResponse terminals;
    auto* t = terminals.add_terminals();
    t->set_id(id);
    t->set_devsn(devsn);
    backends_->SetAnswer(kByDevSn, Answer::Reply(terminals));
  }

  // The backend creates the exit instruction of terminal `object` (serial `devsn`) under `id`.
  void BackendCreates(const std::string& id, const std::string& object = "t-1", const std::string& devsn = "SN-01") {
    tpb::BatchCreateInstructionResponse created;
    auto* i = created.add_instructions();
    i->set_id(id);
    i->set_object_id(object);
    // The key has to be the prefix followed by the serial, as the server itself sends it, since a
    // pending instruction is later looked up by that key. The id set above is the one a later
    // deletion must name.
    i->set_custom_key("ExitDomianByServer:" + devsn);
    i->set_instruction_type(tpb::InstructionTypeMessage);
    backends_->SetAnswer(kRpc + "BatchCreateInstruction", Answer::Reply(created));
  }

  velk::testing::HttpReply Exit(const std::string& body) {
    return server_->Post("/api/v2/terminal/exitdomain/server", body);
  }

  // Declaration order matters: members are destroyed in reverse, so server_ goes first, while the
  // backends it points to still exist.
  FakeBackends backends_;
  std::shared_ptr<Counting> counting_;
  std::unique_ptr<TestServer> server_;
};

// Orders the exit of one terminal twice. The first order has nothing to replace, the second has to
// delete e-1, so the test needs a database with no pending instruction for SN-01 at its start.
TEST_F(TerminalDomainRoutes, ExitByServerReplacesThePendingInstruction) {
  BackendCreates("e-1");
  // The expiry carries an offset of +08:00. The instruction content below still says 18:00:00, so
  // the clock time is kept as written and not converted to 10:00:00 UTC.
  auto first = Exit(R"({"devsns":["SN-01"],"expire_time":"2030-01-31T18:00:00+08:00"})");
  EXPECT_TRUE(Has(first.body, R"({"code":0,)")) << first.body;
  EXPECT_TRUE(Has(first.body, R"("data":{})")) << first.body;
  EXPECT_EQ(counting_->batch_get_by_key.load(), 1);
  EXPECT_EQ(counting_->batch_delete.load(), 1);
  EXPECT_EQ(counting_->batch_create.load(), 1);
  auto deletes = backends_->Calls(kRpc + "BatchDeleteInstruction");
  ASSERT_EQ(deletes.size(), 1u);
  // The deletion is sent even though nothing is pending, with an empty id list.
  EXPECT_EQ(deletes[0].Request<tpb::BatchDeleteInstructionRequest>().instruction_ids_size(), 0);
  auto creates = backends_->Calls(kRpc + "BatchCreateInstruction");
  ASSERT_EQ(creates.size(), 1u);
  auto sent = creates[0].Request<tpb::BatchCreateInstructionRequest>();
  ASSERT_EQ(sent.instructions_size(), 1);
  const auto& one = sent.instructions(0);
  // Compared as one exact string, so key order and spacing count too. The time field holds a
  // year-one placeholder and the token is empty; the expiry loses its T and its offset.
  EXPECT_EQ(one.instruction_content(),
            R"({"type":"Action","time":"0001-01-01 00:00:00","uuid":"SN-01","after":"unenroll_server","token":"",)"
            R"("expire_time":"2030-01-31 18:00:00"})");
  EXPECT_EQ(one.custom_key(), "ExitDomianByServer:SN-01");
  EXPECT_EQ(one.object_id(), "t-1");
  EXPECT_EQ(one.object_type(), 0);
  EXPECT_EQ(one.instruction_type(), tpb::InstructionTypeMessage);
  EXPECT_EQ(one.instruction_status(), tpb::InstructionStatusReadyPushed);
  EXPECT_EQ(one.instruction_id(), "");
  EXPECT_EQ(one.outer_id(), "");
  // Tests presence, not value: an option message that was sent with default contents would fail
  // here.
  EXPECT_FALSE(sent.has_response_option());

  // The second order finds the first instruction in the mirror and deletes it.
  backends_->ClearCalls();
  BackendCreates("e-2");
  // This is the same instant as in the first order, 18:00 at +08:00 being 10:00 UTC, yet the
  // content now reads 10:00:00. The two orders together pin down that the written clock time is
  // what gets sent.
  auto second = Exit(R"({"devsns":["SN-01"],"expire_time":"2030-01-31T10:00:00Z"})");
  EXPECT_TRUE(Has(second.body, R"({"code":0,)")) << second.body;
  deletes = backends_->Calls(kRpc + "BatchDeleteInstruction");
  ASSERT_EQ(deletes.size(), 1u);
  auto gone = deletes[0].Request<tpb::BatchDeleteInstructionRequest>();
  ASSERT_EQ(gone.instruction_ids_size(), 1);
  EXPECT_EQ(gone.instruction_ids(0), "e-1");
  creates = backends_->Calls(kRpc + "BatchCreateInstruction");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_TRUE(Has(creates[0].Request<tpb::BatchCreateInstructionRequest>().instructions(0).instruction_content(),
                  R"("expire_time":"2030-01-31 10:00:00")"));
}

// Two kinds of refusal: 300016 for a request whose own fields are unusable, 300037 for a serial
// number the backend's answer does not contain. Neither may reach the instruction service.
TEST_F(TerminalDomainRoutes, ExitByServerRefusals) {
  // Taken from the clock at run time to probe both sides of the expiry check. The time a minute
  // ahead is paired with the unknown SN-09 and yields 300037, which shows that it passed the
  // check; the time a minute ago yields 300016.
  auto in_a_minute = velk::framework::utils::Time::Now().Add(std::chrono::minutes(1)).FormatRFC3339();
  auto a_minute_ago = velk::framework::utils::Time::Now().Add(-std::chrono::minutes(1)).FormatRFC3339();
  struct Case {
    std::string body;
    const char* code;
  };
  // The third row has a space for the T and no offset, so it is not RFC 3339. In the fifth row the
  // backend knows SN-01 but not SN-02, and one unknown serial refuses the whole order.
  const Case cases[] = {
      {R"({"devsns":[],"expire_time":"2030-01-31T18:00:00Z"})", "300016"},
      {R"({"devsns":["SN-01"],"expire_time":""})", "300016"},
      {R"({"devsns":["SN-01"],"expire_time":"2030-01-31 18:00:00"})", "300016"},
      {R"({"devsns":["SN-01"],"expire_time":")" + a_minute_ago + R"("})", "300016"},
      {R"({"devsns":["SN-01","SN-02"],"expire_time":"2030-01-31T18:00:00Z"})", "300037"},
      {R"({"devsns":["SN-09"],"expire_time":")" + in_a_minute + R"("})", "300037"},
      {R"({"devsns":["SN-01"]})", "300016"},
  };
  for (const auto& c : cases) {
    auto r = Exit(c.body);
    EXPECT_TRUE(Has(r.body, std::string(R"({"code":)") + c.code + ",")) << c.body << ": " << r.body;
  }
  // Read once after the loop, so a zero covers all the cases above, including those refused only
  // after the terminal lookup.
  EXPECT_EQ(counting_->batch_get_by_key.load(), 0);
  EXPECT_EQ(counting_->batch_delete.load(), 0);
  EXPECT_EQ(counting_->batch_create.load(), 0);
  EXPECT_TRUE(backends_->Calls(kRpc + "BatchCreateInstruction").empty());
}

// An exit order leaves n-1 pending, then both notify routes get the same body. The first deletes
// n-1 and the second, with nothing left to delete, must still answer success.
TEST_F(TerminalDomainRoutes, NotifyRemovesThePendingInstructionOnce) {
  const std::string body =
      R"({"device":{"id":"t-2","devsn":"SN-02","hostname":"h","ipaddress":"10.0.0.1","environment":"PC"},)"
      R"("user":{"id":"u","account":"a"},"from":{"x-real-ip":"1.2.3.4","x-forwarded-for":[],"user-agent":"ua"}})";
  BackendKnows("t-2", "SN-02");
  BackendCreates("n-1", "t-2", "SN-02");
  ASSERT_TRUE(Has(Exit(R"({"devsns":["SN-02"],"expire_time":"2030-01-31T18:00:00Z"})").body, R"({"code":0,)"));
  for (const char* path : {"/api/v2/terminal/adddomain/notify", "/api/v2/terminal/exitdomain/notify"}) {
    auto r = server_->Post(path, body);
    EXPECT_TRUE(Has(r.body, R"({"code":0,)")) << path << ": " << r.body;
    EXPECT_TRUE(Has(r.body, R"("data":{})")) << path << ": " << r.body;
  }
  // Covers both posts, since the calls are not cleared between them.
  auto deleted = backends_->Calls(kRpc + "DeleteInstruction");
  ASSERT_EQ(deleted.size(), 1u) << "the second notify finds nothing pending";
  EXPECT_EQ(deleted[0].Request<tpb::DeleteInstructionRequest>().instruction_id(), "n-1");

  // An empty serial number looks up the bare prefix and finds nothing.
  std::string empty = body;
  // The first SN-02 in the body is the devsn value, because the id before it is t-2. Replacing its
  // five characters leaves "devsn":"".
  empty.replace(empty.find("SN-02"), 5, "");
  EXPECT_TRUE(Has(server_->Post("/api/v2/terminal/adddomain/notify", empty).body, R"({"code":0,)"));
}

TEST_F(TerminalDomainRoutes, NotifyBindFailures) {
  // The first body has no ipaddress and the second no x-forwarded-for, although an empty list for
  // that key is accepted in the test above. The third names the environment Phone where PC is
  // accepted.
  const char* bodies[] = {
      R"({"device":{"id":"t","devsn":"s","hostname":"h"},"user":{"id":"u","account":"a"},)"
      R"("from":{"x-real-ip":"1","x-forwarded-for":[],"user-agent":"ua"}})",
      R"({"device":{"id":"t","devsn":"s","hostname":"h","ipaddress":"i"},"user":{"id":"u","account":"a"},)"
      R"("from":{"x-real-ip":"1","user-agent":"ua"}})",
      R"({"device":{"id":"t","devsn":"s","hostname":"h","ipaddress":"i","environment":"Phone"},)"
      R"("user":{"id":"u","account":"a"},"from":{"x-real-ip":"1","x-forwarded-for":[],"user-agent":"ua"}})",
  };
  for (const char* b : bodies) {
    auto r = server_->Post("/api/v2/terminal/exitdomain/notify", b);
    EXPECT_TRUE(Has(r.body, R"({"code":300016,)")) << b << ": " << r.body;
  }
  // Calls without a method name covers the whole fake, so not even a terminal lookup was made.
  EXPECT_TRUE(backends_->Calls().empty());
}

}  // namespace
