/*
 * Returns a one-element span over the static quill_server proto path, built at compile time and
 * shared by all calls.
 */
#include "torv/svc_pb/quill_server_pb/contract_files.h"

#include <array>

namespace velk::torv {

std::span<const std::string_view> QuillServerContractFiles() {
  static constexpr std::array<std::string_view, 1> kFiles = {
      "api/torv/svc/quill_server/quill_server.proto",
  };
  return kFiles;
}

}  // namespace velk::torv
