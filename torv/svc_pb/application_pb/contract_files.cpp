/*
 * Holds the one application proto path in static storage, so the returned span outlives the call.
 */
#include "torv/svc_pb/application_pb/contract_files.h"

#include <array>

namespace velk::torv {

std::span<const std::string_view> ApplicationContractFiles() {
  static constexpr std::array<std::string_view, 1> kFiles = {"api/torv/svc/application/application.proto"};
  return kFiles;
}

}  // namespace velk::torv
