/*
 * Returns a one-element span over the static quill_client proto path; callers own nothing and free
 * nothing.
 */
#include "torv/svc_pb/quill_client_pb/contract_files.h"

#include <array>

namespace velk::torv {

std::span<const std::string_view> QuillClientContractFiles() {
  static constexpr std::array<std::string_view, 1> kFiles = {"api/torv/svc/quill_client/quill_client.proto"};
  return kFiles;
}

}  // namespace velk::torv
