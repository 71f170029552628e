/*
 * Exposes the single krb5 proto path as a one-element span over static data.
 */
#include "torv/svc_pb/krb5_pb/contract_files.h"

#include <array>

namespace velk::torv {

std::span<const std::string_view> Krb5ContractFiles() {
  static constexpr std::array<std::string_view, 1> kFiles = {"api/torv/svc/krb5/krb5.proto"};
  return kFiles;
}

}  // namespace velk::torv
