#pragma once
// Settings of one backend's gRPC connection. Plain records: the configuration loader attaches
// the keys given beside each member.
#include <chrono>
#include <cstdint>
#include <string>

namespace velk::framework::rpc {

struct RetryConfig {
  int64_t Retries = 3;                                          // "retries": attempts, the first included
  std::chrono::nanoseconds Interval = std::chrono::milliseconds(1);  // "interval"
};

struct CheckConnConfig {
  bool Enable = true;                                                // "enable"
  std::chrono::nanoseconds Time = std::chrono::minutes(1);           // "time": idle time before a ping
  std::chrono::nanoseconds Timeout = std::chrono::seconds(10);       // "timeout": wait for the ping's answer
  bool PermitWithoutStream = true;                                   // "permitWithoutStream"
};

struct Config {
  std::string Name;        // "name": carried, not used by the connection
  std::string Target;      // "target": handed to the gRPC client's name resolution
  bool Insecure = false;   // "insecure": plaintext when true, TLS otherwise
  RetryConfig Retry;       // "retry"
  bool LogEnabled = true;  // "logEnabled": one debug line with timings per call
  CheckConnConfig CheckConn;  // "checkConn": keepalive
  // TLS material, read when Insecure is false. An empty CAFile trusts the system roots; a
  // client certificate needs its key.
  std::string CAFile;    // "caFile"
  std::string CertFile;  // "certFile"
  std::string KeyFile;   // "keyFile"
};

}  // namespace velk::framework::rpc
