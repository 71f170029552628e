/*
 * Returns a one-element span over the static quill_user proto path, the same storage on each call.
 */
#include "torv/svc_pb/quill_user_pb/contract_files.h"

#include <array>

namespace velk::torv {

std::span<const std::string_view> QuillUserContractFiles() {
  static constexpr std::array<std::string_view, 1> kFiles = {"api/torv/svc/quill_user/quill_user.proto"};
  return kFiles;
}

}  // namespace velk::torv
