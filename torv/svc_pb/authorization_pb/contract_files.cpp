/*
 * Lists the nine authorization proto paths as a read-only span over static data, which callers can
 * keep without copying.
 */
#include "torv/svc_pb/authorization_pb/contract_files.h"

#include <array>

namespace velk::torv {

std::span<const std::string_view> AuthorizationContractFiles() {
  // Keep the count equal to the list: a tenth path would not compile, while dropping one without
  // lowering 9 leaves an empty name at the end.
  static constexpr std::array<std::string_view, 9> kFiles = {
      "api/torv/svc/authorization/authorization.proto",
      "api/torv/svc/authorization/resource.proto",
      "api/torv/svc/authorization/resource_permission.proto",
      "api/torv/svc/authorization/permission.proto",
      "api/torv/svc/authorization/authorization_space.proto",
      "api/torv/svc/authorization/role_permission_rel.proto",
      "api/torv/svc/authorization/role.proto",
      "api/torv/svc/authorization/role_entity_rel.proto",
      "api/torv/svc/authorization/authentication_source.proto",
  };
  return kFiles;
}

}  // namespace velk::torv
