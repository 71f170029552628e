#pragma once
// Terminal users and Kerberos users.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class TerminalUserManagementService;
class KerberosUserManagementService;
}  // namespace velk::service

namespace velk::repository {
class TerminalUserRepository;
}  // namespace velk::repository

namespace velk::svc {

struct ServiceContext;

struct TerminalUserServices {
  std::shared_ptr<service::TerminalUserManagementService> TerminalUserService;
  std::shared_ptr<service::KerberosUserManagementService> KerberosUserManagementService;
  std::shared_ptr<repository::TerminalUserRepository> TerminalUserRepo;
};

// Fills ctx.TerminalUsers from what the context has built before it (see NewServiceContext).
Status BuildTerminalUserServices(ServiceContext& ctx);

}  // namespace velk::svc
