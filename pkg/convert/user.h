#pragma once
// User groups, user identifiers, redirect policies and Linux commands to and from the user,
// terminal-user and identity-server contracts.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/torv/svc/quill_server/quill_server.pb.h"
#include "api/torv/svc/terminal_user/permission.pb.h"
#include "api/torv/svc/terminal_user/terminaluser.pb.h"
#include "api/torv/svc/user/group.pb.h"
#include "pkg/entity/authorization.h"
#include "pkg/entity/terminal_user.h"

namespace velk::convert {

// The group sent by the create operations: name, description and data source; the rest unset.
std::unique_ptr<zel::svc::user::Group> EntityCreateUserGroup2Proto(const entity::CreateTerminalUserGroupDTO* dto);
// Creator and editability are not read: they stay empty and false.
std::optional<entity::TerminalUserGroup> ProtoUserGroup2Entity(const zel::svc::user::Group* g);

// Users are always named to the terminal-user backend by their user id.
zel::svc::terminal_user::TerminalUserUniqueIdentify EntityUser2UniqueIdProto(const std::string& user_id);

std::unique_ptr<zel::svc::quill::server::RedirectPolicy> EntityUserRedirect2Proto(const entity::UserRedirect* r);

// Only id, name, path and description are read; creator and times stay empty.
std::optional<entity::LinuxCommand> ProtoLinuxCommand2Entity(const zel::svc::terminal_user::LinuxCommand* c);

// A user's login-time text as bytes, one per character: '0' -> 0, '1' -> 1 and so on. Other
// characters are not refused; they give their distance from '0' modulo 256.
std::vector<uint8_t> LoginConfigstr2b(std::string_view text);

}  // namespace velk::convert
