// The ten handler shapes, each around a fake logic, through the real server.
#include "cmd/velkserver/internal/handler/shapes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cmd/velkserver/internal/application/application.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "framework/rpc/status_error.h"
#include "pkg/entity/error_code.h"
#include "tests/cmd/velkserver/handler/fixture.h"

namespace {

namespace hs = velk::framework::httpserver;
namespace rec = velk::framework::record;
namespace entity = velk::entity;
using velk::Error;
using velk::Status;
using velk::handler::Group;
using velk::logic::Answer;
using velk::testing::CapturedLog;
using velk::testing::HttpClient;
using velk::testing::HttpReply;
using velk::testing::JsonObject;
using velk::testing::RunningServer;

// mode is required and picks the outcome of EchoLogic::Echo, so leaving it out is the way to a
// failed bind. secret may be left out, and its value must be masked wherever the request is
// logged.
struct EchoRequest {
  std::string mode;
  std::string secret;
  static constexpr auto fields = rec::Fields(rec::Field("mode", &EchoRequest::mode),
                                             rec::Field("secret", &EchoRequest::secret).Optional().Redact());
};

struct EchoResponse {
  std::string mode;
  std::string lang;  // what the logic's context carries under "lang"
  static constexpr auto fields =
      rec::Fields(rec::Field("mode", &EchoResponse::mode), rec::Field("lang", &EchoResponse::lang));
};

// A known code with context around it. Answers show the code and text of TerminalNotExist; the
// words "load terminal" belong in the log and must not reach the client.
const Error kWrapped = Error::Wrap("load terminal", entity::TerminalNotExist);

class EchoLogic : public velk::logic::LogicBase {
 public:
  using LogicBase::LogicBase;

  // mode selects the outcome: "none" gives neither record nor error, "fail" an error alone,
  // "fail-with-data" both, "status" a gRPC error and "throw" an exception. Any other value, such
  // as "ok", is echoed as a success.
  Answer<EchoResponse> Echo(const EchoRequest& req) {
    // Written before the first branch, so "do Echo" in the log proves that the logic ran.
    // BindFailureAnswers relies on its absence.
    MethodLogger("Echo", req).Info("do Echo");
    // "unset" appears when the shape put no language into the context, which makes the difference
    // between the shapes visible in the answer.
    EchoResponse resp{req.mode, ctx.ValueOr("lang", "unset")};
    if (req.mode == "none") return {};
    if (req.mode == "fail") return velk::Fail(kWrapped);
    if (req.mode == "fail-with-data") return {resp, kWrapped};
    if (req.mode == "status") {
      return velk::Fail(Error::Of(velk::framework::rpc::StatusError(grpc::StatusCode::NOT_FOUND, "gone")));
    }
    // Leaves by exception and not through the Answer, so it is up to the server to turn it into a
    // status.
    if (req.mode == "throw") throw std::runtime_error("broken logic");
    return resp;
  }

