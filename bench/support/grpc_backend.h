#pragma once
// The in-process backends of the gRPC benches.
#include <grpcpp/server.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace velk::bench {

struct Backend {
  std::unique_ptr<grpc::Server> server;
  std::string target;  // "127.0.0.1:<port>"
};

// Serves the services on a free loopback port; dies when the server does not start.
Backend StartBackend(std::initializer_list<grpc::Service*> services);

}  // namespace velk::bench
