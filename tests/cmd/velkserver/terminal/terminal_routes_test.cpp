// The terminal routes of the runtime and deletion area through the real server over HTTP, with the
// runtime data in this process's database and cache and the terminal backend faked.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <string>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "cmd/velkserver/internal/svc/runtime_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "pkg/entity/runtime.h"
#include "pkg/repository/runtime/terminal_runtime_repository.h"
#include "pkg/service/runtime/terminal_runtime_service.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace entity = velk::entity;
namespace tpb = zel::svc::terminal;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;

// gRPC method paths have the form /package.Service/Method; the tests append the method name both
// to set a fake answer and to look up the recorded calls.
const std::string kService = "/zel.svc.terminal.TerminalManagementService/";
constexpr const char* kBase = "/api/v2/terminal";

// Refusals are also expected as HTTP 200, with the outcome in the body's code field. A body that
// is not an object is recorded as a failure and becomes an empty object, while text that is not
// JSON makes parse throw.
json::object Body(const HttpReply& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  json::value v = json::parse(r.body);
  EXPECT_TRUE(v.is_object()) << r.body;
  return v.is_object() ? v.as_object() : json::object{};
}
// Indexing a missing key inserts null, so an answer without a code makes as_int64 throw instead of
// passing as 0.
int64_t Code(const HttpReply& r) { return Body(r)["code"].as_int64(); }
// Expects code 0, so it suits successful answers only. Data that is missing or null comes back as
// an empty object.
json::object Data(const HttpReply& r) {
  auto b = Body(r);
  EXPECT_EQ(b["code"].as_int64(), 0) << r.body;
  return b.contains("data") && b["data"].is_object() ? b["data"].as_object() : json::object{};
}

class TerminalRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    // Sampling rows are not tied to a terminal id, so Id() cannot separate them between tests;
    // rows left behind would change the statistic's counts.
    Sql("DELETE FROM terminal_online_sampling");
  }
  // A fatal assertion leaves only this helper. Called from SetUp, a failure still keeps the test
  // body from running; called from a test body, the test goes on.
  void Sql(const std::string& sql) {
    auto r = server_.Context().DB->ExecContext(ctx_, sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().Text();
  }
  // This is the server's own service instance, so data written here without HTTP is what the
  // routes then read.
  velk::service::TerminalRuntimeService& Runtime() { return *server_.Context().Runtime->TerminalRuntimeService; }
  // Prefixes the running test's name, giving "HardwareMeta-t" for example, so tests sharing the
  // database do not see each other's terminals.
  std::string Id(const std::string& name) {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + name;
  }

  // Declared before server_, which takes its address; members are destroyed in reverse order, so
  // the fakes outlive the server.
  FakeBackends backends_;
  TestServer server_{{.backends = &backends_}};
  velk::Context ctx_;
};

TEST_F(TerminalRoutes, HardwareMeta) {
  // Three refusals are kept apart: an empty id gives 300017, an id with no stored data 300028, and
  // a body without the field 300016.
  auto empty = server_.Post(std::string(kBase) + "/hardware/meta", R"({"terminal_id":""})");
  EXPECT_EQ(Code(empty), 300017);
  EXPECT_EQ(std::string(Body(empty)["message"].as_string()), "bad request terminal id is required");
  EXPECT_FALSE(Body(empty).contains("data"));
  EXPECT_EQ(Code(server_.Post(std::string(kBase) + "/hardware/meta", R"({"terminal_id":"never"})")), 300028);
  EXPECT_EQ(Code(server_.Post(std::string(kBase) + "/hardware/meta", R"({})")), 300016);

  entity::TerminalHardwareMeta m;
  m.TerminalId = Id("t");
  m.HardwareCPU = "cpu";
  // The entity spells this field HardwareDist, but the answer's key is hardware_disk.
  m.HardwareDist = "disk";
  m.HardwareGraphics = "gpu";
  ASSERT_TRUE(Runtime().UpdateTerminalHardwareMeta(ctx_, &m));
  auto meta =
      Data(server_.Post(std::string(kBase) + "/hardware/meta", R"({"terminal_id":")" + m.TerminalId + "\"}"))["meta"];
  ASSERT_TRUE(meta.is_object());
  // Only three hardware fields were set, yet nine keys are expected, so unset fields are sent as
  // well.
  EXPECT_EQ(meta.as_object().size(), 9u) << "the terminal id is not part of the answer";
  EXPECT_EQ(meta.as_object()["hardware_cpu"], "cpu");
  EXPECT_EQ(meta.as_object()["hardware_disk"], "disk");
  EXPECT_EQ(meta.as_object()["hardware_graphics"], "gpu");
}