  // Without a request there is no mode to choose by, so this one always succeeds, with a fixed
  // mode and the language from the context.
  Answer<EchoResponse> EchoNoReq() { return EchoResponse{"noreq", ctx.ValueOr("lang", "unset")}; }
};

class VerifyLogic : public velk::logic::LogicBase {
 public:
  using LogicBase::LogicBase;
  // app_id selects the outcome: "refused" is the authentication error, which the shape answers
  // with 403, "down" is another error, answered with 401, and any other value is accepted.
  Status Verify(const std::string& uri, const std::string& method, const std::string& app_id,
                const std::string& secret) {
    // Recorded before the outcome is chosen. The parts are joined with "|", so app "app" and
    // secret "s3" end up as "...|app|s3|unset".
    seen = uri + "|" + method + "|" + app_id + "|" + secret + "|" + ctx.ValueOr("lang", "unset");
    if (app_id == "refused")
      return velk::Fail(Error::Wrap("verify", entity::ApplicationApiInterfaceAuthenticationFailed));
    if (app_id == "down") return velk::Fail(entity::ServerInternalError);
    return {};
  }
  // Static because the test has no hold of the logic object that serves a request. The value
  // therefore outlives the request, and the test has to clear it before the next one.
  static inline std::string seen;
};

// Passed to RunningServer where the route tests pass RegisterHandlers. Most shapes wrap the same
// Echo, so differences between their answers come from the shape and not from the logic.
velk::Status AddShapes(hs::Server& server, const velk::svc::ServiceContext& svc) {
  using namespace velk::handler;
  Group g("/t", svc);
  g.Post("/envelope", Envelope(&EchoLogic::Echo));
  g.Post("/plain", EnvelopePlain(&EchoLogic::Echo));
  // The name given here is the one that opens the log line of a failed bind: "EchoHandler parse
  // request failed".
  g.Post("/logged", EnvelopeLogged("EchoHandler", &EchoLogic::Echo));
  g.Get("/noreq", EnvelopeNoReq(&EchoLogic::EchoNoReq));
  g.Post("/mixed", Mixed(&EchoLogic::Echo));
  g.Post("/bare", Bare(&EchoLogic::Echo));
  g.Get("/barenoreq", BareNoReq(&EchoLogic::EchoNoReq));
  g.Post("/helper", HelperWriter(&EchoLogic::Echo));
  g.Get("/helpernoreq", HelperWriterNoReq(&EchoLogic::EchoNoReq));
  g.Get("/verify", Verify(&VerifyLogic::Verify));
  return server.AddRoutes(g.Routes(), g.Prefix());
}

// log_ is declared first, so it captures before the server starts and is destroyed after the
// server has gone. client_ comes last because it needs the server's port.
class Shapes : public ::testing::Test {
 protected:
  Shapes() : server_(AddShapes), client_(server_.Port()) {}
  HttpReply Post(const std::string& shape, const std::string& body, std::map<std::string, std::string> h = {}) {
    return client_.Post("/t/" + shape, body, std::move(h));
  }
  CapturedLog log_;
  RunningServer server_;
  HttpClient client_;
};

// How a shape reports a failed bind: kEnvelope is status 200 with a code inside the JSON,
// kPlainText is status 400 with the message as the body.
enum class Form { kEnvelope, kPlainText };

TEST_F(Shapes, BindFailureAnswers) {
  struct Case {
    std::string shape;
    Form form;
    int64_t code;          // envelope forms
    // The log holds JSON text, in which quotes inside a message are escaped. That is why these raw
    // strings contain backslashes.
    std::string log_line;  // expected in the log, when not empty
  } cases[] = {
      {"envelope", Form::kEnvelope, 300016, ""},
      {"plain", Form::kEnvelope, 300016, ""},
      {"logged", Form::kEnvelope, 300016, R"(EchoHandler parse request failed, err:field \"mode\" is not set)"},
      {"mixed", Form::kPlainText, 0, ""},
      {"bare", Form::kPlainText, 0, ""},
      {"helper", Form::kEnvelope, 300002, R"(parse req failed, err:field \"mode\" is not set)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    // All cases share one log. Without clearing it, a line left by an earlier shape could satisfy
    // or break the checks of this one.
    log_.Clear();
    // Lacks the required mode but carries a secret, so one request tests the refusal and also that
    // the value stays out of the log.
    HttpReply r = Post(c.shape, R"({"secret":"hunter2"})");
    if (c.form == Form::kEnvelope) {
      EXPECT_EQ(r.status, 200);
      auto o = JsonObject(r);
      EXPECT_EQ(o["code"], c.code);
      EXPECT_FALSE(o.contains("data"));
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
      EXPECT_EQ(r.body, "field \"mode\" is not set\n");
    }
    if (!c.log_line.empty()) {
      EXPECT_NE(log_.All().find(c.log_line), std::string::npos) << log_.All();
    }
    EXPECT_EQ(log_.All().find("do Echo"), std::string::npos) << "the logic must not run";
    EXPECT_EQ(log_.All().find("hunter2"), std::string::npos);
  }
}

TEST_F(Shapes, OutcomesOfTheLogic) {
  // Code and text are taken from the entity, so the table follows if either is changed there.
  const std::string code = std::to_string(entity::TerminalNotExist.Code());
  const std::string text = entity::TerminalNotExist.Text();
  // The error with a record beside it is where the shapes part: envelope and helper send both,
  // bare drops the record. The language parts them too, since the bare record says "unset"
  // although every request here asks for "en".
  struct Case {
    std::string shape, mode;
    int status;
    std::string body;  // exact, or the envelope without friendly_message
  } cases[] = {
      {"envelope", "ok", 200, R"({"code":0,"message":"success","data":{"mode":"ok","lang":"en"}})"},
      {"envelope", "none", 200, R"({"code":0,"message":"success"})"},
      {"envelope", "fail", 200, R"({"code":)" + code + R"(,"message":")" + text + R"("})"},
      {"envelope", "fail-with-data", 200,
       R"({"code":)" + code + R"(,"message":")" + text + R"(","data":{"mode":"fail-with-data","lang":"en"}})"},
      {"mixed", "fail", 200, R"({"code":)" + code + R"(,"message":")" + text + R"("})"},
      {"helper", "fail-with-data", 200,
       R"({"code":)" + code + R"(,"message":")" + text + R"(","data":{"mode":"fail-with-data","lang":"en"}})"},
      {"helper", "none", 200, R"({"code":0,"message":"success"})"},
      {"bare", "ok", 200, R"({"mode":"ok","lang":"unset"})"},
      {"bare", "none", 200, "null"},
      {"bare", "fail", 400, text + "\n"},            // the code's text, not the chain
      {"bare", "fail-with-data", 400, text + "\n"},  // the record beside the error is dropped
      {"bare", "status", 404, "rpc error: code = NotFound desc = gone\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape + " " + c.mode);
    HttpReply r = Post(c.shape, R"({"mode":")" + c.mode + R"("})", {{"Accept-Language", "en"}});
    EXPECT_EQ(r.status, c.status);
    // Envelopes are compared without friendly_message, which is only checked for presence. Records
    // from the bare shape are JSON as well but have no such key, so they are compared as they
    // came, like null and plain text.
    if (r.headers["content-type"].starts_with("application/json") && r.body != "null" && c.shape != "bare") {
      auto o = JsonObject(r);
      EXPECT_TRUE(o.contains("friendly_message"));
      // erase() moves the last member into the gap. Here that still leaves code, message and data
      // in this order, so the serialized text can be compared.
      o.erase("friendly_message");
      EXPECT_EQ(boost::json::serialize(o), c.body);
    } else {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST_F(Shapes, PlainTextErrorHidesTheChainAndLogsIt) {
  HttpReply r = Post("bare", R"({"mode":"fail"})");
  EXPECT_EQ(r.body.find("load terminal"), std::string::npos);
  // Searched as one string, so context and code text have to stand together in the log, joined by
  // ": ".
  EXPECT_NE(log_.All().find("load terminal: " + entity::TerminalNotExist.Text()), std::string::npos) << log_.All();
}

TEST_F(Shapes, LanguageReachesTheLogicWhereTheShapeSaysSo) {
  // The shapes that pass no language on are plain, bare and barenoreq; for them the logic falls
  // back to "unset".
  struct Case {
    std::string method, shape, lang;
  } cases[] = {
      {"POST", "envelope", "zh-TW"}, {"POST", "plain", "unset"},  {"POST", "logged", "zh-TW"},
      {"GET", "noreq", "zh-TW"},     {"POST", "mixed", "zh-TW"},  {"POST", "bare", "unset"},
      {"GET", "barenoreq", "unset"}, {"POST", "helper", "zh-TW"}, {"GET", "helpernoreq", "zh-TW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    // The query carries a mode as well, and the checks have to hold with it there. A GET is sent
    // with an empty body.
    HttpReply r = client_.Do(c.method, "/t/" + c.shape + "?mode=ignored", c.method == "POST" ? R"({"mode":"ok"})" : "",
                             {{"Content-Type", "application/json"}, {"Accept-Language", "zh-TW"}});
    EXPECT_EQ(r.status, 200);
    auto o = JsonObject(r);
    // Enveloped answers keep the record under "data", bare ones are the record itself. The
    // reference points into o in both cases, so o has to outlive it.
    const auto& data = o.contains("data") ? o["data"].as_object() : o;
    EXPECT_EQ(data.at("lang"), c.lang.c_str());
    // The envelope is localized whether or not the logic saw the language.
    if (o.contains("friendly_message")) {
      EXPECT_EQ(o["friendly_message"], "成功");
    }
  }
}

// MethodLogger attaches the method name and the request to the line that Echo writes. The masked
// key stays visible, and six asterisks replace the seven characters of "hunter2", so the mask does
// not show the length.
TEST_F(Shapes, RequestLoggerCarriesMethodAndRedactedRequest) {
  Post("envelope", R"({"mode":"ok","secret":"hunter2"})");
  std::string lines = log_.All();
  EXPECT_NE(lines.find(R"("method":"Echo")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("req":{"mode":"ok","secret":"******"})"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("hunter2"), std::string::npos);
}

TEST_F(Shapes, CrashingLogicAnswers500AndServingGoesOn) {
  // The exception's text must not be sent, hence the empty body. The second request goes through
  // the same client and server to show that both can still be used.
  HttpReply r = Post("envelope", R"({"mode":"throw"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(JsonObject(Post("envelope", R"({"mode":"none"})"))["code"], 0);
}

TEST_F(Shapes, VerifyAnswersBareStatuses) {
  using H = std::map<std::string, std::string>;
  // A request that passes, the base of every case. The method is given in lower case to show that
  // it reaches the logic as it was sent.
  const H full = {{"X-Brel-App-Id", "app"},
                  {"X-Brel-App-SecretKey", "s3"},
                  {"X-Original-URI", "/api/v2/x?a=1"},
                  {"X-Original-Method", "post"}};
  // Copies the complete headers and overwrites the named ones, so that a case states only its
  // difference. An empty value sends the header as empty; it does not take it out of the map.
  auto with = [&](H changes) {
    H h = full;
    for (auto& [k, v] : changes) h[k] = v;
    return h;
  };
  // Some cases fix an order. With both the secret and the URI empty the secret is reported, so it
  // is checked first. An empty X-Original-URI falls back to X-Forwarded-Uri, but
  // X-Forwarded-Method loses to an X-Original-Method that is set: "/fwd|post" and not "/fwd|GET".
  struct Case {
    H headers;
    int status;
    std::string body;
    std::string seen;  // what the logic got, when it ran
  } cases[] = {
      {full, 200, "", "/api/v2/x?a=1|post|app|s3|unset"},
      {with({{"X-Brel-App-Id", ""}}), 401, "X-Brel-App-Id is empty\n", ""},
      {with({{"X-Brel-App-SecretKey", ""}, {"X-Original-URI", ""}}), 401, "X-Brel-App-SecretKey is empty\n", ""},
      {with({{"X-Original-URI", ""}}), 401, "X-Original-URI/X-Forwarded-Uri is empty\n", ""},
      {with({{"X-Original-URI", ""}, {"X-Forwarded-Uri", "/fwd"}, {"X-Forwarded-Method", "GET"}}), 200, "",
       "/fwd|post|app|s3|unset"},
      {with({{"X-Original-Method", ""}}), 401, "X-Original-Method/X-Forwarded-Method is empty\n", ""},
      {with({{"X-Brel-App-Id", "refused"}}), 403, entity::ApplicationApiInterfaceAuthenticationFailed.Text() + "\n",
       ""},
      {with({{"X-Brel-App-Id", "down"}}), 401, entity::ServerInternalError.Text() + "\n", ""},
  };
  for (const auto& c : cases) {
    // Static state left by the previous case could otherwise pass for this one's.
    VerifyLogic::seen.clear();
    H h = c.headers;
    // Sent with every case although the accepted ones expect "unset" at the end: this shape passes
    // no language to the logic.
    h["Accept-Language"] = "zh-CN";
    HttpReply r = client_.Do("GET", "/t/verify", "", h);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.body);
    // seen is compared only for accepted requests. Those have no body and hence no content type,
    // while each refusal is plain text.
    if (c.status == 200) {
      EXPECT_EQ(r.headers.count("content-type"), 0u);
      EXPECT_EQ(VerifyLogic::seen, c.seen);
    } else {
      EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
    }
  }
  // The log is not cleared between the cases, so this covers all of them, refused and accepted.
  EXPECT_EQ(log_.All().find("s3"), std::string::npos);
}

// The table has all 17 codes of gRPC. Several share a status: UNKNOWN, INTERNAL and DATA_LOSS are
// 500, ALREADY_EXISTS and ABORTED are 409, so the code cannot be told from the status.
TEST(PlainTextWriter, GrpcStatusTable) {
  using velk::application::HttpStatusFromGrpc;
  using C = grpc::StatusCode;
  std::pair<C, int> table[] = {
      {C::OK, 200},
      {C::CANCELLED, 408},
      {C::UNKNOWN, 500},
      {C::INVALID_ARGUMENT, 400},
      {C::DEADLINE_EXCEEDED, 504},
      {C::NOT_FOUND, 404},
      {C::ALREADY_EXISTS, 409},
      {C::PERMISSION_DENIED, 403},
      {C::RESOURCE_EXHAUSTED, 429},
      {C::FAILED_PRECONDITION, 400},
      {C::ABORTED, 409},
      {C::OUT_OF_RANGE, 400},
      {C::UNIMPLEMENTED, 501},
      {C::INTERNAL, 500},
      {C::UNAVAILABLE, 503},
      {C::DATA_LOSS, 500},
      {C::UNAUTHENTICATED, 401},
  };
  for (auto [code, status] : table) EXPECT_EQ(HttpStatusFromGrpc(code), status) << static_cast<int>(code);
}

TEST(PlainTextWriter, StatusChosenByTheHandlerStands) {
  velk::testing::InitLanguages();
  hs::Response w;
  // Set before the error is written. UNAVAILABLE alone would give 503, but a status already chosen
  // must stand, and only the text of the error is added.
  w.WriteHeader(401);
  velk::application::WritePlainError(
      velk::Context(), w, velk::Error::Of(velk::framework::rpc::StatusError(grpc::StatusCode::UNAVAILABLE, "down")));
  EXPECT_EQ(w.status, 401);
  EXPECT_EQ(w.body, "rpc error: code = Unavailable desc = down\n");
}

}  // namespace
