/*
 * Lists the nine terminal proto paths, from config to terminal_shadow, as a read-only span over
 * static data.
 */
#include "torv/svc_pb/terminal_pb/contract_files.h"

#include <array>

namespace velk::torv {

std::span<const std::string_view> TerminalContractFiles() {
  static constexpr std::array<std::string_view, 9> kFiles = {
      "api/torv/svc/terminal/config.proto",         "api/torv/svc/terminal/terminal.proto",
      "api/torv/svc/terminal/instruction.proto",    "api/torv/svc/terminal/terminal_group.proto",
      "api/torv/svc/terminal/terminal_hbac.proto",  "api/torv/svc/terminal/terminal_model.proto",
      "api/torv/svc/terminal/terminal_model_group.proto", "api/torv/svc/terminal/terminal_relation.proto",
      "api/torv/svc/terminal/terminal_shadow.proto",
  };
  // The span takes its length, 9, from the array type, so resizing the array is enough to change
  // what callers iterate.
  return kFiles;
}

}  // namespace velk::torv
