#pragma once
#include <span>
#include <string_view>

namespace velk::torv {

// The contract files of zel.svc.application, for CheckContractFiles.
std::span<const std::string_view> ApplicationContractFiles();

}  // namespace velk::torv
