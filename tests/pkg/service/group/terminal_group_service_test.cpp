// The terminal group service against an in-process terminal backend: what each operation sends,
// how the answers map back, and how failures become program codes.
#include "pkg/service/group/terminal_group_service.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/empty.pb.h>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal/terminal_group.grpc.pb.h"
#include "framework/logger/logger.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/languages/languages.h"
#include "tests/support/grpc/fake_backend.h"

namespace {

namespace lg = velk::framework::logger;
namespace rpc = velk::framework::rpc;
namespace t = zel::svc::terminal;
using google::protobuf::util::MessageDifferencer;
using velk::Context;
using velk::entity::CreateTermianlGroupDTO;
using velk::test_support::Answer;
using velk::test_support::FakeBackend;

// Prefix of the full gRPC method path. With its trailing slash, appending "CreateGroup" gives the
// key under which the fake backend stores answers and records calls.
const std::string kService = "/zel.svc.terminal.TerminalGroupService/";

// Sets only the id and the name; a test that needs other fields adds them to the returned message.
t::TerminalGroup WireGroup(const std::string& id, const std::string& name) {
  t::TerminalGroup g;
  g.set_id(id);
  g.set_name(name);
  return g;
}

// A group to create with nothing but its name.
CreateTermianlGroupDTO NamedGroup(std::string name) {
  // CreatedByUserId and Editable are not named here and keep their defaults.
  return {.Name = std::move(name), .Comment = "", .CreatedByUserName = "", .Hostnames = {}};
}

// A refusal as the backend sends it: a failed status carrying a record with both codes. The
// service must take its program code from the record, as the status code is UNKNOWN each time.
Answer Refused(int main_code, int sub_code) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(main_code));
  m.set_sub_code(sub_code);
  m.set_message("refused by the backend");
  return Answer::Fail(grpc::StatusCode::UNKNOWN, "refused", {&m});
}

// Runs the service over a real client against a fake backend in the same process. gtest builds a
// new fixture for each test, so answers, recorded calls and log lines do not carry over from one
// test to the next.
class TerminalGroupServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(velk::languages::InitI18nAndCodes()); }

  void SetUp() override {
    // The service is given no logger of its own, so the process-wide default is replaced to catch
    // its lines. The old one is saved first, before any assertion can end SetUp early.
    saved_ = lg::Default();
    lg::SetDefault(lg::Logger(sink_, lg::Level::Debug));
    // The service is registered before Start, and Target is read only after Start has succeeded,
    // as the client needs the address of a running backend.
    backend_.Serve<t::TerminalGroupService>();
    ASSERT_TRUE(backend_.Start().has_value());
    rpc::Config c;
    c.Name = "terminal-grpc";
    c.Target = backend_.Target();
    c.Insecure = true;
    c.LogEnabled = false;
    auto client = velk::dependent_service::terminal::NewTerminalGroupClient(c);
    ASSERT_TRUE(client.has_value());
    // The parser is instantiated with the terminal's own ErrorCode enumeration, which is where the
    // sub-code names in the log lines come from, such as TerminalGroupNotExist for 12.
    service_ = velk::service::NewTerminalGroupService(*client, rpc::NewErrorParser<t::ErrorCode>());
  }
  // gtest calls this even when an assertion in SetUp failed. saved_ is already filled by then, so
  // later tests in the process get their logger back.
  void TearDown() override { lg::SetDefault(saved_); }

  // Returns the single request recorded for an operation. A test that calls the same operation
  // again has to clear the calls first, or the count of one fails. With no call recorded it
  // returns an empty request instead of reading past an empty list, so the test reports a failure
  // and goes on. EXPECT is used because ASSERT cannot return from a function that yields a value.
  template <class Request>
  Request Sent(const std::string& rpc_name) {
    auto calls = backend_.Calls(kService + rpc_name);
    EXPECT_EQ(calls.size(), 1u) << rpc_name;
    return calls.empty() ? Request() : calls.back().Request<Request>();
  }

  // The answer stays in place for repeated calls until another one replaces it; the paging test
  // sets it once for three calls.
  void Reply(const std::string& rpc_name, const google::protobuf::Message& reply) {
    backend_.SetAnswer(kService + rpc_name, Answer::Reply(reply));
  }

  std::shared_ptr<lg::MemorySink> sink_ = std::make_shared<lg::MemorySink>();
  lg::Logger saved_;
  // Declared before service_, so the service is destroyed first, while the backend it talks to
  // still exists.
  FakeBackend backend_;
  std::shared_ptr<velk::service::TerminalGroupService> service_;
};

