/*
 * Builds the default settings and the string under which their client is registered.
 */
#include "framework/redis/config.h"

#include <fmt/format.h>

namespace velk::framework::redis {

std::string Config::dsn() const { return fmt::format("redis://{}:{}@{}/{}", Username, Password, Host, DB); }

Config DefaultConfig() { return Config{}; }

}  // namespace velk::framework::redis
