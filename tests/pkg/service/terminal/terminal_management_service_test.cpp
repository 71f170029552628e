// The terminal management service against the terminal backend's fake: what each operation asks,
// what it makes of the answer, and the one program code a refusal becomes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "framework/rpc/config.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/languages/languages.h"
#include "pkg/service/terminal/terminal_management_service_impl.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace tpb = zel::svc::terminal;
namespace entity = velk::entity;
using velk::Context;
using velk::Error;
using velk::service::TerminalManagementService;
using velk::test_support::Answer;
using velk::test_support::ReceivedCall;
using velk::testing::FakeBackends;

// Prefix of the full gRPC method path. Adding an RPC name, as in kService + "ListTerminals", gives
// the key under which the fake stores answers and received calls.
const std::string kService = "/zel.svc.terminal.TerminalManagementService/";

// Gives -1 for an error that holds no entity::ErrorCode, a value that none of the expected codes
// equals.
int64_t CodeOf(const Error& e) {
  const auto* c = e.As<entity::ErrorCode>();
  return c ? c->Code() : -1;
}

// Drops the value type of a result, so operations with different return types fit the one function
// signature used by the refusal table. A success becomes a default-constructed Error.
template <class T>
Error ErrorOf(const velk::Result<T>& r) {
  return r ? Error() : r.error();
}

// Derives each field from the id, so a test can tell which terminal and which field a value came
// from: "a" gives the hostname "a.example" and the devsn "sn-a".
tpb::Terminal Terminal(const std::string& id) {
  tpb::Terminal t;
  t.set_id(id);
  t.set_quill_fqdn(id + ".example");
  t.set_devsn("sn-" + id);
  return t;
}

// A batch answer refusing one item with the backend's "terminal does not exist".
tpb::CommonBatchResponse Refusing(const std::string& key) {
  tpb::CommonBatchResponse b;
  // Non-zero counts, so that a test can show they do not reach the service's result.
  b.set_total(2);
  b.set_success(1);
  // Indexing the protobuf map creates the entry. The key is the refused item's id, and the same
  // key is later looked up in Errors().
  auto& m = (*b.mutable_error_messages())[key];
  m.set_code(static_cast<zel::common::ErrorCode>(6));  // ObjectNotExists
  // Main code 6 with sub code 4 is the pair that becomes program code 300037.
  m.set_sub_code(4);
  return b;
}

// Runs the service through a real RPC client against a fake backend, so requests and errors cross
// the wire as protobuf messages. A test sets an answer with Reply(), calls the service, then reads
// the request back with Sent().
class TerminalManagement : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the code tables are ready when a refusal has
  // to be translated.
  static void SetUpTestSuite() { ASSERT_TRUE(velk::languages::InitI18nAndCodes()); }
  void SetUp() override {
    velk::framework::rpc::Config c;
    c.Name = "terminal";
    c.Target = backends_.Target();
    c.Insecure = true;
    c.Retry.Retries = 1;
    c.LogEnabled = false;
    auto client = velk::dependent_service::terminal::NewTerminalClient(c);
    ASSERT_TRUE(client) << client.error().Text();
    velk::service::TerminalManagementServiceDeps deps;
    // The client may be dereferenced only because the assertion above has passed; a failed
    // assertion leaves SetUp early.
    deps.TerminalClient = *client;
    service_ = velk::service::NewTerminalManagementService(std::move(deps));
  }
  // An answer stays in place until another is set for the same RPC. ClearCalls() removes the
  // recorded calls but not the answers, so later calls in a test can rely on an earlier Reply().
  void Reply(const std::string& rpc, const google::protobuf::Message& m) {
    backends_->SetAnswer(kService + rpc, Answer::Reply(m));
  }
  // The one request the backend received on `rpc`.
  template <class Request>
  Request Sent(const std::string& rpc) {
    // Looks at the calls since the last ClearCalls(), so a test that uses an RPC a second time
    // must clear before it reads the request. With no call, the expectation fails and an empty
    // request is returned, which avoids calling back() on an empty vector.
    auto calls = backends_->Calls(kService + rpc);
    EXPECT_EQ(calls.size(), 1u) << rpc;
    return calls.empty() ? Request() : calls.back().Request<Request>();
  }

  // Declared before service_ and so destroyed after it: the backend outlives the client that talks
  // to it.
  FakeBackends backends_;
  std::shared_ptr<TerminalManagementService> service_;
  Context ctx_;
};

