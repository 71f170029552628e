/*
 * Creates organizations whose parents are given by name. One lookup fetches the parents, each item
 * is then matched to a parent id, and the matched items go to the service in one batch. Items
 * without a parent are added to the batch result afterwards, so one bad parent name does not stop
 * the others.
 */
#include "cmd/velkserver/internal/logic/v2/organization/batch_create_organization_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/logic/v2/organization/organization_service.h"
#include "framework/record/write.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::organization {

Answer<types::BatchCreateOrganizationResponse> BatchCreateOrganizationLogic::BatchCreateOrganization(
    const types::BatchCreateOrganizationRequest& req) {
  auto log = MethodLogger("BatchCreateOrganization", req);
  if (req.organizations.empty()) {
    log.Error("req.Organizations is nil");
    return Fail(entity::BadRequestParameter);
  }
  log.Info("do BatchCreateOrganization...");
  auto service = OrganizationService(svcCtx);
  if (!service) return Fail(service.error());

  entity::OrganizationFilter filter;
  // Items that share a parent add its name more than once; the names are not made unique.
  for (const auto& item : req.organizations) filter.Name.push_back(item.parent_name);
  const entity::Paging all{};
  auto parents = (*service)->ListOrganizationByFilter(ctx, &filter, &all);
  if (!parents) {
    log.Error("[BatchCreateOrganization] invoke OrganizationService.ListOrganizationByFilter failed, err:" +
              parents.error().Text() + " ");
    return Fail(parents.error());
  }
  log.Debug("[BatchCreateOrganization] invoke OrganizationService.ListOrganizationByFilter success, parentOrg:" +
            framework::record::ToLogJson(parents->first) + " ");

  // An item whose parent is unknown is not sent, but answered under its name.
  std::vector<entity::CreateOrganizationDTO> dtos;
  std::vector<std::string> orphans;
  for (const auto& item : req.organizations) {
    const entity::Organization* parent = nullptr;
    // Names are compared exactly, and the first match wins when several organizations share a
    // name.
    for (const auto& org : parents->first) {
      if (org.Name == item.parent_name) {
        parent = &org;
        break;
      }
    }
    if (parent == nullptr) {
      orphans.push_back(item.name);
      continue;
    }
    entity::CreateOrganizationDTO dto;
    dto.Name = item.name;
    dto.ParentId = parent->Id;
    dtos.push_back(std::move(dto));
  }

  log.Debug("[BatchCreateOrganization] invoke OrganizationService.BatchCreateOrganization orgs:" +
            framework::record::ToLogJson(dtos));
  // With A under P and B under Q, and only P found, dtos holds A and orphans holds B. If no parent
  // is found, the call is still made with an empty list.
  auto batch = (*service)->BatchCreateOrganization(ctx, dtos);
  if (!batch) {
    log.Error("invoke OrganizationService.BatchCreateOrganization failed, err:" + batch.error().Text());
    return Fail(batch.error());
  }
  log.Debug("[BatchCreateOrganization] invoke OrganizationClient.BatchCreateOrganization success");
  // The service may succeed with a null batch; a new one takes its place so that the orphans can
  // still be recorded.
  std::shared_ptr<entity::BatchResp> result = *batch ? *batch : entity::NewBatchResp();
  for (const auto& name : orphans) result->AddResult(name, entity::ParentOrganizationIsNotFound.Err());

  types::BatchCreateOrganizationResponse resp;
  resp.response = apiconvert::EntityBatchError2API(ctx, result.get());
  log.Debug("do BatchCreateOrganization completed...");
  return resp;
}

}  // namespace velk::logic::organization