// Each operation, called with the caller's context, sends exactly the fields it owns.
TEST_F(TerminalGroupServiceTest, EveryOperationSendsOnlyWhatItOwns) {
  // Each field is given a value, so one that should not travel, such as the creator or the host
  // names, would show up as extra bytes in the encoded request.
  CreateTermianlGroupDTO full{.Name = "ops",
                              .Comment = "night shift",
                              .CreatedByUserId = 42,
                              .CreatedByUserName = "admin",
                              .Editable = true,
                              .Hostnames = {"h1", "h2"}};
  // The value under "lang" must reach the backend as call metadata, which the loop below checks
  // for each operation.
  const Context ctx = Context::Background().WithValue("lang", "en");

  // The steps are stored as functions so that nothing runs while the table is built. The request
  // can only be read back after the call has been made.
  struct Case {
    const char* rpc;
    std::function<bool()> call;  // true when the operation succeeded
    std::function<std::string()> want;  // the request the backend must have received, encoded
    std::function<std::string()> got;
  };
  // Comparing whole encodings catches a field that was sent without being expected, which checks
  // on single fields would miss.
  auto encoded = [](const google::protobuf::Message& m) { return m.SerializeAsString(); };
  const std::vector<Case> cases = {
      {"CreateGroup", [&] { return service_->CreateGroup(ctx, full).has_value(); },
       [&] {
         // Of the six fields in the full group only the name and the comment are expected.
         t::CreateGroupRequest r;
         r.set_name("ops");
         r.set_comment("night shift");
         return encoded(r);
       },
       [&] { return encoded(Sent<t::CreateGroupRequest>("CreateGroup")); }},
      {"BatchCreateGroup",
       [&] { return service_->BatchCreateGroup(ctx, {full, NamedGroup("b")}).has_value(); },
       [&] {
         // Two groups in the caller's order: the first again reduced to name and comment, the
         // second to its name alone.
         t::BatchCreateGroupRequest r;
         r.add_groups()->set_name("ops");
         r.mutable_groups(0)->set_comment("night shift");
         r.add_groups()->set_name("b");
         return encoded(r);
       },
       [&] { return encoded(Sent<t::BatchCreateGroupRequest>("BatchCreateGroup")); }},
      {"BatchDeleteGroup", [&] { return service_->BatchDeleteGroup(ctx, {"g2", "", "g1"}).has_value(); },
       [&] {
         // The ids must arrive unsorted and unfiltered: "g2" stays ahead of "g1", and the empty id
         // keeps its place between them.
         t::BatchDeleteGroupRequest r;
         for (const char* id : {"g2", "", "g1"}) r.add_ids(id);
         return encoded(r);
       },
       [&] { return encoded(Sent<t::BatchDeleteGroupRequest>("BatchDeleteGroup")); }},
      {"BatchGetGroupById", [&] { return service_->BatchGetGroupById(ctx, {}).has_value(); },
       [&] { return encoded(t::BatchGetGroupByIdRequest()); },
       [&] { return encoded(Sent<t::BatchGetGroupByIdRequest>("BatchGetGroupById")); }},
      {"DeleteGroup", [&] { return service_->DeleteGroup(ctx, "g9").has_value(); },
       [&] {
         t::DeleteGroupRequest r;
         r.set_id("g9");
         return encoded(r);
       },
       [&] { return encoded(Sent<t::DeleteGroupRequest>("DeleteGroup")); }},
      {"GetGroupById", [&] { return service_->GetGroupById(ctx, "g9").has_value(); },
       [&] {
         t::GetGroupByIdRequest r;
         r.set_id("g9");
         return encoded(r);
       },
       [&] { return encoded(Sent<t::GetGroupByIdRequest>("GetGroupById")); }},
      {"GetGroupByName", [&] { return service_->GetGroupByName(ctx, "ops").has_value(); },
       [&] {
         t::GetGroupByNameRequest r;
         r.set_name("ops");
         return encoded(r);
       },
       [&] { return encoded(Sent<t::GetGroupByNameRequest>("GetGroupByName")); }},
      {"UpdateGroup",
       [&] { return service_->UpdateGroup(ctx, {.Id = "g9", .Name = "ops", .Comment = ""}).has_value(); },
       [&] {
         // An update carries name and comment in wrapper messages, so that "set to empty" can be
         // told from "not given".
         t::UpdateGroupRequest r;
         r.set_id("g9");
         r.mutable_name()->set_value("ops");
         r.mutable_comment();  // present, holding the empty text
         return encoded(r);
       },
       [&] { return encoded(Sent<t::UpdateGroupRequest>("UpdateGroup")); }},
  };
  for (const auto& c : cases) {
    // An Empty message encodes to zero bytes, which decode as any response with nothing set. One
    // answer therefore serves all eight response types.
    backend_.SetAnswer(kService + c.rpc, Answer::Reply(google::protobuf::Empty()));
    // Must come before got(), which reads what this call left in the backend's record.
    EXPECT_TRUE(c.call()) << c.rpc;
    EXPECT_EQ(c.got(), c.want()) << c.rpc;
    auto calls = backend_.Calls(kService + c.rpc);
    // Stops the test before back() would be used on an empty list.
    ASSERT_FALSE(calls.empty()) << c.rpc;
    EXPECT_EQ(calls.back().Metadata("lang"), "en") << c.rpc;
  }
  // The empty comment travels inside its wrapper, not as an absent one.
  EXPECT_TRUE(Sent<t::UpdateGroupRequest>("UpdateGroup").has_comment());
}

