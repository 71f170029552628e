/*
 * Lists one page of terminals found by a single fuzzy keyword, each joined with its details. The
 * keyword goes to the management service as it came, and the matching itself is done there.
 * QueryTerminalInfos then completes the terminals, and an error from either step fails the
 * request.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_info_by_multi_in_one_condition_logic.h"

#include <string>
#include <utility>

#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/basic_services.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_infos.h"

namespace velk::logic::terminal::basic {

Answer<types::ListTerminalInfoByMultiInOneConditionResponse>
ListTerminalInfoByMultiInOneConditionLogic::ListTerminalInfoByMultiInOneCondition(
    const types::ListTerminalInfoByMultiInOneConditionRequest& req) {
  auto log = MethodLogger("ListTerminalInfoByMultiInOneCondition");
  auto terminals = TerminalService(svcCtx);
  if (!terminals) return Fail(terminals.error());

  // When the conversion yields no paging, a default-built Paging is used, so the query below has
  // one in either case.
  entity::Paging paging = apiconvert::ApiPagingConfig2Entity(&req.paging).value_or(entity::Paging{});
  log.Debug("invoke TerminalManagementService.ListTerminalByMultiInOneCondition, keyword:" +
            req.multiInOne_condition_fuzzy + " offset:" + std::to_string(paging.Offset) +
            " limit:" + std::to_string(paging.Limit));
  auto page = (*terminals)->ListTerminalByMultiInOneCondition(ctx, req.multiInOne_condition_fuzzy, paging);
  if (!page) {
    log.Error("invoke TerminalManagementService.ListTerminalByMultiInOneCondition failed, err:" +
              page.error().Text());
    return Fail(page.error());
  }
  // These names refer to parts of page, which must therefore live until the response is filled.
  auto& [list, total] = *page;

  types::ListTerminalInfoByMultiInOneConditionResponse resp;
  resp.total = total;
  resp.count = static_cast<int64_t>(list.size());
  // Without terminals there is nothing to join, so terminal_infos stays empty and no lookup runs.
  if (!list.empty()) {
    auto infos = QueryTerminalInfos(ctx, log, svcCtx, list);
    if (!infos) {
      log.Error("invoke queryTerminalInfos failed,err:" + infos.error().Text());
      return Fail(infos.error());
    }
    resp.terminal_infos = std::move(*infos);
  }
  return resp;
}

}  // namespace velk::logic::terminal::basic
