#pragma once
// Settings of the Redis client and connector.
#include <chrono>
#include <cstdint>
#include <string>

namespace velk::framework::redis {

// A plain record; its configuration keys are attached elsewhere.
struct Config {
  std::string Host = "127.0.0.1:6379";  // one address, or several separated by commas
  std::string Username;
  std::string Password;
  std::chrono::nanoseconds Timeout = std::chrono::seconds(5);  // dial, read and write
  int64_t DB = 0;                                               // single-node and sentinel modes
  int64_t PoolSize = 5;                                         // connections per node
  int64_t IdleConn = 2;                                         // idle connections kept per node
  bool ForceCluster = false;
  int64_t Retries = 1;
  std::string MasterName;  // non-empty selects the sentinel mode; Host then lists the sentinels
  std::string SentinelPassword;
  bool DisablePingOnConnect = false;
  bool TraceEnable = true;
  bool MetricsEnable = true;

  // The registry key of the client built from these settings. Holds the password: never log it.
  std::string dsn() const;
};

Config DefaultConfig();

}  // namespace velk::framework::redis
