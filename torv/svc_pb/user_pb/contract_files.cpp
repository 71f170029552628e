/*
 * Lists the eight user proto paths as a read-only span over static data.
 */
#include "torv/svc_pb/user_pb/contract_files.h"

#include <array>

namespace velk::torv {

std::span<const std::string_view> UserContractFiles() {
  // Full paths keep this common.proto distinct from api/torv/common/common.proto, which has the
  // same base name.
  static constexpr std::array<std::string_view, 8> kFiles = {
      "api/torv/svc/user/common.proto",
      "api/torv/svc/user/group.proto",
      "api/torv/svc/user/user_group_rel.proto",
      "api/torv/svc/user/user_org_rel.proto",
      "api/torv/svc/user/user.proto",
      "api/torv/svc/user/token.proto",
      "api/torv/svc/user/user_pool.proto",
      "api/torv/svc/user/user_sn_rel.proto",
  };
  return kFiles;
}

}  // namespace velk::torv
