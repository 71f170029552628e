#pragma once
#include <span>
#include <string_view>

namespace velk::torv {

// The contract files of zel.svc.terminal_user, each after the files it imports, for CheckContractFiles.
std::span<const std::string_view> TerminalUserContractFiles();

}  // namespace velk::torv
