#pragma once
#include <span>
#include <string_view>

namespace velk::torv {

// The contract files of zel.svc.krb5, for CheckContractFiles.
std::span<const std::string_view> Krb5ContractFiles();

}  // namespace velk::torv