TEST_F(TerminalManagement, ListByFilterSendsPagingOnlyWhenGivenAndAnswersTheBackendsTotal) {
  tpb::ListTerminalsResponse reply;
  reply.set_count(99);  // not read
  reply.set_total(7);
  *reply.add_terminals() = Terminal("b");
  *reply.add_terminals() = Terminal("a");
  Reply("ListTerminals", reply);

  entity::TerminalFilter filter;
  filter.HostnameFilterFuzzy = "web";
  // Offset first, then limit: the request must carry offset 20 and limit 10.
  auto page = service_->ListTerminalByFilter(ctx_, filter, entity::Paging{20, 10});
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->first.size(), 2u);
  EXPECT_EQ(page->first[0].Id, "b") << "the backend's order";
  // The backend's quill_fqdn arrives as the entity's Hostname.
  EXPECT_EQ(page->first[1].Hostname, "a.example");
  // The reply holds three different numbers, a count of 99, a total of 7 and two terminals, so 7
  // can only have come from the total.
  EXPECT_EQ(page->second, 7);
  auto sent = Sent<tpb::ListTerminalsRequest>("ListTerminals");
  ASSERT_TRUE(sent.has_paging_config());
  EXPECT_EQ(sent.paging_config().offset(), 20u);
  EXPECT_EQ(sent.paging_config().limit(), 10u);
  EXPECT_EQ(sent.filter_option().hostname_filter_fuzzy().value(), "web");

  struct Case {
    const char* name;
    std::optional<entity::Paging> paging;
    bool sends_paging;
  };
  // An absent paging and a zero paging must stay distinct: std::nullopt sends no paging message at
  // all, while Paging{} sends one whose values are zero.
  for (const Case& c : {Case{"absent", std::nullopt, false}, Case{"zero", entity::Paging{}, true}}) {
    // Without this, Sent() would also find the call made before the loop, or in the previous
    // round, and its check for a single call would fail.
    backends_->ClearCalls();
    Reply("ListTerminals", tpb::ListTerminalsResponse());
    auto empty = service_->ListTerminalByFilter(ctx_, std::nullopt, c.paging);
    ASSERT_TRUE(empty) << c.name;
    EXPECT_TRUE(empty->first.empty()) << c.name;
    auto s = Sent<tpb::ListTerminalsRequest>("ListTerminals");
    EXPECT_EQ(s.has_paging_config(), c.sends_paging) << c.name;
    // Reading an unset protobuf submessage gives its defaults, so the limit is 0 in both cases.
    // Only the presence check above tells them apart.
    EXPECT_EQ(s.paging_config().limit(), 0u) << c.name;
    EXPECT_FALSE(s.has_filter_option()) << c.name << ": no filter, no condition";
  }
}

TEST_F(TerminalManagement, MultiInOneConditionSendsTheKeywordToAllThreeConditions) {
  tpb::ListTerminalByMultiOrConditionResponse reply;
  // Differs from the single terminal in the reply, so the total cannot be confused with the size
  // of the page.
  reply.set_total(3);
  *reply.add_terminals() = Terminal("x");
  Reply("ListTerminalByMultiOrCondition", reply);
  // An empty keyword is the edge case here: presence of the three conditions, not their value,
  // shows that it was still sent.
  auto page = service_->ListTerminalByMultiInOneCondition(ctx_, "", std::nullopt);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->first.size(), 1u);
  EXPECT_EQ(page->second, 3);
  auto sent = Sent<tpb::ListTerminalByMultiOrConditionRequest>("ListTerminalByMultiOrCondition");
  EXPECT_FALSE(sent.has_paging_config());
  EXPECT_TRUE(sent.multi_condition().has_hostname_fuzzy()) << "set even for an empty keyword";
  EXPECT_TRUE(sent.multi_condition().has_ip_fuzzy());
  EXPECT_TRUE(sent.multi_condition().has_devsn_fuzzy());
  EXPECT_EQ(sent.multi_condition().devsn_fuzzy().value(), "");
}

