#pragma once
// The client of the identity user manager (zel.svc.quill_user.QuillUserManager).
// Each operation is one unary call of "/zel.svc.quill_user.QuillUserManager/<Rpc>", named as its RPC;
// it returns the reply or the call's error unchanged, never both. Retries, metadata and logging
// belong to the connection. A client holds only its connection and may be shared by any number
// of threads.
#include <memory>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/rpc/config.h"
#include "framework/rpc/conn.h"
#include "pkg/dependent_service/client_stub/client_rpc.h"
#include "pkg/dependent_service/quill_user_manager/rpc_list.h"

namespace velk::dependent_service::quill_user_manager {

class QuillUserManagerClient {
 public:
  virtual ~QuillUserManagerClient() = default;
  VELK_QUILL_USER_MANAGER_RPCS(VELK_DECLARE_CLIENT_RPC)
};

// The client over a connection that the caller made and keeps. Given no connection, every
// operation fails with ServerInternalError.
std::shared_ptr<QuillUserManagerClient> NewQuillUserManagerClient(framework::rpc::ConnPtr conn);

// The service context's factory: a client on a connection of its own, opened from the
// "quilluser-grpc" settings; fails only as opening the connection does.
Result<std::shared_ptr<QuillUserManagerClient>> NewQuillUserManagerClient(const framework::rpc::Config& settings);

}  // namespace velk::dependent_service::quill_user_manager