TEST_F(TerminalRoutes, HardwareRuntimeCountsTheServiceTotal) {
  EXPECT_EQ(Code(server_.Post(std::string(kBase) + "/hardware/runtime", R"({"terminal_id":""})")), 300017);
  // The stamps are plain numbers whose digits spell date and time, one second apart here.
  for (int64_t at : {20240101000001, 20240101000002, 20240101000003}) {
    entity::TerminalHardwareRuntime s;
    s.TerminalId = Id("t");
    s.CPU = entity::ClientCPUInformation{0, 75, 0, 0};
    s.CreateAt = at;
    ASSERT_TRUE(Runtime().UpdateTerminalHardwareRuntime(ctx_, &s));
  }
  auto all = Data(server_.Post(std::string(kBase) + "/hardware/runtime", R"({"terminal_id":")" + Id("t") + "\"}"));
  EXPECT_EQ(all["count"].as_int64(), 3);
  ASSERT_EQ(all["infos"].as_array().size(), 3u);
  // The stamp was stored as a number but is answered as a string, and the earliest record comes
  // first.
  EXPECT_EQ(all["infos"].as_array()[0].as_object().at("time"), "20240101000001");
  // Start and end are the same stamp, so the single match shows that both bounds are inclusive.
  auto window = Data(server_.Post(
      std::string(kBase) + "/hardware/runtime",
      R"({"terminal_id":")" + Id("t") + R"(","time_filter":{"start":20240101000002,"end":20240101000002}})"));
  EXPECT_EQ(window["count"].as_int64(), 1);
  // Unlike the meta route, an unknown terminal is no error here: code 0, count 0 and an empty
  // array.
  auto none = Data(server_.Post(std::string(kBase) + "/hardware/runtime", R"({"terminal_id":"nobody"})"));
  EXPECT_EQ(none["count"].as_int64(), 0);
  EXPECT_TRUE(none["infos"].as_array().empty());
}

TEST_F(TerminalRoutes, ProcessListCountsProcessesAndTotalsRecords) {
  // Two records holding three and two processes, so that count (3 + 2 = 5 processes) and total (2
  // records) differ.
  for (int n : {3, 2}) {
    entity::TerminalSoftwareRuntime s;
    s.TerminalId = Id("t");
    s.Process.emplace();
    for (int i = 0; i < n; ++i) {
      entity::ProcessInformation p;
      p.Name = "p" + std::to_string(i);
      // Two pids for each process show that count follows processes: counting pids would give 10.
      p.Pids = {i, i + 100};
      s.Process->Process.push_back(p);
    }
    ASSERT_TRUE(Runtime().UpdateTerminalSoftwareRuntime(ctx_, &s));
  }
  const std::string path = std::string(kBase) + "/software/process";
  auto page = Data(server_.Post(path, R"({"terminal_id":")" + Id("t") + R"(","paging":{"offset":0,"limit":10}})"));
  EXPECT_EQ(page["count"].as_int64(), 5);
  EXPECT_EQ(page["total"].as_int64(), 2);
  EXPECT_EQ(page["infos"].as_array()[0].as_object().at("pid").as_array().size(), 2u);
  // Paging moves over records, not processes. Offset 1 skips the record with three processes and
  // leaves the one with two, so count is 2, while total still covers both records.
  auto second = Data(server_.Post(path, R"({"terminal_id":")" + Id("t") + R"(","paging":{"offset":1,"limit":1}})"));
  EXPECT_EQ(second["count"].as_int64(), 2);
  EXPECT_EQ(second["total"].as_int64(), 2);
  EXPECT_EQ(Code(server_.Post(path, R"({"terminal_id":"","paging":{"offset":0,"limit":10}})")), 300017);
}