TEST_F(TerminalManagement, CountWithoutAFilterCountsEveryTerminal) {
  tpb::CountTerminalsResponse reply;
  reply.set_total(42);
  Reply("CountTerminals", reply);
  auto n = service_->CountTerminalByFilter(ctx_, std::nullopt);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 42);
  EXPECT_FALSE(Sent<tpb::CountTerminalsRequest>("CountTerminals").has_filter_option());

  // Only the recorded calls go; the reply of 42 still answers the second count.
  backends_->ClearCalls();
  entity::TerminalFilter filter;
  // One set member is enough for a filter option to be sent, in contrast to the absent filter
  // above.
  filter.OnlineStatusFilter = 1;
  ASSERT_TRUE(service_->CountTerminalByFilter(ctx_, filter));
  EXPECT_TRUE(Sent<tpb::CountTerminalsRequest>("CountTerminals").has_filter_option());
}

TEST_F(TerminalManagement, OnlineStatusIsTheBackendsNumberAndUpdatingItCallsNobody) {
  struct Case {
    tpb::OnlineStatus backend;
    entity::OnlineStatus want;
  };
  // Each value is paired with its namesake on the other side, so a change in the numbering of
  // either enum shows up here.
  for (const Case& c :
       {Case{tpb::Offline, entity::OnlineStatus::Offline}, Case{tpb::Online, entity::OnlineStatus::Online},
        Case{tpb::NotActive, entity::OnlineStatus::NotActive}}) {
    backends_->ClearCalls();
    tpb::GetOnlineStatusResponse reply;
    reply.set_online_status(c.backend);
    Reply("GetOnlineStatus", reply);
    auto s = service_->GetTerminalOnlineStatus(ctx_, "t-1");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, c.want);
    EXPECT_EQ(Sent<tpb::GetOnlineStatusRequest>("GetOnlineStatus").terminal_id(), "t-1");
  }
  backends_->ClearCalls();
  EXPECT_TRUE(service_->UpdateTerminalOnlineStatus(ctx_, "t-1", entity::OnlineStatus::Online));
  // Calls() without a path is checked here, so a request to an RPC other than GetOnlineStatus
  // would be noticed as well. The update reports success all the same.
  EXPECT_TRUE(backends_->Calls().empty());
  auto duration = service_->UpdateTerminalOnlineDuration(ctx_);
  ASSERT_FALSE(duration);
  EXPECT_EQ(duration.error().Text(), "unimplemented");
}

