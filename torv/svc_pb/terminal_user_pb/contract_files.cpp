/*
 * Lists the five terminal_user proto paths as a read-only span over static data.
 */
#include "torv/svc_pb/terminal_user_pb/contract_files.h"

#include <array>

namespace velk::torv {

std::span<const std::string_view> TerminalUserContractFiles() {
  // The size is explicit, so adding a sixth path means raising 5 as well.
  static constexpr std::array<std::string_view, 5> kFiles = {
      "api/torv/svc/terminal_user/authenticationsource.proto",
      "api/torv/svc/terminal_user/datasource.proto",
      "api/torv/svc/terminal_user/policy.proto",
      "api/torv/svc/terminal_user/permission.proto",
      "api/torv/svc/terminal_user/terminaluser.proto",
  };
  return kFiles;
}

}  // namespace velk::torv
