/*
 * Sends the redirects of a batch of users to the identity server in a single request and turns a
 * failed call into one of the service's own errors. Setting and clearing build the same message
 * type; they differ only in whether policies are added to it. Both then go through one private
 * helper, the only code here that calls the client. Nothing is kept between calls except the
 * client and the error parser.
 */
#include "pkg/service/redirect/user_redirect_management_service.h"

#include <google/protobuf/empty.pb.h>

#include <utility>

#include "api/torv/svc/quill_server/quill_server.pb.h"
#include "framework/logger/logger.h"
#include "framework/record/log.h"
#include "pkg/convert/user.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/convert_error/convert_error.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;

class UserRedirectManagementServiceImpl final : public UserRedirectManagementService {
 public:
  explicit UserRedirectManagementServiceImpl(
      std::shared_ptr<dependent_service::authorization::QuillServerClient> client)
      : client_(std::move(client)) {}

  Status BatchUpdateUserRedirect(const Context& ctx, const std::vector<std::string>& user_ids,
                                 const std::vector<entity::UserRedirect>& redirects) override {
    auto log = lg::Default().With({lg::String("method", "BatchUpdateUserRedirect")});
    log.Log(ctx, lg::Level::Debug, "do BatchUpdateUserRedirect, dto:" + framework::record::ToLogJson(redirects));
    zel::svc::quill::server::BatchSetUserRedirectPolicyRequest req;
    for (const auto& id : user_ids) req.add_user_ids(id);
    // A redirect for which the converter yields nothing is left out, and the others are still sent
    // in their order. An empty list leaves only the user ids in the request, the same message that
    // BatchDeleteUserRedirect builds.
    for (const auto& r : redirects) {
      if (auto p = convert::EntityUserRedirect2Proto(&r)) *req.add_redirect_policies() = std::move(*p);
    }
    if (auto st = Send(ctx, log, req); !st) return st;
    log.Log(ctx, lg::Level::Debug, "invoke quillServerClient.BatchSetUserRedirectPolicy success");
    return {};
  }

  Status BatchDeleteUserRedirect(const Context& ctx, const std::vector<std::string>& user_ids) override {
    auto log = lg::Default().With({lg::String("method", "BatchDeleteUserRedirect")});
    log.Log(ctx, lg::Level::Debug, "do BatchDeleteUserRedirect, len(userIds):" + std::to_string(user_ids.size()));
    zel::svc::quill::server::BatchSetUserRedirectPolicyRequest req;
    for (const auto& id : user_ids) req.add_user_ids(id);
    if (auto st = Send(ctx, log, req); !st) return st;
    log.Log(ctx, lg::Level::Debug, "invoke quillServerClient.BatchDeleteUserRedirect success");
    return {};
  }

 private:
  // A null client is answered with ServerInternalError before anything is sent. An error from the
  // call goes through the parser, so callers get its result and not the raw error; on success the
  // reply's content is not looked at.
  Status Send(const Context& ctx, const lg::Logger& log,
              const zel::svc::quill::server::BatchSetUserRedirectPolicyRequest& req) const {
    if (!client_) return Fail(entity::ServerInternalError);
    auto r = client_->BatchSetUserRedirectPolicy(ctx, req);
    if (!r) return Fail(ParseQuillServerProtoErr(ctx, parser_, r.error(), log));
    return {};
  }

  std::shared_ptr<dependent_service::authorization::QuillServerClient> client_;
  QuillServerErrorParser parser_;
};

}  // namespace

// A null client is accepted here and shows up only when a method is called.
std::shared_ptr<UserRedirectManagementService> NewUserRedirectManagementService(
    std::shared_ptr<dependent_service::authorization::QuillServerClient> quill_server_client) {
  return std::make_shared<UserRedirectManagementServiceImpl>(std::move(quill_server_client));
}

}  // namespace velk::service
