#include "cmd/velkserver/internal/logic/v2/application/apiinterface/batch_create_api_interface_logic.h"

#include <vector>

#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "framework/record/write.h"

namespace velk::logic::application::apiinterface {

// The created interfaces are not part of the answer.
Answer<types::BatchCreateApiInterfaceResponse> BatchCreateApiInterfaceLogic::BatchCreateApiInterface(
    const types::BatchCreateApiInterfaceRequest& req) {
  auto log = MethodLogger("BatchCreateApiInterface");
  std::vector<entity::CreateApiInterfaceDTO> dtos;
  dtos.reserve(req.api_interfaces.size());
  for (const auto& item : req.api_interfaces) dtos.push_back(*apiconvert::ApiCreateApiInterface2Entity(&item));
  log.Debug("invoke ApplicationLogic.BatchCreateApiInterface, dtos:" + framework::record::ToLogJson(dtos));
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // A stop that begins meanwhile is the service's to follow: a batch it refuses is answered as the
  // server answers at its stop.
  if (auto created = (*svc)->BatchCreateApiInterface(ctx, dtos); !created) {
    log.Error("invoke ApplicationLogic.BatchCreateApiInterface failed,err:" + created.error().Text());
    return Fail(created.error());
  }
  log.Debug("invoke ApplicationLogic.BatchCreateApiInterface success");
  return types::BatchCreateApiInterfaceResponse{};
}

}  // namespace velk::logic::application::apiinterface
