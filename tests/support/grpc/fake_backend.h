#pragma once
// A fake gRPC backend for tests: an in-process server on a loopback port that serves generated
// services. A test sets what each method answers (a reply, or a failed status with details) and
// reads back the calls it received: method paths, metadata and request bytes.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/impl/codegen/server_callback_handlers.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/errors/error.h"

namespace velk::test_support {

struct ReceivedCall {
  std::string method;                                // "/package.Service/Rpc"
  std::multimap<std::string, std::string> metadata;  // as received, keys in lower case
  std::string request;                               // the request's encoding
  std::string peer;                                  // the client's address, "ipv4:127.0.0.1:port"

  // The first value of a metadata key.
  std::optional<std::string> Metadata(const std::string& key) const;
  template <class T>
  T Request() const {
    T m;
    m.ParseFromString(request);
    return m;
  }
};

// What one call answers: a reply (status OK) or a failed status.
struct Answer {
  grpc::Status status;
  std::string reply;  // the reply's encoding when status is OK

  static Answer Reply(const google::protobuf::Message& reply);
  // A failed status whose details are the given messages, each packed into a google.protobuf.Any.
  static Answer Fail(grpc::StatusCode code, std::string message,
                     const std::vector<const google::protobuf::Message*>& details = {});
};

class FakeBackend {
 public:
  using Handler = std::function<Answer(const ReceivedCall&)>;

  FakeBackend();
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // Serves every RPC of a generated service (the class the code generator names after the
  // service, e.g. zel::svc::terminal::TerminalManagementService), through its generated base;
  // call before Start. A method the test has not scripted answers UNIMPLEMENTED, as the
  // generated base does.
  template <class GeneratedService>
  void Serve() {
    services_.push_back(
        [this]() -> std::unique_ptr<grpc::Service> { return std::make_unique<Fake<GeneratedService>>(this); });
  }

  // TLS instead of plaintext (PEM texts).
  void UseTls(std::string cert_chain, std::string private_key);

  // Listens on 127.0.0.1:port (0 picks a free port; a stopped backend may start on its old one).
  // gRPC builds no server without a service, so Serve at least one first.
  Status Start(int port = 0);
  void Stop();
  int Port() const { return port_; }
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

  // Every later call of `method` gets this answer, or the handler's.
  void SetAnswer(const std::string& method, Answer answer);
  void SetHandler(const std::string& method, Handler handler);

  std::vector<ReceivedCall> Calls() const;
  std::vector<ReceivedCall> Calls(const std::string& method) const;
  void ClearCalls();

 private:
  Answer Handle(ReceivedCall call);
  void Bind(const std::string& service_name,
            const std::function<void(int, grpc::internal::MethodHandler*)>& mark);

  template <class GeneratedService>
  class Fake : public GeneratedService::Service {
   public:
    explicit Fake(FakeBackend* backend) {
      backend->Bind(GeneratedService::service_full_name(),
                    [this](int index, grpc::internal::MethodHandler* h) { this->MarkMethodRawCallback(index, h); });
    }
  };

  std::vector<std::function<std::unique_ptr<grpc::Service>()>> services_;
  std::vector<std::unique_ptr<grpc::Service>> live_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::ServerCredentials> credentials_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<ReceivedCall> calls_;
};

}  // namespace velk::test_support
