#pragma once
// The one implementation pattern of every backend client stub: one unary call per operation on
// the path "/<service>/<Rpc>", the reply or the call's error, never both. Expanded from the RPC
// lists, so an RPC is named once. Include it from a client's source file only.
//
// A stub made without a connection answers every operation with ServerInternalError instead of
// reaching for a connection that is not there.
#include <grpcpp/impl/codegen/proto_utils.h>  // the protobuf traits of gRPC's blocking call

#include <string>
#include <utility>

#include "framework/context/context.h"
#include "framework/errcode/error_code.h"
#include "framework/errors/error.h"
#include "framework/rpc/call.h"
#include "framework/rpc/conn.h"
#include "pkg/dependent_service/client_stub/client_rpc.h"

namespace velk::dependent_service {

template <class Reply, class Request>
Result<Reply> InvokeStub(const framework::rpc::ConnPtr& conn, const Context& ctx, const std::string& path,
                         const Request& request) {
  if (conn == nullptr) {
    return Fail(Error::Wrap("invoke " + path + " without a client connection",
                            framework::errcode::ServerInternalError.Err()));
  }
  return framework::rpc::Call<Reply>(ctx, *conn, path, request);
}

}  // namespace velk::dependent_service

// Defines one operation of a stub; the path is built once per operation.
#define VELK_DEFINE_CLIENT_RPC(rpc, Request, Reply)                                  \
  Result<Reply> rpc(const Context& ctx, const Request& request) const override {     \
    static const std::string kPath = std::string("/") + kService + "/" + #rpc;       \
    return ::velk::dependent_service::InvokeStub<Reply>(conn_, ctx, kPath, request); \
  }

// A stub class `Impl` of `Interface` for the service `service` ("package.Service") whose RPCs
// the list macro `RPCS` gives.
#define VELK_DEFINE_CLIENT_STUB(Impl, Interface, service, RPCS)                     \
  class Impl final : public Interface {                                             \
   public:                                                                          \
    explicit Impl(::velk::framework::rpc::ConnPtr conn) : conn_(std::move(conn)) {} \
    RPCS(VELK_DEFINE_CLIENT_RPC)                                                    \
                                                                                    \
   private:                                                                         \
    static constexpr const char* kService = service;                                \
    ::velk::framework::rpc::ConnPtr conn_;                                          \
  };