TEST_F(TerminalGroupServiceTest, ListSendsPagingAndNameFilterOnlyWhenGiven) {
  struct Case {
    const char* name;
    std::optional<velk::entity::TerminalGroupFilter> filter;
    std::optional<velk::entity::Paging> paging;
    bool has_filter, has_name, has_paging;
  };
  // Presence follows whether the caller gave the object, not what it holds: in the second row a
  // default filter and a paging of zeros must still be sent as present messages, while in the
  // first row neither appears.
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, false, false, false},
      {"zero paging, filter without name", velk::entity::TerminalGroupFilter{}, velk::entity::Paging{}, true, false,
       true},
      {"name and an id condition", velk::entity::TerminalGroupFilter{.IdFilter = "g1", .NameFilterFuzzy = "op"},
       velk::entity::Paging{.Offset = 20, .Limit = 10}, true, true, true},
  };
  Reply("ListGroupByFilter", t::ListGroupByFilterResponse());
  for (const auto& c : cases) {
    // The fixture lives through all three cases, and Sent accepts exactly one recorded call.
    backend_.ClearCalls();
    ASSERT_TRUE(service_->ListGroupByFilter(Context(), c.filter, c.paging).has_value()) << c.name;
    auto sent = Sent<t::ListGroupByFilterRequest>("ListGroupByFilter");
    EXPECT_EQ(sent.has_filter_option(), c.has_filter) << c.name;
    EXPECT_EQ(sent.filter_option().has_name_filter_fuzzy(), c.has_name) << c.name;
    EXPECT_EQ(sent.has_paging_config(), c.has_paging) << c.name;
    // Only the row that gives a name sets has_name, so both optionals dereferenced here are
    // filled.
    if (c.has_name) { EXPECT_EQ(sent.filter_option().name_filter_fuzzy().value(), *c.filter->NameFilterFuzzy); }
    if (c.paging) {
      EXPECT_EQ(sent.paging_config().offset(), c.paging->Offset) << c.name;
      EXPECT_EQ(sent.paging_config().limit(), c.paging->Limit) << c.name;
    }
    // The id condition has no counterpart in the backend's filter.
    t::GroupFilter expected;
    // Holds the name condition and nothing else, so comparing the whole message would reveal "g1"
    // from the third row if it were sent in any form. In the first row filter_option() is unset
    // and reads as a default message, which equals this empty one.
    if (c.has_name) expected.mutable_name_filter_fuzzy()->set_value(*c.filter->NameFilterFuzzy);
    EXPECT_TRUE(MessageDifferencer::Equals(sent.filter_option(), expected)) << c.name;
  }
}

