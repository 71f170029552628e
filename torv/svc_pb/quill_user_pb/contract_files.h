#pragma once
#include <span>
#include <string_view>

namespace velk::torv {

// The contract files of zel.svc.quill_user, for CheckContractFiles.
std::span<const std::string_view> QuillUserContractFiles();

}  // namespace velk::torv
