#pragma once
// Shared pieces of the backend-client tests: the RPC lists as data, and connection settings for
// a fake backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/rpc/config.h"
#include "tests/support/grpc/fake_backend.h"
#include "tests/torv/user/contract_test_util.h"

namespace velk::contract_test {

struct RpcEntry {
  std::string name, request, reply;
  bool operator==(const RpcEntry&) const = default;
};

// Expands one X(Rpc, Request, Reply) of an RPC list into an RpcEntry.
#define VELK_RPC_ENTRY(rpc, Request, Reply) \
  ::velk::contract_test::RpcEntry{#rpc, Request::descriptor()->full_name(), Reply::descriptor()->full_name()},

// The service's RPCs as its descriptor declares them.
inline std::vector<RpcEntry> DeclaredRpcs(const std::string& service) {
  std::vector<RpcEntry> out;
  const auto* s = Pool().FindServiceByName(service);
  if (s == nullptr) return out;
  for (int i = 0; i < s->method_count(); ++i) {
    const auto* m = s->method(i);
    out.push_back({m->name(), m->input_type()->full_name(), m->output_type()->full_name()});
  }
  return out;
}

// "/package.Service/Rpc" for each RPC of a list.
inline std::vector<std::string> Paths(const std::string& service, const std::vector<RpcEntry>& rpcs) {
  std::vector<std::string> out;
  for (const auto& r : rpcs) out.push_back("/" + service + "/" + r.name);
  return out;
}

// The method paths the backend received, in order.
inline std::vector<std::string> CalledMethods(const test_support::FakeBackend& backend) {
  std::vector<std::string> out;
  for (const auto& c : backend.Calls()) out.push_back(c.method);
  return out;
}

inline framework::rpc::Config Settings(const std::string& name, const std::string& target) {
  framework::rpc::Config c;
  c.Name = name;
  c.Target = target;
  c.Insecure = true;
  c.LogEnabled = false;
  return c;
}

}  // namespace velk::contract_test