TEST_F(TerminalGroupServiceTest, AnsweredGroupsMapWithoutTheirCreator) {
  // The wire group fills its creator as well, so the empty creator fields expected at the end show
  // that it is dropped rather than merely absent.
  t::TerminalGroup g = WireGroup("g1", "ops");
  g.set_pid("root");
  g.set_order(3);
  g.set_create_by_user_id("42");
  g.mutable_create_time()->set_seconds(1700000000);
  g.set_comment("night shift");
  g.set_ds_name("ldap");
  t::CreateGroupResponse created;
  *created.mutable_group() = g;
  Reply("CreateGroup", created);

  auto got = service_->CreateGroup(Context(), NamedGroup("ops"));
  ASSERT_TRUE(got.has_value());
  // Two layers: the outer result says that the call succeeded, the inner optional that the answer
  // held a group. Both are checked before **got reads through them.
  ASSERT_TRUE(got->has_value());
  const auto& e = **got;
  EXPECT_EQ(e.Id, "g1");
  EXPECT_EQ(e.Name, "ops");
  EXPECT_EQ(e.Pid, "root");
  // Some fields change names on the way: order becomes Sort, and ds_name becomes DataSourceName
  // below.
  EXPECT_EQ(e.Sort, 3);
  EXPECT_EQ(e.CreateAt.Unix(), 1700000000);
  EXPECT_EQ(e.Comment, "night shift");
  EXPECT_EQ(e.DataSourceName, "ldap");
  // The backend answered with creator "42", yet the mapped group keeps 0 and an empty user name.
  EXPECT_EQ(e.CreatedByUserId, 0);
  EXPECT_EQ(e.CreatedByUserName, "");
}

TEST_F(TerminalGroupServiceTest, SuccessWithoutAGroupGivesNoGroupAndNoError) {
  for (const char* rpc_name : {"CreateGroup", "GetGroupById", "GetGroupByName", "UpdateGroup", "BatchGetGroupById"})
    Reply(rpc_name, google::protobuf::Empty());
  auto created = service_->CreateGroup(Context(), {});
  auto by_id = service_->GetGroupById(Context(), "g");
  auto by_name = service_->GetGroupByName(Context(), "n");
  auto updated = service_->UpdateGroup(Context(), {});
  auto batch = service_->BatchGetGroupById(Context(), {"g"});
  // These four share a result type with an optional group inside, so success with nothing found is
  // a filled result around an empty optional.
  for (const auto* r : {&created, &by_id, &by_name, &updated}) {
    ASSERT_TRUE(r->has_value());
    EXPECT_FALSE(r->value().has_value());
  }
  ASSERT_TRUE(batch.has_value());
  // The batch lookup has no optional layer; finding nothing is an empty list.
  EXPECT_TRUE(batch->empty());
}

TEST_F(TerminalGroupServiceTest, ListKeepsTheBackendsOrderAndTotalAndIgnoresItsCount) {
  t::ListGroupByFilterResponse page;
  // The count of 99 matches neither the three groups nor the total of 7, so the number returned
  // can be traced to the total alone.
  page.set_count(99);
  page.set_total(7);
  // Ids out of alphabetical order, so any sorting along the way would change the positions checked
  // below.
  for (const char* id : {"g3", "g1", "g2"}) *page.add_groups() = WireGroup(id, std::string("n-") + id);
  Reply("ListGroupByFilter", page);
  auto got = service_->ListGroupByFilter(Context(), std::nullopt, std::nullopt);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->first.size(), 3u);
  EXPECT_EQ(got->first[0].Id, "g3");
  EXPECT_EQ(got->first[1].Id, "g1");
  EXPECT_EQ(got->first[2].Id, "g2");
  EXPECT_EQ(got->second, 7);

  // A page without rows still reports its total: 12 must come through although no group is listed,
  // so the total cannot be derived from the rows.
  t::ListGroupByFilterResponse empty;
  empty.set_total(12);
  Reply("ListGroupByFilter", empty);
  got = service_->ListGroupByFilter(Context(), std::nullopt, std::nullopt);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->first.empty());
  EXPECT_EQ(got->second, 12);
}

