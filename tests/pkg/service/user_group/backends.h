#pragma once
// The three user-side clients over the fake backends, as the server builds them.
#include <gtest/gtest.h>

#include <string>

#include "framework/errcode/error_code.h"
#include "framework/rpc/config.h"
#include "pkg/dependent_service/user/clients.h"
#include "pkg/languages/languages.h"
#include "tests/support/server/server_fixture.h"

namespace user_side_test {

inline velk::framework::rpc::Config Settings(const std::string& name, const std::string& target) {
  velk::framework::rpc::Config c;
  c.Name = name;
  c.Target = target;
  c.Insecure = true;
  c.Retry.Retries = 1;
  c.LogEnabled = false;
  return c;
}

// The program code a client would see for an error: 300000 when the error carries none.
inline int64_t ClientCode(const velk::Error& e) {
  return velk::AsOrDefault(e, velk::framework::errcode::ErrorCode(300000)).Code();
}

class UserBackends : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(velk::languages::InitI18nAndCodes()); }

  template <class Request>
  Request Sent(const std::string& method) {
    auto calls = backends_->Calls(method);
    EXPECT_EQ(calls.size(), 1u) << method;
    return calls.empty() ? Request() : calls.back().Request<Request>();
  }

  velk::testing::FakeBackends backends_;
};

}  // namespace user_side_test
