/*
 * Builds the user manager client from its RPC list, either on a connection handed in or on one
 * opened from settings.
 */
#include "pkg/dependent_service/quill_user_manager/client.h"

#include <utility>

#include "pkg/dependent_service/client_stub/client_stub.h"

namespace velk::dependent_service::quill_user_manager {

namespace rpc = framework::rpc;

namespace {

// The service string becomes the middle of each call path, as in
// /zel.svc.quill_user.QuillUserManager/Auth, so it must match the protobuf service's full name.
VELK_DEFINE_CLIENT_STUB(QuillUserManagerStub, QuillUserManagerClient, "zel.svc.quill_user.QuillUserManager",
                        VELK_QUILL_USER_MANAGER_RPCS)

}  // namespace

std::shared_ptr<QuillUserManagerClient> NewQuillUserManagerClient(rpc::ConnPtr conn) {
  return std::make_shared<QuillUserManagerStub>(std::move(conn));
}

Result<std::shared_ptr<QuillUserManagerClient>> NewQuillUserManagerClient(const rpc::Config& settings) {
  return rpc::NewClient<std::shared_ptr<QuillUserManagerClient>>(
      [](rpc::ConnPtr conn) { return NewQuillUserManagerClient(std::move(conn)); }, {}, settings);
}

}  // namespace velk::dependent_service::quill_user_manager