TEST_F(TerminalManagement, UpdatesSendTheConvertedRequests) {
  // This one answer serves two operations, because UpdateTerminal and UpdateTerminalLoginInfo both
  // go to the UpdateTerminal RPC.
  Reply("UpdateTerminal", tpb::UpdateTerminalResponse());
  entity::UpdateTerminalDTO dto;
  dto.Id = "t-1";
  dto.Alias = "front desk";
  ASSERT_TRUE(service_->UpdateTerminal(ctx_, dto));
  auto sent = Sent<tpb::UpdateTerminalRequest>("UpdateTerminal");
  EXPECT_EQ(sent.id(), "t-1");
  EXPECT_EQ(sent.alias().value(), "front desk");
  EXPECT_FALSE(sent.has_comment()) << "an unset member is not sent";

  // The login update uses the same RPC as the update above, so the earlier call must be cleared
  // for Sent() to find exactly one.
  backends_->ClearCalls();
  entity::TerminalLoginInfo login;
  login.Id = "t-2";
  login.DevSn = "sn-2";
  login.LoginUserName = "alice";
  // Whole seconds since the Unix epoch: the value becomes the timestamp's seconds unchanged, with
  // nanos at 0.
  login.LoginAt = 1700000000;
  ASSERT_TRUE(service_->UpdateTerminalLoginInfo(ctx_, login));
  auto sent_login = Sent<tpb::UpdateTerminalRequest>("UpdateTerminal");
  EXPECT_EQ(sent_login.id(), "t-2");
  EXPECT_EQ(sent_login.login_user().value(), "alice");
  EXPECT_EQ(sent_login.last_login_time().seconds(), 1700000000);
  EXPECT_EQ(sent_login.last_login_time().nanos(), 0);

  Reply("UpdateTerminalExtendedInfo", tpb::UpdateTerminalExtendedInfoResponse());
  entity::UpdateTerminalExtendedInfoDTO ext;
  ext.Devsn = "sn-3";
  ext.Model = "M1";
  ASSERT_TRUE(service_->UpdateTerminalExtendedInfo(ctx_, ext));
  auto sent_ext = Sent<tpb::UpdateTerminalExtendedInfoRequest>("UpdateTerminalExtendedInfo");
  EXPECT_EQ(sent_ext.devsn(), "sn-3");
  EXPECT_EQ(sent_ext.model().value(), "M1");

  tpb::BatchUpdateTerminalResponse batch_reply;
  *batch_reply.mutable_response() = Refusing("t-9");
  Reply("BatchUpdateTerminal", batch_reply);
  entity::UpdateTerminalDTO second;
  second.Id = "t-9";
  // The backend refuses "t-9" alone. The call as a whole still succeeds, and the refusal is
  // reported per item inside the result, so a caller must look at Errors() as well as the outcome.
  auto batch = service_->BatchUpdateTerminal(ctx_, {dto, second});
  ASSERT_TRUE(batch);
  // The result holds a pointer that can be null, so it is checked before Errors() is called
  // through it.
  ASSERT_TRUE(*batch);
  auto errors = (*batch)->Errors();
  ASSERT_EQ(errors.size(), 1u);
  // The item's 6/4 pair is translated to the same code that a refusal of a whole call gets.
  EXPECT_EQ(CodeOf(errors.at("t-9")), 300037);
  auto sent_batch = Sent<tpb::BatchUpdateTerminalRequest>("BatchUpdateTerminal");
  ASSERT_EQ(sent_batch.terminals_size(), 2);
  EXPECT_EQ(sent_batch.terminals(0).id(), "t-1");
  EXPECT_EQ(sent_batch.terminals(1).id(), "t-9");
}

TEST_F(TerminalManagement, DeletesArePhysicalAndABatchWithoutAResponseHasNoResult) {
  Reply("DeleteTerminal", tpb::DeleteTerminalResponse());
  ASSERT_TRUE(service_->DeleteTerminal(ctx_, "t-1"));
  auto sent = Sent<tpb::DeleteTerminalRequest>("DeleteTerminal");
  EXPECT_EQ(sent.terminal_id(), "t-1");
  // The caller passes no delete type; the service chooses the physical one by itself, here and in
  // the batch below.
  EXPECT_EQ(sent.delete_type(), tpb::PHYSICAL_DELETE);

  // A reply whose `response` submessage is unset. The service answers success with a null pointer,
  // so callers must test the pointer before using it.
  Reply("BatchDeleteTerminal", tpb::BatchDeleteTerminalResponse());
  auto none = service_->BatchDeleteTerminal(ctx_, {"t-1", "t-2"});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  auto sent_batch = Sent<tpb::BatchDeleteTerminalRequest>("BatchDeleteTerminal");
  EXPECT_EQ(sent_batch.terminal_ids_size(), 2);
  EXPECT_EQ(sent_batch.delete_type(), tpb::PHYSICAL_DELETE);

  tpb::BatchDeleteTerminalResponse refusing;
  *refusing.mutable_response() = Refusing("t-2");
  // Replaces the empty batch answer, so the same call now gives a result object instead of null.
  Reply("BatchDeleteTerminal", refusing);
  auto some = service_->BatchDeleteTerminal(ctx_, {"t-1", "t-2"});
  ASSERT_TRUE(some);
  ASSERT_TRUE(*some);
  EXPECT_EQ((*some)->Errors().count("t-2"), 1u);
  // Refusing() reported one success out of two, so 0 shows that the number was not carried over.
  EXPECT_EQ((*some)->Success(), 0) << "the backend's counts are not read";
}

