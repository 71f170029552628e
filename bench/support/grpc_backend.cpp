/*
 * Starts a gRPC server inside the bench process on a port the system picks; the services stay the
 * caller's and must outlive it.
 */
#include "bench/support/grpc_backend.h"

#include <fmt/format.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "bench/support/bench_support.h"

namespace velk::bench {

Backend StartBackend(std::initializer_list<grpc::Service*> services) {
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  for (auto* s : services) builder.RegisterService(s);
  Backend b;
  b.server = builder.BuildAndStart();
  // BuildAndStart fills port; it stays 0 when the bind failed.
  if (!b.server || port == 0) Die("backend did not start");
  b.target = fmt::format("127.0.0.1:{}", port);
  return b;
}

}  // namespace velk::bench