TEST_F(TerminalGroupServiceTest, BatchResultHoldsOnlyTheRefusedKeysWithTheirCodes) {
  using Op = std::function<velk::Result<std::shared_ptr<velk::entity::BatchResp>>()>;
  // Both operations return a shared pointer to a batch result, which lets one loop take them
  // through the three kinds of answer: no response, a response without failures and a response
  // with refused keys.
  const std::pair<const char*, Op> ops[] = {
      {"BatchCreateGroup", [&] { return service_->BatchCreateGroup(Context(), {NamedGroup("a")}); }},
      {"BatchDeleteGroup", [&] { return service_->BatchDeleteGroup(Context(), {"a"}); }},
  };
  for (const auto& [rpc_name, op] : ops) {
    // No response at all: no batch result.
    Reply(rpc_name, google::protobuf::Empty());
    // The call succeeds but the pointer is null, so callers have to test the pointer as well as
    // the result.
    auto none = op();
    ASSERT_TRUE(none.has_value()) << rpc_name;
    EXPECT_EQ(*none, nullptr) << rpc_name;

    // A response without failures (the two batch answers share their encoding): a result with none;
    // the backend's counts are not carried.
    t::BatchDeleteGroupResponse clean;
    // The backend reports five successes and one success entry, yet Success() must stay 0 and
    // HasError() false.
    clean.mutable_response()->set_total(5);
    clean.mutable_response()->set_success(5);
    (*clean.mutable_response()->mutable_success_result())["a"] = "ok";
    Reply(rpc_name, clean);
    auto ok = op();
    ASSERT_TRUE(ok.has_value() && *ok) << rpc_name;
    EXPECT_FALSE((*ok)->HasError()) << rpc_name;
    EXPECT_EQ((*ok)->Success(), 0) << rpc_name;

    // Refused keys: sub-code through the terminal table, no sub-code is server-internal.
    t::BatchDeleteGroupResponse refused;
    // A reference to the message's own map. Indexing creates a key's record on first use, and
    // later lines add to the same record.
    auto& errs = *refused.mutable_response()->mutable_error_messages();
    errs["g-missing"].set_code(zel::common::ObjectNotExists);
    errs["g-missing"].set_sub_code(12);
    // The main code alone is not used for single keys: BadRequest without a sub-code becomes
    // server-internal here, whereas a whole call refused that way goes through the common table to
    // 300016.
    errs["g-plain"].set_code(zel::common::BadRequest);
    Reply(rpc_name, refused);
    auto mixed = op();
    ASSERT_TRUE(mixed.has_value() && *mixed) << rpc_name;
    auto e = (*mixed)->Errors();
    // The size is settled before the keys are looked up, so exactly the two refused keys are
    // present.
    ASSERT_EQ(e.size(), 2u) << rpc_name;
    EXPECT_TRUE(e["g-missing"].Is(velk::entity::TerminalGroupNotExist)) << rpc_name;
    EXPECT_TRUE(e["g-plain"].Is(velk::entity::ServerInternalError)) << rpc_name;
  }
}

