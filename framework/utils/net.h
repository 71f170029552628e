#pragma once
#include <functional>
#include <string>
#include <vector>

namespace velk::framework::utils {

// IPv4 addresses (dotted text) of the interfaces that are up and not loopback, in interface
// order; empty when the interfaces cannot be listed.
std::vector<std::string> AllIpAddress();

using AddressProvider = std::function<std::vector<std::string>()>;

}  // namespace velk::framework::utils
