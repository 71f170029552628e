/*
 * Answers an attribute list query by turning the request's five flags into a service option,
 * running the query and converting the result for the API. The terminal service is looked up
 * first, so a failed lookup ends the request before any query is made. Errors from either step go
 * back to the caller unchanged.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/basic/query_terminal_attribute_list_logic.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/basic_services.h"

namespace velk::logic::terminal::basic {

Answer<types::QueryTerminalAttributeListResponse> QueryTerminalAttributeListLogic::QueryTerminalAttributeList(
    const types::QueryTerminalAttributeListRequest& req) {
  auto log = MethodLogger("QueryTerminalAttributeList", req);
  // Each flag is copied as it came; a request with none set still reaches the service.
  entity::QueryTerminalAttributeListOption option{.NeedCpuFramework = req.need_cpuframework,
                                                  .NeedOSVersion = req.need_osversion,
                                                  .NeedKernel = req.need_kernel,
                                                  .NeedEnvironment = req.need_environment,
                                                  .NeedClientVersion = req.need_clientversion};
  log.Debug("invoke TerminalManagementService.QueryTerminalAttributeList");
  auto service = TerminalService(svcCtx);
  if (!service) return Fail(service.error());
  auto list = (*service)->QueryTerminalAttributeList(ctx, option);
  if (!list) {
    log.Error("invoke TerminalManagementService.QueryTerminalAttributeList failed, err:" + list.error().Text());
    return Fail(list.error());
  }
  // The converter takes a pointer, and list holds a value here because the error branch has
  // already returned.
  return Answer<types::QueryTerminalAttributeListResponse>(apiconvert::EntityTerminalAttribute2Api(&*list),
                                                           velk::Error());
}

}  // namespace velk::logic::terminal::basic
