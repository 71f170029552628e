#pragma once
// Whether a backend record found by a create's name or code is one that this system made as that
// create asks: the only records a create may take over, or an undo may take back. Every field a
// create sets must be as it sets it; fields it leaves unset must be unset. The backend's own
// fields (id, times, update_by, status) are not compared.
#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/timestamp.pb.h>

#include "api/torv/svc/application/application.pb.h"
#include "api/torv/svc/authorization/resource.pb.h"
#include "api/torv/svc/authorization/role.pb.h"

namespace velk::service {

// Who must have made the record: exactly the create's user (an undo takes back only what this
// create sent), or any user of ours (a take-over by a later create, maybe by another user).
enum class Creator { ThisUser, AnyUserOfOurs };

// A user id as our creates write it: a signed 64-bit number in plain decimal.
bool OurUserId(std::string_view create_by);

bool ResourceAsSent(const brel::svc::authorization::Resource& found, const brel::svc::authorization::Resource& sent,
                    Creator creator);

bool ApplicationAsSent(const zel::svc::application::Application& found,
                       const zel::svc::application::CreateApplicationRequest& sent, Creator creator);

bool RoleAsSent(const brel::svc::authorization::Role& found, const brel::svc::authorization::CreateRoleRequest& sent,
                Creator creator);

}  // namespace velk::service
