#include "cmd/velkserver/internal/logic/v2/user/batch_update_user_redirect_logic.h"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/password_support.h"
#include "cmd/velkserver/internal/svc/redirect_services.h"
#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/redirect/user_redirect_management_service.h"

namespace velk::logic::user {
namespace {

// Users are sent to the target: an absolute http(s) address with a host, or a path on the same
// site ("/portal/x"); never a script or data scheme, nor "//host", which leaves the site. The
// parser refuses blanks, controls and backslashes, which a browser would read as "//host" again.
bool SafeTarget(const std::string& target) {
  if (target.starts_with('/')) {
    if (target.starts_with("//")) return false;
    auto r = boost::urls::parse_relative_ref(target);
    return r && !r->has_authority();
  }
  auto u = boost::urls::parse_absolute_uri(target);
  if (!u) return false;
  const auto scheme = u->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return false;
  return u->has_authority() && !u->encoded_host().empty();
}

}  // namespace

Answer<types::BatchUpdateUserRedirectResponse> BatchUpdateUserRedirectLogic::BatchUpdateUserRedirect(
    const types::BatchUpdateUserRedirectReqeust& req) {
  auto log = MethodLogger("BatchUpdateUserRedirect");
  if (auto ok = CheckBatchSize(svcCtx, log, req.user_ids.size()); !ok) return Fail(ok.error());
  log.Debug("invoke UserRedirectManagementService.BatchUpdateUserRedirect, len(userIds):" +
            std::to_string(req.user_ids.size()) + ", redirects:" + framework::record::ToLogJson(req.redirect));
  std::vector<entity::UserRedirect> redirects;
  redirects.reserve(req.redirect.size());
  for (const auto& r : req.redirect) {
    if (!SafeTarget(r.target_url)) {
      log.Error("target_url is neither an absolute http(s) url nor a path, target_url:" + r.target_url);
      return Fail(entity::BadRequestParameter);
    }
    if (auto e = apiconvert::ApiUserRedirect2Entity(&r)) redirects.push_back(std::move(*e));
  }
  auto* service = svcCtx.Redirects ? svcCtx.Redirects->UserRedirectManagementService.get() : nullptr;
  if (service == nullptr) return Fail(entity::ServerInternalError);
  if (auto st = service->BatchUpdateUserRedirect(ctx, req.user_ids, redirects); !st) {
    log.Error("invoke UserRedirectManagementService.BatchUpdateUserRedirect failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke UserRedirectManagementService.BatchUpdateUserRedirect success");
  return types::BatchUpdateUserRedirectResponse{};
}

}  // namespace velk::logic::user
