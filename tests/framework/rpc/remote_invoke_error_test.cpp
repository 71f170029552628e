/*
 * Checks how a failed call's error becomes a RemoteInvokeError with main and sub codes, plain and
 * localized text, the raw error and an internal code. Most tests build a status error with chosen
 * details in memory and pass it to a shared parser; one sends the details through a real backend
 * to show they survive the wire. The parser takes its answer from the first backend record among
 * the details, and without one it reports an internal server error in the context's language. The
 * remaining tests cover names, log output and direct construction with options.
 */
#include "framework/rpc/remote_invoke_error.h"

#include <google/protobuf/duration.pb.h>
#include <gtest/gtest.h>

#include "framework/i18n/bundle.h"
#include "framework/i18n/language.h"
#include "framework/rpc/call.h"
#include "framework/rpc/status_error.h"
#include "tests/support/grpc/fake_backend.h"
#include "velk/test/echo.grpc.pb.h"

namespace rpc = velk::framework::rpc;
namespace i18n = velk::framework::i18n;
namespace lg = velk::framework::logger;
using velk::Context;
using velk::Error;
using velk::test_support::Answer;

namespace {

// Installs the built-in translations and makes English the default language. Both are process-wide
// and are not undone afterwards, so the localized texts expected below rely on this setup having
// run.
class RemoteInvokeErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::BundleSources src;
    src.inner = i18n::BuiltinLocaleFileSystem();
    auto b = i18n::BuildBundle(src);
    ASSERT_TRUE(b.has_value()) << b.error().Text();
    i18n::InstallBundle(*b);
    i18n::SetDefaultLanguage("en");
  }

  rpc::ErrorParser<velk::test::Mood> parser_ = rpc::NewErrorParser<velk::test::Mood>();
};

// Builds a backend record from plain numbers. The cast lets a test use a code the enum doesn't
// declare, such as 105.
zel::common::ErrorMessage Record(int code, int sub, std::string msg, std::string localized, int internal = 0) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(code));
  m.set_sub_code(sub);
  m.set_message(std::move(msg));
  m.set_localized_message(std::move(localized));
  m.set_internal_error_code(internal);
  return m;
}

// Wraps the details in an UNKNOWN status and converts it as a received one would be, which spares
// the table tests a server. The pointers must stay valid during this call.
Error Failed(const std::vector<const google::protobuf::Message*>& details) {
  return rpc::StatusError::From(Answer::Fail(grpc::StatusCode::UNKNOWN, "backend failed", details).status);
}

}  // namespace

// Sends three details in order: a foreign message type, a bare ErrorMessage and an ErrorDetail.
// The parser has to skip the first, take the second and leave the third unread.
TEST_F(RemoteInvokeErrorTest, FirstBackendRecordOfAFailedCallDecides) {
  velk::test_support::FakeBackend backend;
  backend.Serve<velk::test::EchoService>();
  ASSERT_TRUE(backend.Start().has_value());
  google::protobuf::Duration other;
  other.set_seconds(1);
  // Every value differs from the others, so a mix-up between fields would show: main code 6 is
  // ObjectNotExists, sub code 4, internal code 77.
  auto message = Record(6, 4, "m", "l", 77);
  zel::common::ErrorDetail later;
  *later.mutable_error() = Record(1, 1, "not read", "not read");
  backend.SetAnswer("/velk.test.EchoService/Echo",
                    Answer::Fail(grpc::StatusCode::NOT_FOUND, "object not exists", {&other, &message, &later}));

  rpc::Config c;
  c.Target = backend.Target();
  c.Insecure = true;
  auto conn = rpc::NewConnByConfig({}, c);
  ASSERT_TRUE(conn.has_value());
  auto reply = rpc::Call<velk::test::EchoReply>(Context(), **conn, "/velk.test.EchoService/Echo", velk::test::Sample());
  ASSERT_FALSE(reply.has_value());

  auto e = parser_.Parse(Context(), reply.error());
  EXPECT_EQ(e.MainErrorCode(), zel::common::ObjectNotExists);
  EXPECT_EQ(e.SubErrorCode(), 4);
  EXPECT_EQ(e.Text(), "remote invoke error: m");
  EXPECT_EQ(e.LocalizedText(), "l");
  // The raw error keeps the gRPC status text, whereas Text() comes from the record's message.
  EXPECT_EQ(e.RawError(), "rpc error: code = NotFound desc = object not exists");
  EXPECT_EQ(e.ServerInternalErrorCode(), 77);
}

