#include "cmd/velkserver/internal/logic/v2/application/apiinterface/batch_create_api_interface_logic.h"

#include <vector>

#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "framework/context/stop.h"
#include "framework/record/write.h"
#include "pkg/service/application/take_back_need.h"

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
  // A stop that begins meanwhile lets the batch go on while what it makes can still be stored, and
  // its take-back (a removal per item, several at once) end, within the grace; one it ends is
  // refused for the stop.
  const Context create = service::UntilTakeBackFits(ctx, dtos.size(), service::kRemovalsInFlight);
  if (auto created = (*svc)->BatchCreateApiInterface(create, dtos); !created) {
    const velk::Error err = framework::context::ForStop(create, created.error());
    log.Error("invoke ApplicationLogic.BatchCreateApiInterface failed,err:" + err.Text());
    return Fail(err);
  }
  log.Debug("invoke ApplicationLogic.BatchCreateApiInterface success");
  return types::BatchCreateApiInterfaceResponse{};
}

}  // namespace velk::logic::application::apiinterface
