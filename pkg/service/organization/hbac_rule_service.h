#pragma once
// Host-based access-control rules of the terminal backend, and the organization objects those
// rules can name. One backend call per operation; a failure comes back as one program code.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/hbac.h"
#include "pkg/entity/paging.h"

namespace velk::dependent_service::terminal {
class HbacRuleServiceClient;
}
namespace velk::framework::rpc {
template <class SubCode>
class ErrorParser;
}
namespace zel::svc::terminal {
enum ErrorCode : int;
}

namespace velk::service {

template <class T>
using HbacListed = std::pair<std::vector<T>, int64_t>;

class HbacRuleService {
 public:
  virtual ~HbacRuleService() = default;

  // A reply without rules gives no list and no failure.
  virtual Result<std::optional<std::vector<std::optional<entity::HbacRule>>>> BatchCreateHbacRule(
      const Context& ctx, const std::vector<std::optional<entity::CreateHbacRuleDTO>>& dtos) = 0;
  virtual Status BatchCreateHbacRuleOrganizationObject(const Context& ctx,
                                                       const entity::BatchCreateHbacRuleOrganizationObjectDTO& dto) = 0;
  virtual Status BatchDeleteHbacRuleOrganizationObject(const Context& ctx,
                                                       const entity::BatchDeleteHbacRuleOrganizationObjectDTO& dto) = 0;
  // Not offered by this system: always fails.
  virtual Result<std::optional<entity::HbacRule>> BatchGetHbacRule(const Context& ctx,
                                                                   const entity::GetHbacRuleDTO* dto) = 0;
  virtual Status BatchRemoveHbacRule(const Context& ctx, const std::vector<std::string>& rule_ids) = 0;
  // An absent DTO sends an empty request.
  virtual Result<std::optional<entity::HbacRule>> CreateHbacRule(const Context& ctx,
                                                                 const entity::CreateHbacRuleDTO* dto) = 0;
  virtual Status CreateHbacRuleOrganizationObject(const Context& ctx,
                                                  const entity::CreateHbacRuleOrganizationObjectDTO* dto) = 0;
  virtual Status DeleteHbacRuleOrganizationObject(const Context& ctx,
                                                  const entity::DeleteHbacRuleOrganizationObjectDTO& dto) = 0;
  virtual Result<std::optional<entity::HbacRule>> GetHbacRule(const Context& ctx, const entity::GetHbacRuleDTO* dto) = 0;

  // Listings: the filter or option and the paging may be absent (no paging sends none). The rule,
  // terminal and terminal-group listings answer the reply's row count; the organization listing
  // its total.
  virtual Result<HbacListed<std::optional<entity::HbacRule>>> ListHbacRuleByFilter(const Context& ctx,
                                                                               const entity::HbacRuleFilter* filter,
                                                                               const entity::Paging* paging) = 0;
  virtual Result<HbacListed<entity::HbacOrganizationObject>> ListOrganizationObjectByUserGroupHbacFilter(
      const Context& ctx, const entity::ListOrganizationByUserGroupHbacFilterOption* opt,
      const entity::Paging* paging) = 0;
  virtual Result<HbacListed<std::optional<entity::HbacTerminalGroupObject>>> ListTerminalGroupObjectByUserGroupHbacFilter(
      const Context& ctx, const entity::ListTerminalGroupByUserGroupHbacFilterOption* opt,
      const entity::Paging* paging) = 0;
  virtual Result<HbacListed<std::optional<entity::HbacTerminalObject>>> ListTerminalObjectByUserGroupHbacFilter(
      const Context& ctx, const entity::ListTerminalByUserGroupHbacFilterOption* opt, const entity::Paging* paging) = 0;
  virtual Result<HbacListed<std::optional<entity::HbacTerminalObject>>> ListTerminalObjectByUserHbacFilter(
      const Context& ctx, const entity::ListTerminalByUserHbacFilterOption* opt, const entity::Paging* paging) = 0;
  virtual Status RemoveHbacRule(const Context& ctx, const std::string& rule_id) = 0;
};

std::shared_ptr<HbacRuleService> NewHbacRuleService(
    std::shared_ptr<dependent_service::terminal::HbacRuleServiceClient> hbacRuleClient,
    const framework::rpc::ErrorParser<zel::svc::terminal::ErrorCode>& hbacRuleErrParser);

}  // namespace velk::service
