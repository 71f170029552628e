/*
 * Supplies the common proto paths and looks up a given list of paths in protobuf's generated pool,
 * stopping at the first one absent.
 */
#include "torv/common_pb/contract_files.h"

#include <google/protobuf/descriptor.h>

#include <array>
#include <string>

namespace velk::torv {

std::span<const std::string_view> CommonContractFiles() {
  // Static storage keeps the returned span valid after the call.
  static constexpr std::array<std::string_view, 7> kFiles = {
      "api/torv/common/request.proto", "api/torv/common/errors.proto", "api/torv/common/batch.proto",
      "api/torv/common/common.proto",  "api/torv/common/filter.proto", "api/torv/common/healthy.proto",
      "api/torv/common/version.proto",
  };
  return kFiles;
}

Status CheckContractFiles(std::span<const std::string_view> files) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (std::string_view f : files) {
    // Names must match the path compiled into the descriptor exactly, directories included.
    if (pool->FindFileByName(std::string(f)) == nullptr) {
      return Fail("contract file " + std::string(f) + " is not registered");
    }
  }
  // An empty list also ends here and passes.
  return {};
}

}  // namespace velk::torv
