#pragma once
#include <span>
#include <string_view>

namespace velk::torv {

// The contract files of zel.svc.org, for CheckContractFiles.
std::span<const std::string_view> OrganizationContractFiles();

}  // namespace velk::torv
