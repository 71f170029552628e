#pragma once
// Start-up check that contract files are registered in the process's descriptor pool.
#include <span>
#include <string_view>

#include "framework/errors/error.h"

namespace velk::torv {

// The common contract files, each after the files it imports.
std::span<const std::string_view> CommonContractFiles();

// Fails with "contract file <path> is not registered" for the first missing file.
Status CheckContractFiles(std::span<const std::string_view> files);

}  // namespace velk::torv
