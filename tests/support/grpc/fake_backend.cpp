/*
 * Runs a gRPC server on the loopback address that answers the methods of generated services from
 * scripts and records what it receives. Bind gives each method a handler working on raw bytes, so
 * one implementation serves all message types. A request becomes a ReceivedCall, Handle records it
 * and runs the handler set for its path, and the Answer goes back as status and bytes. Services
 * and TLS credentials are read by Start and must be set before it, while scripts may change during
 * serving because they share a mutex with the record.
 */
#include "tests/support/grpc/fake_backend.h"

#include <google/protobuf/any.pb.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include <chrono>

#include "google/rpc/status.pb.h"

namespace velk::test_support {

namespace {

// Joins the slices of a buffer into one string. A buffer that cannot be dumped gives an empty
// string, the same as an empty message.
std::string Flatten(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

}  // namespace

std::optional<std::string> ReceivedCall::Metadata(const std::string& key) const {
  auto it = metadata.find(key);
  if (it == metadata.end()) return std::nullopt;
  return it->second;
}

Answer Answer::Reply(const google::protobuf::Message& reply) { return Answer{grpc::Status::OK, reply.SerializeAsString()}; }

// The details travel as a serialized google.rpc.Status in the binary details of the gRPC status,
// which repeats code and message. Without details those bytes stay empty. The message is copied
// into the inner status first, because the return statement moves it away.
Answer Answer::Fail(grpc::StatusCode code, std::string message,
                    const std::vector<const google::protobuf::Message*>& details) {
  google::rpc::Status st;
  st.set_code(static_cast<int>(code));
  st.set_message(message);
  for (const auto* d : details) st.add_details()->PackFrom(*d);
  return Answer{grpc::Status(code, std::move(message), details.empty() ? std::string() : st.SerializeAsString()), {}};
}

FakeBackend::FakeBackend() = default;

FakeBackend::~FakeBackend() { Stop(); }

void FakeBackend::UseTls(std::string cert_chain, std::string private_key) {
  grpc::SslServerCredentialsOptions o;
  // The pair wants the private key first, the reverse of this function's parameters.
  o.pem_key_cert_pairs.push_back({std::move(private_key), std::move(cert_chain)});
  credentials_ = grpc::SslServerCredentials(o);
}

void FakeBackend::Bind(const std::string& service_name,
                       const std::function<void(int, grpc::internal::MethodHandler*)>& mark) {
  const auto* desc = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(service_name);
  // An unknown service name marks no method and reports nothing.
  if (desc == nullptr) return;
  for (int i = 0; i < desc->method_count(); ++i) {
    const std::string path = "/" + service_name + "/" + desc->method(i)->name();
    // The handler is handed over to `mark`; nothing here deletes it. It captures this object,
    // which is why the destructor stops the server before the members go away.
    mark(i, new grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
                [this, path](grpc::CallbackServerContext* ctx, const grpc::ByteBuffer* request,
                             grpc::ByteBuffer* reply) {
                  auto* reactor = ctx->DefaultReactor();
                  // A call that ended before its request came (one its client gave up on) carries
                  // none: a generated service answers it so and runs nothing, unlike a request
                  // whose fields are all empty, which is sent as zero bytes.
                  if (!request->Valid()) {
                    reactor->Finish(grpc::Status(grpc::StatusCode::INTERNAL, "No payload"));
                    return reactor;
                  }
                  ReceivedCall call{path, {}, Flatten(*request), ctx->peer()};
                  for (const auto& [k, v] : ctx->client_metadata()) {
                    call.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
                  }
                  Answer a = Handle(std::move(call));
                  if (a.status.ok()) {
                    grpc::Slice s(a.reply);
                    *reply = grpc::ByteBuffer(&s, 1);
                  }
                  reactor->Finish(a.status);
                  return reactor;
                }));
  }
}

Answer FakeBackend::Handle(ReceivedCall call) {
  Handler h;
  {
    // The handler is copied under the lock and run after its release, so it can itself call
    // SetAnswer or Calls without deadlocking. The call is recorded before the lookup, so
    // unscripted calls are recorded too.
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    if (auto it = handlers_.find(call.method); it != handlers_.end()) h = it->second;
  }
  if (!h) return Answer{grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not scripted by the test"), {}};
  return h(call);
}

Status FakeBackend::Start(int port) {
  live_.clear();
  grpc::ServerBuilder builder;
  auto creds = credentials_ ? credentials_ : grpc::InsecureServerCredentials();
  // With port 0 the system picks a free port; the port actually bound is written to port_ when the
  // server starts.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), creds, &port_);
  for (const auto& make : services_) {
    // The builder keeps only a raw pointer, so live_ has to own the service for as long as the
    // server runs.
    live_.push_back(make());
    builder.RegisterService(live_.back().get());
  }
  server_ = builder.BuildAndStart();
  if (server_ == nullptr || port_ == 0) return Fail("fake backend cannot listen on port " + std::to_string(port));
  return {};
}

// Pending calls get one second before they are cancelled. The services are released only after the
// server has ended, since it still points to them. A second call does nothing, so the destructor
// can follow an explicit stop.
void FakeBackend::Stop() {
  if (server_ == nullptr) return;
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server_->Wait();
  server_.reset();
  live_.clear();
}

void FakeBackend::SetAnswer(const std::string& method, Answer answer) {
  SetHandler(method, [answer](const ReceivedCall&) { return answer; });
}

void FakeBackend::SetHandler(const std::string& method, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[method] = std::move(handler);
}

std::vector<ReceivedCall> FakeBackend::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<ReceivedCall> FakeBackend::Calls(const std::string& method) const {
  std::lock_guard lock(mu_);
  std::vector<ReceivedCall> out;
  for (const auto& c : calls_) {
    if (c.method == method) out.push_back(c);
  }
  return out;
}

// Forgets only the record; the scripted handlers stay in force.
void FakeBackend::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

}  // namespace velk::test_support
