/*
 * Lists the data sources known to the user service and converts them for the API. The method uses
 * nothing from the request, and an empty list from the service is a success with no entries.
 */
#include "cmd/velkserver/internal/logic/v2/user/list_data_source_logic.h"

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {

Answer<types::ListDataSourceResponse> ListDataSourceLogic::ListDataSource(const types::ListDataSourceRequest&) {
  auto log = MethodLogger("ListDataSource");
  auto* users = TerminalUserService(svcCtx);
  if (users == nullptr) return Fail(entity::ServerInternalError);
  log.Debug("invoke TerminalUserService.ListDataSource");
  auto sources = users->ListDataSource(ctx);
  if (!sources) {
    log.Error("invoke TerminalUserService.ListDataSource failed, err:" + sources.error().Text());
    return Fail(sources.error());
  }
  log.Debug("invoke TerminalUserService.ListDataSource success");
  types::ListDataSourceResponse resp;
  // A source for which the converter yields nothing is left out without an error, so three sources
  // with one such entry give two in the response.
  for (const auto& s : *sources)
    if (auto api = apiconvert::EntityDataSource2Api(&s)) resp.datasources.push_back(std::move(*api));
  return resp;
}

}  // namespace velk::logic::user