// Every operation answers a failed call with its translated code alone, after one error line that
// names the service and the operation.
TEST_F(TerminalGroupServiceTest, FailedCallsBecomeOneCodeWithOneErrorLine) {
  using Op = std::function<velk::Error()>;
  // Brings the differing result types down to one Error. A call that succeeds gives a default
  // Error, which tests false and so fails the ASSERT_TRUE(err) in the loop.
  auto err_of = [](auto r) { return r.has_value() ? velk::Error() : r.error(); };
  const std::pair<const char*, Op> ops[] = {
      {"BatchCreateGroup", [&] { return err_of(service_->BatchCreateGroup(Context(), {})); }},
      {"BatchDeleteGroup", [&] { return err_of(service_->BatchDeleteGroup(Context(), {})); }},
      {"BatchGetGroupById", [&] { return err_of(service_->BatchGetGroupById(Context(), {})); }},
      {"CreateGroup", [&] { return err_of(service_->CreateGroup(Context(), {})); }},
      {"DeleteGroup", [&] { return err_of(service_->DeleteGroup(Context(), "g")); }},
      {"GetGroupById", [&] { return err_of(service_->GetGroupById(Context(), "g")); }},
      {"GetGroupByName", [&] { return err_of(service_->GetGroupByName(Context(), "n")); }},
      {"ListGroupByFilter", [&] { return err_of(service_->ListGroupByFilter(Context(), std::nullopt, std::nullopt)); }},
      {"UpdateGroup", [&] { return err_of(service_->UpdateGroup(Context(), {})); }},
  };
  // line is a fragment to be found in the log line, not the whole line, so the fields around it
  // are free to vary.
  struct Failure {
    Answer answer;
    int64_t code;
    const char* line;
  };
  // The first two are refusals with a record: 1/11 becomes 300042 and 6/12 becomes 300043. The
  // third has no record, as when the backend is down, and becomes 300000 with an empty sub-code
  // name.
  const Failure failures[] = {
      {Refused(1, 11), 300042, "invoke terminalClient failed,mainErr:BadRequest subErr:TerminalGroupAlreadyExist"},
      {Refused(6, 12), 300043, "invoke terminalClient failed,mainErr:ObjectNotExists subErr:TerminalGroupNotExist"},
      {Answer::Fail(grpc::StatusCode::UNAVAILABLE, "backend down"), 300000,
       "invoke terminalClient failed,mainErr:ServerInternal subErr:"},
  };
  for (const auto& [rpc_name, op] : ops) {
    for (const auto& f : failures) {
      // Replaces the answer of the previous failure, and the sink is cleared along with it, so
      // each pass sees only its own log lines.
      backend_.SetAnswer(kService + rpc_name, f.answer);
      sink_->Clear();
      velk::Error err = op();
      ASSERT_TRUE(err) << rpc_name;
      // Looks for the program code inside the error. The pointer is null when there is none, so it
      // is asserted before it is used.
      const auto* code = err.As<velk::ErrorCode>();
      ASSERT_NE(code, nullptr) << rpc_name << ": " << err.Text();
      EXPECT_EQ(code->Code(), f.code) << rpc_name;
      // The backend's own text goes no further than the log.
      EXPECT_EQ(err.Text(), code->Text()) << rpc_name;

      // The logger runs at Debug level, so lines of other levels may be present too; only those
      // marked ERROR are counted.
      std::vector<std::string> errors;
      for (const auto& l : sink_->Lines())
        if (l.find("\"level\":\"ERROR\"") != std::string::npos) errors.push_back(l);
      ASSERT_EQ(errors.size(), 1u) << rpc_name;
      EXPECT_NE(errors[0].find(f.line), std::string::npos) << errors[0];
      // The service name is matched letter for letter, in the spelling the service logs it with,
      // so changing it there means changing it here.
      EXPECT_NE(errors[0].find("\"service\":\"termianlGroupService\""), std::string::npos) << errors[0];
      EXPECT_NE(errors[0].find(std::string("\"method\":\"") + rpc_name + "\""), std::string::npos) << errors[0];
    }
  }
}

// Uses no fixture, since no backend is needed. A null client is accepted when the service is
// built, and the problem surfaces only as an error result from the call.
TEST(TerminalGroupServiceWithoutClient, AnswersServerInternalInsteadOfCrashing) {
  auto s = velk::service::NewTerminalGroupService(nullptr, rpc::NewErrorParser<t::ErrorCode>());
  auto r = s->CreateGroup(Context(), NamedGroup("ops"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(velk::entity::ServerInternalError));
}

}  // namespace
