/*
 * Exposes the organization proto path, whose directory is org, as a one-element span over static
 * data.
 */
#include "torv/svc_pb/org_pb/contract_files.h"

#include <array>

namespace velk::torv {

std::span<const std::string_view> OrganizationContractFiles() {
  static constexpr std::array<std::string_view, 1> kFiles = {"api/torv/svc/org/organization.proto"};
  return kFiles;
}

}  // namespace velk::torv