TEST_F(RemoteInvokeErrorTest, RecordKindsAndOrder) {
  // An empty localized message makes LocalizedText() fall back to the full text, prefix included.
  zel::common::ErrorDetail detail;
  *detail.mutable_error() = Record(7, 1, "from detail", "");
  // A detail with no error inside still counts as the first record. It yields codes 0 and 0 and an
  // empty message, and the valid record after it is not consulted.
  zel::common::ErrorDetail empty_detail;  // no error inside
  auto message = Record(1, 2, "from message", "localized");

  struct Case {
    const char* name;
    std::vector<const google::protobuf::Message*> details;
    int main, sub;
    std::string text, localized;
  } cases[] = {
      {"detail before message", {&detail, &message}, 7, 1, "remote invoke error: from detail",
       "remote invoke error: from detail"},
      {"message before detail", {&message, &detail}, 1, 2, "remote invoke error: from message", "localized"},
      {"detail without error", {&empty_detail, &message}, 0, 0, "remote invoke error: ", "remote invoke error: "},
  };
  for (const auto& c : cases) {
    auto e = parser_.Parse(Context(), Failed(c.details));
    EXPECT_EQ(static_cast<int>(e.MainErrorCode()), c.main) << c.name;
    EXPECT_EQ(e.SubErrorCode(), c.sub) << c.name;
    EXPECT_EQ(e.Text(), c.text) << c.name;
    EXPECT_EQ(e.LocalizedText(), c.localized) << c.name;
  }
}

// Without a backend record, the main code is ServerInternal and both the text and the raw error
// are the original error's own. Only the localized text gains a translated prefix.
TEST_F(RemoteInvokeErrorTest, NoBackendRecordIsServerInternalWithTheLocalText) {
  const Error no_details = Failed({});
  const Error local = Error::New("connection refused");
  struct Case {
    const char* name;
    Error err;
    std::string lang, localized;
  } cases[] = {
      {"status without details", no_details, "en", "server internal error:rpc error: code = Unknown desc = backend failed"},
      {"local error", local, "en", "server internal error:connection refused"},
      {"local error in Chinese", local, "zh-CN", "服务内部错误:connection refused"},
  };
  for (const auto& c : cases) {
    // The language comes from the context, so the Chinese case must win over the English default
    // set in SetUp.
    auto e = parser_.Parse(i18n::LanguageContext(Context(), c.lang), c.err);
    EXPECT_EQ(e.MainErrorCode(), zel::common::ServerInternal) << c.name;
    EXPECT_EQ(e.SubErrorCode(), 0) << c.name;
    EXPECT_EQ(e.Text(), c.err.Text()) << c.name;
    EXPECT_EQ(e.RawError(), c.err.Text()) << c.name;
    EXPECT_EQ(e.LocalizedText(), c.localized) << c.name;
    EXPECT_EQ(e.ServerInternalErrorCode(), 0) << c.name;
  }
  // A caller may name the sub code to use when the backend sent none: MoodHappy, which is 1,
  // replaces the default of 0.
  EXPECT_EQ(parser_.Parse(Context(), local, {velk::test::MoodHappy}).SubErrorCode(), 1);
}

TEST_F(RemoteInvokeErrorTest, NamesAndLogValue) {
  // Main code 105 has no declared name and is logged as a decimal string, while sub code 1 is
  // logged as MoodHappy. The empty localized message appears in the log as it was received,
  // without the fallback.
  auto message = Record(105, 1, "m", "", 9);
  auto e = parser_.Parse(Context(), Failed({&message}));
  EXPECT_EQ(e.MainErrorName(), "105");
  EXPECT_EQ(e.SubErrorName(), "MoodHappy");

  auto sink = std::make_shared<lg::MemorySink>();
  lg::Logger(sink, lg::Level::Info).Info("x", {lg::Attr{"err", e.LogValue()}});
  EXPECT_NE(sink->Lines().at(0).find(
                "\"err\":{\"main_code\":\"105\",\"sub_code\":\"MoodHappy\","
                "\"raw_error\":\"rpc error: code = Unknown desc = backend failed\",\"error\":\"remote invoke error: m\","
                "\"localized\":\"\",\"server_internal_code\":9}"),
            std::string::npos)
      << sink->Lines().at(0);

  // As an error value it is found in a chain and keeps its text.
  Error wrapped = Error::Wrap("create group", e.Err());
  ASSERT_NE(wrapped.As<rpc::RemoteInvokeError>(), nullptr);
  EXPECT_EQ(wrapped.Text(), "create group: remote invoke error: m");
}

// Options apply in order, so the second raw error replaces the first. No option sets a localized
// text here, and it therefore equals the text of the wrapped error.
TEST(NewRemoteInvokeError, LaterOptionsWin) {
  namespace ec = velk::framework::errcode;
  auto e = rpc::NewRemoteInvokeError(Error::New("boom"), zel::common::Timeout, velk::test::MoodCalm,
                                     {ec::WithRawError("a"), ec::WithRawError("b"), ec::WithServerInternalErrorCode(3)});
  EXPECT_EQ(e.RawError(), "b");
  EXPECT_EQ(e.LocalizedText(), "boom");
  EXPECT_EQ(e.ServerInternalErrorCode(), 3);
  EXPECT_EQ(e.SubErrorName(), "MoodCalm");
}
