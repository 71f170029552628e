#pragma once
// Terminal group inputs and list paging turned into backend requests.
#include <memory>

#include "api/torv/common/request.pb.h"
#include "api/torv/svc/terminal/terminal_group.pb.h"
#include "pkg/entity/organization.h"
#include "pkg/entity/paging.h"

namespace velk::convert {

// Only the name and the comment are sent: the backend request has no place for the creator, and
// the editable flag and host names are not its business.
std::unique_ptr<zel::svc::terminal::CreateGroupRequest> EntityCreateGroup2Proto(
    const entity::CreateTermianlGroupDTO* dto);

// A zero paging is sent as offset 0 and limit 0; only an absent one leaves the window out.
std::unique_ptr<zel::common::PagingConfig> EntityPaging2Proto(const entity::Paging* paging);

// The backend's group filter has no id condition, so `IdFilter` is not sent.
std::unique_ptr<zel::svc::terminal::GroupFilter> EntityTerminalGroupFilter2Proto(
    const entity::TerminalGroupFilter* filter);

}  // namespace velk::convert