TEST_F(TerminalRoutes, OnlineStatisticAnswersStampsAsDigits) {
  auto& repo = *server_.Context().Runtime->RuntimeRepo;
  // The second value is the terminal total and the third the number online, as the checks on the
  // first row show.
  ASSERT_TRUE(repo.CreateTerminalOnlineSampling(ctx_, {"s1", 10, 4, 20240101080000}));
  ASSERT_TRUE(repo.CreateTerminalOnlineSampling(ctx_, {"s2", 11, 5, 20240101090000}));
  ASSERT_TRUE(repo.CreateTerminalOnlineSampling(ctx_, {"s3", 12, 6, 20240101100000}));
  const std::string path = std::string(kBase) + "/statistic";
  auto all = Data(server_.Post(path, R"({"paging":{"offset":0,"limit":10}})"));
  EXPECT_EQ(all["count"].as_int64(), 3);
  EXPECT_EQ(all["total"].as_int64(), 3);
  const auto& first = all["datas"].as_array()[0].as_object();
  EXPECT_EQ(first.at("create_time"), "20240101080000");
  EXPECT_EQ(first.at("online").as_int64(), 4);
  EXPECT_EQ(first.at("total").as_int64(), 10);
  // The filter matches the 09:00 and 10:00 rows, so total is 2; offset 1 then skips 09:00, which
  // leaves count 1 and the 10:00 row.
  auto window = Data(server_.Post(
      path, R"({"filter":{"start":20240101090000,"end":20240101110000},"paging":{"offset":1,"limit":5}})"));
  EXPECT_EQ(window["count"].as_int64(), 1);
  EXPECT_EQ(window["total"].as_int64(), 2);
  EXPECT_EQ(window["datas"].as_array()[0].as_object().at("create_time"), "20240101100000");
  // Emptied again to check that a table without rows answers with an empty array and not with
  // null.
  Sql("DELETE FROM terminal_online_sampling");
  auto none = Data(server_.Post(path, R"({"paging":{"offset":0,"limit":10}})"));
  EXPECT_TRUE(none["datas"].as_array().empty());
}

TEST_F(TerminalRoutes, AttributeListSendsEveryFlag) {
  tpb::QueryTerminalAttributeListResponse reply;
  reply.add_kernel_list("5.10");
  backends_->SetAnswer(kService + "QueryTerminalAttributeList", Answer::Reply(reply));
  auto data = Data(server_.Post(std::string(kBase) + "/attribute/list", R"({"need_kernel":true})"));
  EXPECT_EQ(data["kernel_list"].as_array().size(), 1u);
  auto calls = backends_->Calls(kService + "QueryTerminalAttributeList");
  // Fatal, because calls[0] is read next and an empty list would be indexed out of range.
  ASSERT_EQ(calls.size(), 1u);
  auto sent = calls[0].Request<tpb::QueryTerminalAttributeListRequest>();
  // The request named only need_kernel; a flag the caller leaves out has to reach the backend as
  // false.
  EXPECT_TRUE(sent.query_option().needkernel());
  EXPECT_FALSE(sent.query_option().needcpuframework());
}