TEST_F(TerminalManagement, AttributeListCopiesTheOptionAndTheLists) {
  tpb::QueryTerminalAttributeListResponse reply;
  reply.add_cpuframework_list("x86_64");
  reply.add_cpuframework_list("aarch64");
  reply.add_kernel_list("6.1");
  Reply("QueryTerminalAttributeList", reply);
  entity::QueryTerminalAttributeListOption option;
  option.NeedCpuFramework = true;
  option.NeedKernel = true;
  auto list = service_->QueryTerminalAttributeList(ctx_, option);
  ASSERT_TRUE(list);
  // Two entries that are not in alphabetical order show that the list is copied as sent, not
  // sorted.
  EXPECT_EQ(list->CpuframeworkList, (std::vector<std::string>{"x86_64", "aarch64"}));
  EXPECT_EQ(list->KernelList, (std::vector<std::string>{"6.1"}));
  // A list the backend leaves empty arrives as an empty vector, not as an error.
  EXPECT_TRUE(list->OsversionList.empty());
  auto sent = Sent<tpb::QueryTerminalAttributeListRequest>("QueryTerminalAttributeList");
  EXPECT_TRUE(sent.query_option().needcpuframework());
  EXPECT_TRUE(sent.query_option().needkernel());
  // A flag that was not set in the option goes out as false.
  EXPECT_FALSE(sent.query_option().needosversion());
}

TEST_F(TerminalManagement, ReadsOfOneOrManyTerminals) {
  tpb::BatchGetTerminalByDevSnResponse by_devsn;
  *by_devsn.add_terminals() = Terminal("2");
  *by_devsn.add_terminals() = Terminal("1");
  Reply("BatchGetTerminalByDevSn", by_devsn);
  // Asks for sn-1 and then sn-2, while the reply holds terminal "2" before "1". The result follows
  // the reply, so callers must match entries by DevSn and not by their position in the request.
  auto many = service_->BatchGetTerminalByDevSn(ctx_, {"sn-1", "sn-2"});
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 2u);
  EXPECT_EQ((*many)[0].DevSn, "sn-2");
  EXPECT_EQ(Sent<tpb::BatchGetTerminalByDevSnRequest>("BatchGetTerminalByDevSn").devsns_size(), 2);

  // Finding none of several terminals is a success with an empty vector.
  Reply("BatchGetTerminalById", tpb::BatchGetTerminalByIdResponse());
  auto none = service_->BatchGetTerminalById(ctx_, {"nobody"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // For a single terminal, a reply without one is a success holding an empty optional. Callers
  // therefore have two checks to make: the result first, then has_value().
  Reply("GetTerminalById", tpb::GetTerminalByIdResponse());
  auto absent = service_->GetTerminalById(ctx_, "nobody");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  tpb::GetTerminalByHostnameResponse by_host;
  *by_host.mutable_terminal() = Terminal("h");
  Reply("GetTerminalByHostname", by_host);
  auto one = service_->GetTerminalByHostname(ctx_, "h.example");
  ASSERT_TRUE(one);
  ASSERT_TRUE(one->has_value());
  EXPECT_EQ((*one)->Id, "h");
  auto sent = Sent<tpb::GetTerminalByHostnameRequest>("GetTerminalByHostname");
  EXPECT_EQ(sent.hostname(), "h.example");
  // The lookup is by hostname alone; no resource pool narrows it.
  EXPECT_FALSE(sent.has_resource_pool_id());

  Reply("GetTerminalExtendedInfoByDevSn", tpb::GetTerminalExtendedInfoByDevSnResponse());
  auto no_info = service_->GetTerminalExtendedInfoByDevSn(ctx_, "sn-1");
  ASSERT_TRUE(no_info) << "no extended information is no error";
  EXPECT_FALSE(no_info->has_value());

  tpb::GetTerminalExtendedInfoByDevSnResponse info;
  auto* in = info.mutable_terminal_extended_info();
  in->set_devsn("sn-1");
  in->set_model("M2");
  in->set_distro("debian");
  in->set_patch_version("p7");
  in->set_agentjsonversion("3");
  // Replaces the empty reply set for this RPC above, so the same devsn now has information.
  Reply("GetTerminalExtendedInfoByDevSn", info);
  auto got = service_->GetTerminalExtendedInfoByDevSn(ctx_, "sn-1");
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->Model, "M2");
  EXPECT_EQ((*got)->Distro, "debian");
  EXPECT_EQ((*got)->AgentJsonVersion, "3");
  // The reply does carry a patch version, "p7", but it does not end up in this member.
  EXPECT_EQ((*got)->Update, "") << "left empty";
}

