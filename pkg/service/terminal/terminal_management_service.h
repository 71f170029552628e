#pragma once
// Terminals as the terminal backend keeps them: every operation is one call of its terminal
// management service; nothing is cached or stored here. A failed call comes back as one program
// error code (ParseTerminalProtoErr); items a batch refuses are entries of its batch result, not
// a failure of the operation. Inputs are not validated: the backend decides.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/runtime.h"
#include "pkg/entity/terminal.h"

namespace velk::entity {
class BatchResp;
}

namespace velk::service {

class TerminalManagementService {
 public:
  virtual ~TerminalManagementService() = default;

  // Physical deletion. No batch result when the backend sent none.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchDeleteTerminal(const Context& ctx,
                                                                         const std::vector<std::string>& ids) = 0;
  // The terminals in the backend's order; none found is an empty list.
  virtual Result<std::vector<entity::Terminal>> BatchGetTerminalByDevSn(const Context& ctx,
                                                                        const std::vector<std::string>& devsns) = 0;
  virtual Result<std::vector<entity::Terminal>> BatchGetTerminalByHostname(
      const Context& ctx, const std::vector<std::string>& hostnames) = 0;
  virtual Result<std::vector<entity::Terminal>> BatchGetTerminalById(const Context& ctx,
                                                                     const std::vector<std::string>& ids) = 0;
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchUpdateTerminal(
      const Context& ctx, const std::vector<entity::UpdateTerminalDTO>& dtos) = 0;
  // No filter counts every terminal.
  virtual Result<int64_t> CountTerminalByFilter(const Context& ctx,
                                                const std::optional<entity::TerminalFilter>& filter) = 0;
  virtual Status DeleteTerminal(const Context& ctx, const std::string& id) = 0;
  // A successful answer without a terminal gives none.
  virtual Result<std::optional<entity::Terminal>> GetTerminalByDevSn(const Context& ctx, const std::string& devsn) = 0;
  virtual Result<std::optional<entity::Terminal>> GetTerminalByHostname(const Context& ctx,
                                                                        const std::string& hostname) = 0;
  virtual Result<std::optional<entity::Terminal>> GetTerminalById(const Context& ctx, const std::string& id) = 0;
  // None, without an error, when the backend has no extended information for the device.
  virtual Result<std::optional<entity::TerminalExtendedInfo>> GetTerminalExtendedInfoByDevSn(
      const Context& ctx, const std::string& devsn) = 0;
  virtual Result<entity::OnlineStatus> GetTerminalOnlineStatus(const Context& ctx, const std::string& terminal_id) = 0;
  // One page and the number of terminals matching over all pages. No paging sends none (a zero
  // paging is sent as offset 0, limit 0); no filter sends no condition.
  virtual Result<std::pair<std::vector<entity::Terminal>, int64_t>> ListTerminalByFilter(
      const Context& ctx, const std::optional<entity::TerminalFilter>& filter,
      const std::optional<entity::Paging>& paging) = 0;
  // Terminals whose host name, IP address or devsn contains the keyword (an empty one included).
  virtual Result<std::pair<std::vector<entity::Terminal>, int64_t>> ListTerminalByMultiInOneCondition(
      const Context& ctx, const std::string& keyword, const std::optional<entity::Paging>& paging) = 0;
  // The distinct values in use, for filter menus.
  virtual Result<entity::TerminalAttributeList> QueryTerminalAttributeList(
      const Context& ctx, const entity::QueryTerminalAttributeListOption& option) = 0;
  virtual Status UpdateTerminal(const Context& ctx, const entity::UpdateTerminalDTO& dto) = 0;
  virtual Status UpdateTerminalExtendedInfo(const Context& ctx, const entity::UpdateTerminalExtendedInfoDTO& dto) = 0;
  // The login user and time of the terminal named by the info's id.
  virtual Status UpdateTerminalLoginInfo(const Context& ctx, const entity::TerminalLoginInfo& info) = 0;
  // Not implemented: always "unimplemented".
  virtual Status UpdateTerminalOnlineDuration(const Context& ctx) = 0;
  // Only logged: the backend learns a terminal's presence elsewhere. Never fails.
  virtual Status UpdateTerminalOnlineStatus(const Context& ctx, const std::string& terminal_id,
                                            entity::OnlineStatus status) = 0;
};

}  // namespace velk::service
