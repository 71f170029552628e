#pragma once
// What the user-side route tests share: the server over a full context with every backend at the
// fake, and readers of the two answer styles.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "api/torv/common/errors.pb.h"
#include "tests/support/server/server_fixture.h"

namespace user_routes_test {

using velk::test_support::Answer;

inline const std::map<std::string, std::string> kJson{{"Content-Type", "application/json"}};

// The "data" member of an envelope as written, or "<none>".
inline std::string Data(const std::string& body) {
  const auto at = body.find(",\"data\":");
  if (at == std::string::npos) return "<none>";
  return body.substr(at + 8, body.size() - at - 9);
}

// The envelope's code, or -1 when the body is no envelope.
inline int64_t Code(const std::string& body) {
  if (body.rfind("{\"code\":", 0) != 0) return -1;
  return std::stoll(body.substr(8));
}

inline Answer Refused(int main_code, int sub_code) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(main_code));
  m.set_sub_code(sub_code);
  m.set_message("backend says no");
  return Answer::Fail(grpc::StatusCode::UNKNOWN, "refused", {&m});
}

class UserRoutes : public ::testing::Test {
 protected:
  static velk::testing::ServerOptions Options(velk::testing::FakeBackends& backends) {
    velk::testing::ServerOptions o;
    o.backends = &backends;
    return o;
  }
  void SetUp() override { ASSERT_TRUE(server_.ok()) << server_.error(); }

  template <class Request>
  Request Sent(const std::string& method) {
    auto calls = backends_->Calls(method);
    EXPECT_EQ(calls.size(), 1u) << method;
    return calls.empty() ? Request() : calls.back().Request<Request>();
  }
  velk::testing::HttpReply Do(const std::string& method, const std::string& path, const std::string& body) {
    return server_.Do(method, path, body, kJson);
  }

  velk::testing::FakeBackends backends_;
  velk::testing::TestServer server_{Options(backends_)};
};

}  // namespace user_routes_test
