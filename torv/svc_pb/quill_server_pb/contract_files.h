#pragma once
#include <span>
#include <string_view>

namespace velk::torv {

// The contract files of zel.svc.quill.server, each after the files it imports, for CheckContractFiles.
std::span<const std::string_view> QuillServerContractFiles();

}  // namespace velk::torv
