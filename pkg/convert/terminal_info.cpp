/*
 * Converts terminal management data in both directions: updates and the attribute query go out as
 * contract messages, extended information comes back as an entity. An absent query or record stays
 * absent, as a null pointer or an empty optional, while an empty batch gives an empty field.
 */
#include "pkg/convert/terminal_info.h"

#include "pkg/convert/terminal.h"

namespace velk::convert {

namespace tpb = zel::svc::terminal;

google::protobuf::RepeatedPtrField<tpb::UpdateTerminalRequest> EntitysBatchUpdateTerminals2Protos(
    const std::vector<entity::UpdateTerminalDTO>& dtos) {
  google::protobuf::RepeatedPtrField<tpb::UpdateTerminalRequest> out;
  out.Reserve(static_cast<int>(dtos.size()));
  // `AddAllocated` takes over the pointer, so no message is copied. `release()` is needed here:
  // with `get()` both the field and the `unique_ptr` would delete the same message.
  for (const auto& dto : dtos) out.AddAllocated(EntitUpdateTerminaly2Proto(&dto).release());
  return out;
}

std::unique_ptr<tpb::QueryAttributeOption> ProtoQueryAttributeOption2Entity(
    const entity::QueryTerminalAttributeListOption* opt) {
  if (opt == nullptr) return nullptr;
  auto out = std::make_unique<tpb::QueryAttributeOption>();
  out->set_needcpuframework(opt->NeedCpuFramework);
  out->set_needosversion(opt->NeedOSVersion);
  out->set_needkernel(opt->NeedKernel);
  out->set_needenvironment(opt->NeedEnvironment);
  out->set_needclientversion(opt->NeedClientVersion);
  return out;
}

std::optional<entity::TerminalExtendedInfo> ProtoTerminalExtendedInfo2Entity(const tpb::TerminalExtendedInfo* info) {
  if (info == nullptr) return std::nullopt;
  entity::TerminalExtendedInfo e;
  e.DevSn = info->devsn();
  e.Model = info->model();
  e.Distro = info->distro();
  e.SoftwareUpdateTime = info->softwareupdatetime();
  e.TrustedSites = info->trustedsites();
  e.AgentJsonVersion = info->agentjsonversion();
  e.Allowvncauto = info->allowvncauto();
  return e;
}

}  // namespace velk::convert
