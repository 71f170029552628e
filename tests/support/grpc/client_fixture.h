#pragma once
// What a backend-client test adds to the fake backend: connection settings that reach it, a
// fixture serving one generated service with a client made by that backend's factory, and the
// RPC lists of the clients as data to compare with the service descriptors and with the calls
// the backend received.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/rpc/config.h"
#include "tests/support/grpc/fake_backend.h"

namespace velk::test_support {

// Plaintext settings for a client of the fake backend at `target`, without call logging.
inline framework::rpc::Config ClientSettings(const std::string& name, const std::string& target) {
  framework::rpc::Config c;
  c.Name = name;
  c.Target = target;
  c.Insecure = true;
  c.LogEnabled = false;
  return c;
}

// A fake backend serving `Service` (the generated service class) and a `Client` made by the
// backend's factory (settings in, Result<std::shared_ptr<Client>> out) on a connection to it.
template <class Service, class Client>
class BackendFixture {
 public:
  template <class Factory>
  explicit BackendFixture(Factory factory) {
    backend_.Serve<Service>();
    EXPECT_TRUE(backend_.Start().has_value());
    auto client = factory(ClientSettings("test", backend_.Target()));
    EXPECT_TRUE(client.has_value());
    if (client) client_ = *client;
  }

  FakeBackend& Backend() { return backend_; }
  const Client& Get() const { return *client_; }
  static std::string Path(const std::string& rpc) {
    return std::string("/") + Service::service_full_name() + "/" + rpc;
  }

 private:
  FakeBackend backend_;
  std::shared_ptr<Client> client_;
};

struct RpcEntry {
  std::string name, request, reply;
  bool operator==(const RpcEntry&) const = default;
};

// The service's RPCs as its descriptor declares them, in declaration order.
inline std::vector<RpcEntry> DeclaredRpcs(const std::string& service) {
  std::vector<RpcEntry> out;
  const auto* s = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(service);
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
inline std::vector<std::string> CalledMethods(const FakeBackend& backend) {
  std::vector<std::string> out;
  for (const auto& c : backend.Calls()) out.push_back(c.method);
  return out;
}

}  // namespace velk::test_support

// Expands one X(Rpc, Request, Reply) of a client's RPC list into an RpcEntry.
#define VELK_RPC_ENTRY(rpc, Request, Reply) \
  ::velk::test_support::RpcEntry{#rpc, Request::descriptor()->full_name(), Reply::descriptor()->full_name()},

// For a client's RPC list X(Rpc, Request, Reply): calls the operation on a BackendFixture named
// `fixture`, answered with an empty reply, and expects it to succeed.
#define VELK_CLIENT_CALL(rpc_name, RequestT, ReplyT)                                                   \
  fixture.Backend().SetAnswer(fixture.Path(#rpc_name), ::velk::test_support::Answer::Reply(ReplyT())); \
  EXPECT_TRUE(fixture.Get().rpc_name(::velk::Context(), RequestT()).has_value()) << #rpc_name;
