// Every backend's failed call becomes exactly one program code, with one error line naming the codes.
#include "pkg/service/convert_error/convert_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "framework/logger/logger.h"
#include "framework/rpc/status_error.h"
#include "pkg/languages/languages.h"
#include "tests/support/grpc/fake_backend.h"

namespace {

namespace lg = velk::framework::logger;
namespace rpc = velk::framework::rpc;
namespace svc = velk::service;
using velk::Context;
using velk::Error;

// Builds the Error a caller would hold after a backend refusal, without running a server: the
// record goes into a failed status through Answer::Fail, and StatusError::From turns that status
// into an Error. The gRPC code is UNKNOWN for every record, so differing results come from the
// record's own codes.
Error Failed(int main_code, int sub_code, const std::string& message = "backend says no") {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(main_code));
  m.set_sub_code(sub_code);
  m.set_message(message);
  return rpc::StatusError::From(
      velk::test_support::Answer::Fail(grpc::StatusCode::UNKNOWN, "failed", {&m}).status);
}

using Translate = std::function<int64_t(const Context&, const Error&, const lg::Logger&)>;

// One row per translation function, so that each test can loop over the backends instead of
// repeating itself.
struct Backend {
  const char* name;
  const char* client;  // as the log line names it
  // Reduces the translated error to its number, which gives all rows one signature whatever the
  // parse functions return.
  Translate translate;
};

// Built on first use and then shared by the tests. The terminal row has to stay first, because the
// log line test takes it by index.
const std::vector<Backend>& Backends() {
  static const std::vector<Backend> all = {
      {"terminal", "terminalClient",
       [](auto& c, auto& e, auto& l) { return svc::ParseTerminalProtoErr(c, {}, e, l).Code(); }},
      {"krb5", "krb5Client", [](auto& c, auto& e, auto& l) { return svc::ParseKrb5ProtoErr(c, {}, e, l).Code(); }},
      {"quill server", "quillServerClient",
       [](auto& c, auto& e, auto& l) { return svc::ParseQuillServerProtoErr(c, {}, e, l).Code(); }},
      {"authorization", "authorizationClient",
       [](auto& c, auto& e, auto& l) { return svc::ParseAuthorizationProtoErr(c, {}, e, l).Code(); }},
      {"organization", "organizationClient",
       [](auto& c, auto& e, auto& l) { return svc::ParseOrganizationProtoErr(c, {}, e, l).Code(); }},
      {"terminal user", "terminalUserClient",
       [](auto& c, auto& e, auto& l) { return svc::ParseTerminalUserProtoErr(c, {}, e, l).Code(); }},
  };
  return all;
}

class ConvertError : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(velk::languages::InitI18nAndCodes()); }
  int64_t Run(const Backend& b, const Error& err) { return b.translate(Context::Background(), err, log_); }
  // Declared before log_, whose initializer uses it: members are initialized in declaration order.
  std::shared_ptr<lg::MemorySink> sink_ = std::make_shared<lg::MemorySink>();
  lg::Logger log_{sink_, lg::Level::Debug};
};

TEST_F(ConvertError, ZeroSubCodeGoesThroughTheCommonTableForEveryBackend) {
  struct Case {
    int main;
    int64_t want;
  };
  // Main code 1 gives 300016 and 7 gives 300001; the other main codes here, 0 included, end at
  // 300000.
  const Case cases[] = {{1, 300016}, {7, 300001}, {2, 300000}, {6, 300000}, {11, 300000}, {0, 300000}};
  for (const auto& b : Backends())
    for (const auto& c : cases) EXPECT_EQ(Run(b, Failed(c.main, 0)), c.want) << b.name << " main " << c.main;
}

TEST_F(ConvertError, NonZeroSubCodeUsesOnlyTheBackendsTable) {
  struct Case {
    const char* backend;
    int main;
    int sub;
    int64_t want;
  };
  // A non-zero sub-code without an entry does not fall back to the main code: terminal 1/32 gives
  // 300000, although main code 1 alone gives 300016. The tables also differ by backend: 1/1 is
  // 300016 for the quill server but 300000 for the terminal user.
  const Case cases[] = {
      {"terminal", 6, 4, 300037},  {"terminal", 1, 11, 300042}, {"terminal", 1, 5, 300038},
      {"terminal", 1, 32, 300000}, {"terminal", 7, 40, 300000}, {"quill server", 1, 1, 300016},
      {"quill server", 1, 2, 300037}, {"quill server", 1, 3, 300000}, {"terminal user", 1, 1, 300000},
      {"terminal user", 7, 9, 300000}, {"authorization", 1, 34, 300000},
  };
  for (const auto& c : cases) {
    for (const auto& b : Backends()) {
      // Case names must equal a row's name exactly, since a case that matches no row checks
      // nothing.
      if (std::string(b.name) != c.backend) continue;
      EXPECT_EQ(Run(b, Failed(c.main, c.sub)), c.want) << c.backend << " " << c.main << "/" << c.sub;
    }
  }
}

TEST_F(ConvertError, AFailureWithoutABackendRecordIsServerInternalAndLogsItsText) {
  // A plain gRPC status with no ErrorMessage in it, as when the connection itself fails.
  Error unreachable = rpc::StatusError::From(grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection refused"));
  for (const auto& b : Backends()) {
    // Emptied for each backend, so the count of one line below belongs to this call alone.
    sink_->Clear();
    EXPECT_EQ(Run(b, unreachable), 300000) << b.name;
    auto lines = sink_->Lines();
    ASSERT_EQ(lines.size(), 1u) << b.name;
    EXPECT_NE(lines[0].find(std::string("invoke ") + b.client + " failed,mainErr:ServerInternal subErr:"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("connection refused"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"level\":\"ERROR\""), std::string::npos) << lines[0];
  }
}

TEST_F(ConvertError, LogLineNamesTheCodesOfTheBackendRecord) {
  // Row 0 is the terminal. Main code 6 must be logged as ObjectNotExists and its sub-code 4 as
  // TerminalNotExist; the numeric result is covered by the sub-code table test.
  Run(Backends()[0], Failed(6, 4, "no such terminal"));
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("invoke terminalClient failed,mainErr:ObjectNotExists subErr:TerminalNotExist "
                          "msg:remote invoke error: no such terminal friendly_msg:"),
            std::string::npos)
      << lines[0];
}

}  // namespace