// Every operation that calls the backend turns its refusal into one program code and writes the
// translation's error line under its own "method".
TEST_F(TerminalManagement, EveryBackendRefusalBecomesOneTranslatedCode) {
  using Call = std::function<Error(TerminalManagementService&, const Context&)>;
  // Ties a service method to the RPC it uses. The two names can differ, as with
  // CountTerminalByFilter and CountTerminals: `rpc` decides where the failing answer is placed,
  // `method` what the log line must say.
  struct Op {
    const char* method;
    const char* rpc;
    // Calls the operation with the smallest arguments that compile, since the backend refuses
    // whatever it is sent.
    Call call;
  };
  // UpdateTerminal and UpdateTerminalLoginInfo share an RPC, so only the logged method name tells
  // their refusals apart. A new operation that calls the backend needs its own entry here to be
  // covered.
  const std::vector<Op> ops = {
      {"BatchDeleteTerminal", "BatchDeleteTerminal",
       [](auto& s, auto& c) { return ErrorOf(s.BatchDeleteTerminal(c, {"t"})); }},
      {"BatchGetTerminalByDevSn", "BatchGetTerminalByDevSn",
       [](auto& s, auto& c) { return ErrorOf(s.BatchGetTerminalByDevSn(c, {"d"})); }},
      {"BatchGetTerminalByHostname", "BatchGetTerminalByHostname",
       [](auto& s, auto& c) { return ErrorOf(s.BatchGetTerminalByHostname(c, {"h"})); }},
      {"BatchGetTerminalById", "BatchGetTerminalById",
       [](auto& s, auto& c) { return ErrorOf(s.BatchGetTerminalById(c, {"t"})); }},
      {"BatchUpdateTerminal", "BatchUpdateTerminal",
       [](auto& s, auto& c) { return ErrorOf(s.BatchUpdateTerminal(c, {entity::UpdateTerminalDTO{}})); }},
      {"CountTerminalByFilter", "CountTerminals",
       [](auto& s, auto& c) { return ErrorOf(s.CountTerminalByFilter(c, std::nullopt)); }},
      {"DeleteTerminal", "DeleteTerminal", [](auto& s, auto& c) { return ErrorOf(s.DeleteTerminal(c, "t")); }},
      {"GetTerminalByDevSn", "GetTerminalByDevSn",
       [](auto& s, auto& c) { return ErrorOf(s.GetTerminalByDevSn(c, "d")); }},
      {"GetTerminalByHostname", "GetTerminalByHostname",
       [](auto& s, auto& c) { return ErrorOf(s.GetTerminalByHostname(c, "h")); }},
      {"GetTerminalById", "GetTerminalById", [](auto& s, auto& c) { return ErrorOf(s.GetTerminalById(c, "t")); }},
      {"GetTerminalExtendedInfoByDevSn", "GetTerminalExtendedInfoByDevSn",
       [](auto& s, auto& c) { return ErrorOf(s.GetTerminalExtendedInfoByDevSn(c, "d")); }},
      {"GetTerminalOnlineStatus", "GetOnlineStatus",
       [](auto& s, auto& c) { return ErrorOf(s.GetTerminalOnlineStatus(c, "t")); }},
      {"ListTerminalByFilter", "ListTerminals",
       [](auto& s, auto& c) { return ErrorOf(s.ListTerminalByFilter(c, std::nullopt, std::nullopt)); }},
      {"ListTerminalByMultiInOneCondition", "ListTerminalByMultiOrCondition",
       [](auto& s, auto& c) { return ErrorOf(s.ListTerminalByMultiInOneCondition(c, "k", std::nullopt)); }},
      {"QueryTerminalAttributeList", "QueryTerminalAttributeList",
       [](auto& s, auto& c) { return ErrorOf(s.QueryTerminalAttributeList(c, {})); }},
      {"UpdateTerminal", "UpdateTerminal", [](auto& s, auto& c) { return ErrorOf(s.UpdateTerminal(c, {})); }},
      {"UpdateTerminalExtendedInfo", "UpdateTerminalExtendedInfo",
       [](auto& s, auto& c) { return ErrorOf(s.UpdateTerminalExtendedInfo(c, {})); }},
      {"UpdateTerminalLoginInfo", "UpdateTerminal",
       [](auto& s, auto& c) { return ErrorOf(s.UpdateTerminalLoginInfo(c, {})); }},
  };
  // A backend refusal as its main and sub code, with the program code expected from the pair.
  struct Refusal {
    int main;
    int sub;
    int64_t want;
  };
  // Main code 1 appears twice to show that the sub code matters: 1/0 becomes 300016, while 1/40
  // becomes 300000.
  const Refusal refusals[] = {{6, 4, 300037}, {1, 0, 300016}, {7, 0, 300001}, {1, 40, 300000}};
  for (const Refusal& r : refusals) {
    zel::common::ErrorMessage m;
    m.set_code(static_cast<zel::common::ErrorCode>(r.main));
    m.set_sub_code(r.sub);
    m.set_message("backend says no");
    // Each RPC fails with the same gRPC status, UNKNOWN, and the same text. The differing program
    // codes can therefore only come from the ErrorMessage attached as a detail.
    for (const Op& op : ops)
      backends_->SetAnswer(kService + op.rpc, Answer::Fail(grpc::StatusCode::UNKNOWN, "no", {&m}));
    for (const Op& op : ops) {
      // A new capture for each operation, so the line count below covers this call alone.
      velk::testsupport::redis::LogCapture logs;
      Error err = op.call(*service_, ctx_);
      ASSERT_TRUE(err) << op.method;
      EXPECT_EQ(CodeOf(err), r.want) << op.method << " " << r.main << "/" << r.sub;
      auto lines = logs.Lines("invoke terminalClient failed,mainErr:");
      // Exactly one line: an operation that translated its error twice would fail here. The
      // assertion also guards the lines[0] access that follows.
      ASSERT_EQ(lines.size(), 1u) << op.method;
      // The closing quote is part of the search, so "UpdateTerminal" does not match a line written
      // for "UpdateTerminalLoginInfo".
      EXPECT_NE(lines[0].find(std::string("\"method\":\"") + op.method + "\""), std::string::npos) << lines[0];
    }
  }
}

TEST_F(TerminalManagement, AnUnreachableBackendIsServerInternal) {
  velk::framework::rpc::Config c;
  c.Name = "terminal";
  // A loopback port on which no server is expected to listen, so the connection is refused.
  c.Target = "127.0.0.1:1";
  c.Insecure = true;
  c.Retry.Retries = 1;
  auto client = velk::dependent_service::terminal::NewTerminalClient(c);
  // Creating the client succeeds without a reachable server; the failure appears only when a call
  // is made.
  ASSERT_TRUE(client);
  velk::service::TerminalManagementServiceDeps deps;
  deps.TerminalClient = *client;
  auto service = velk::service::NewTerminalManagementService(std::move(deps));
  // The deadline keeps the test short should the connection attempt hang instead of being refused.
  auto n = service->CountTerminalByFilter(Context().WithTimeout(std::chrono::seconds(2)), std::nullopt);
  ASSERT_FALSE(n);
  // No backend error detail exists in this case, and the failure gets the same code as the 1/40
  // refusal above.
  EXPECT_EQ(CodeOf(n.error()), 300000);
}

}  // namespace
