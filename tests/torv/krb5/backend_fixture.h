#pragma once
// What the contract and client tests of the Kerberos, organization, application and identity
// user manager backends add to the shared contract-test helpers: a fake backend serving one
// generated service with a client made by that backend's factory, and readers of a file's
// declaration order.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "tests/support/grpc/fake_backend.h"
#include "tests/torv/user/client_test_util.h"
#include "tests/torv/user/contract_test_util.h"

namespace velk::contract_test {

// `Service` is the generated service class; the factory is the backend's client factory.
template <class Service, class Client>
class BackendFixture {
 public:
  template <class Factory>
  explicit BackendFixture(Factory factory) {
    backend_.Serve<Service>();
    EXPECT_TRUE(backend_.Start().has_value());
    auto client = factory(Settings("test", backend_.Target()));
    EXPECT_TRUE(client.has_value());
    if (client) client_ = *client;
  }

  test_support::FakeBackend& Backend() { return backend_; }
  const Client& Get() const { return *client_; }
  static std::string Path(const std::string& rpc) {
    return std::string("/") + Service::service_full_name() + "/" + rpc;
  }

 private:
  test_support::FakeBackend backend_;
  std::shared_ptr<Client> client_;
};

// Top-level message names of a file, in declaration order.
inline std::vector<std::string> MessageNames(const pb::FileDescriptor* f) {
  std::vector<std::string> out;
  for (int i = 0; i < f->message_type_count(); ++i) out.push_back(f->message_type(i)->name());
  return out;
}

// The map-entry messages of a file as "Holder.Entry", in declaration order.
inline std::vector<std::string> MapEntries(const pb::FileDescriptor* f) {
  std::vector<std::string> out;
  for (int i = 0; i < f->message_type_count(); ++i) {
    const auto* m = f->message_type(i);
    for (int j = 0; j < m->nested_type_count(); ++j) {
      if (m->nested_type(j)->options().map_entry()) out.push_back(m->name() + "." + m->nested_type(j)->name());
    }
  }
  return out;
}

// The value names of an enumeration, whose numbers must run 0..n-1 without a gap.
inline std::vector<std::string> EnumValueNames(const pb::EnumDescriptor* e) {
  std::vector<std::string> out;
  for (int i = 0; i < e->value_count(); ++i) {
    EXPECT_EQ(e->value(i)->number(), i) << e->full_name();
    out.push_back(e->value(i)->name());
  }
  return out;
}

// Each RPC of a service as "Rpc(Request) Reply" with full type names, in order.
inline std::vector<std::string> Signatures(const std::string& service) {
  std::vector<std::string> out;
  for (const auto& r : DeclaredRpcs(service)) out.push_back(r.name + "(" + r.request + ") " + r.reply);
  return out;
}

}  // namespace velk::contract_test

// For a client's RPC list X(Rpc, Request, Reply): calls the operation on a BackendFixture named
// `fixture`, answered with an empty reply, and expects it to succeed.
#define VELK_CLIENT_CALL(rpc_name, RequestT, ReplyT)                                                   \
  fixture.Backend().SetAnswer(fixture.Path(#rpc_name), ::velk::test_support::Answer::Reply(ReplyT())); \
  EXPECT_TRUE(fixture.Get().rpc_name(::velk::Context(), RequestT()).has_value()) << #rpc_name;
