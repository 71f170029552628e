#pragma once
// The unary call of a contract client: a reply or an error, never both.
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>

#include <google/protobuf/message.h>

#include <string>

#include "framework/rpc/contract.h"
#include "framework/rpc/conn.h"
#include "framework/rpc/status_error.h"

namespace velk::framework::rpc {

// Calls `method` ("/package.Service/Rpc") on the connection with the connection's metadata,
// retry and log policy. A request whose string fields are not valid UTF-8 is not sent: the call
// fails as gRPC reports a marshaling failure.
template <class Reply, class Request>
Result<Reply> Call(const Context& ctx, const Conn& conn, const std::string& method, const Request& request) {
  const bool sendable = CheckUtf8(request).has_value();
  Reply reply;
  Error err = conn.Invoke(ctx, method, [&](grpc::ClientContext& call) {
    if (!sendable) {
      return grpc::Status(grpc::StatusCode::INTERNAL,
                          "grpc: error while marshaling: string field contains invalid UTF-8");
    }
    reply.Clear();
    const grpc::internal::RpcMethod rpc(method.c_str(), grpc::internal::RpcMethod::NORMAL_RPC);
    return grpc::internal::BlockingUnaryCall<google::protobuf::MessageLite, google::protobuf::MessageLite>(
        conn.Channel().get(), rpc, &call, request, &reply);
  });
  if (err) return Fail(std::move(err));
  return reply;
}

// An absent request is sent as an empty message.
template <class Reply, class Request>
Result<Reply> Call(const Context& ctx, const Conn& conn, const std::string& method, const Request* request) {
  return Call<Reply>(ctx, conn, method, request != nullptr ? *request : Request::default_instance());
}

}  // namespace velk::framework::rpc