TEST_F(TerminalRoutes, DeleteOneAnswersNoData) {
  backends_->SetAnswer(kService + "DeleteTerminal", Answer::Reply(tpb::DeleteTerminalResponse()));
  auto ok = server_.Delete(std::string(kBase) + "/id", R"({"terminal_id":"t1"})");
  EXPECT_EQ(Code(ok), 0);
  EXPECT_FALSE(Body(ok).contains("data"));
  ASSERT_EQ(backends_->Calls(kService + "DeleteTerminal").size(), 1u);
  EXPECT_EQ(backends_->Calls(kService + "DeleteTerminal")[0].Request<tpb::DeleteTerminalRequest>().terminal_id(), "t1");
  EXPECT_EQ(Code(server_.Delete(std::string(kBase) + "/id", R"({})")), 300016);

  // The backend's reason travels as an ErrorDetail attached to the gRPC status, and the route
  // derives its own code from it.
  zel::common::ErrorDetail detail;
  detail.mutable_error()->set_code(static_cast<zel::common::ErrorCode>(6));  // ObjectNotExists
  detail.mutable_error()->set_sub_code(4);
  // Replaces the success answer set above for the same method, so the next delete is refused.
  backends_->SetAnswer(kService + "DeleteTerminal", Answer::Fail(grpc::StatusCode::UNKNOWN, "gone", {&detail}));
  auto refused = server_.Delete(std::string(kBase) + "/id", R"({"terminal_id":"t1"})");
  EXPECT_EQ(Code(refused), 300037);  // the terminal sub-code 4: TerminalNotExist
  EXPECT_FALSE(Body(refused).contains("data"));
}

TEST_F(TerminalRoutes, BatchDeleteListsOnlyFailures) {
  backends_->SetAnswer(kService + "BatchDeleteTerminal", Answer::Reply(tpb::BatchDeleteTerminalResponse()));
  auto ok = Data(server_.Delete(std::string(kBase) + "/batch", R"({"terminal_ids":["a","b"]})"));
  // With no failures to report, data is still an object but its response member is null.
  EXPECT_TRUE(ok["response"].is_null());
  // Both ids are expected in a single backend request, not one call for each terminal.
  auto sent = backends_->Calls(kService + "BatchDeleteTerminal")[0].Request<tpb::BatchDeleteTerminalRequest>();
  EXPECT_EQ(sent.terminal_ids_size(), 2);

  // One of two deletions succeeds, and the error map, keyed by terminal id, names only "b". The
  // answer should then hold one entry in errors and nothing for "a".
  tpb::BatchDeleteTerminalResponse refusing;
  refusing.mutable_response()->set_total(2);
  refusing.mutable_response()->set_success(1);
  auto& m = (*refusing.mutable_response()->mutable_error_messages())["b"];
  m.set_code(static_cast<zel::common::ErrorCode>(6));
  m.set_sub_code(4);
  backends_->SetAnswer(kService + "BatchDeleteTerminal", Answer::Reply(refusing));
  auto partly = Data(server_.Delete(std::string(kBase) + "/batch", R"({"terminal_ids":["a","b"]})"));
  ASSERT_TRUE(partly["response"].is_object()) << json::serialize(partly);
  EXPECT_EQ(partly["response"].as_object()["errors"].as_array().size(), 1u);
}

TEST_F(TerminalRoutes, UpdatesAreStubs) {
  struct Case {
    const char* path;
    const char* body;
  };
  for (const Case& c : {Case{"/id", R"({"id":"t1","comment":"x"})"},
                        Case{"/batch", R"({"request":[{"id":"t1","terminal_status":1}]})"}}) {
    auto r = server_.Put(std::string(kBase) + c.path, c.body);
    EXPECT_EQ(Code(r), 0) << c.path;
    EXPECT_FALSE(Body(r).contains("data")) << c.path;
  }
  // Asks for calls to any method: both updates answered code 0 without contacting the backend.
  EXPECT_TRUE(backends_->Calls().empty());
  // The body is still validated, so an update without an id is refused like the other routes that
  // miss a required field.
  EXPECT_EQ(Code(server_.Put(std::string(kBase) + "/id", R"({"comment":"x"})")), 300016);
}

}  // namespace
