#pragma once
#include <span>
#include <string_view>

namespace velk::torv {

// The contract files of brel.svc.authorization, each after the files it imports, for CheckContractFiles.
std::span<const std::string_view> AuthorizationContractFiles();

}  // namespace velk::torv
