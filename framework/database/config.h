#pragma once
// Settings of the SQL connection and the connection texts of the two supported drivers.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk::framework::database {

// Pool limits. Zero durations mean "no limit"; Maximum 0 means "no limit on open connections".
struct ConnConfig {
  uint64_t Idle = 10;
  uint64_t Maximum = 50;
  std::chrono::nanoseconds Life = std::chrono::hours(3);
  std::chrono::nanoseconds IdleLife = std::chrono::minutes(30);
  // Declared for configuration compatibility only; nothing reads it.
  bool AllowPublicKeyRetrieval = false;
};

struct Config {
  uint16_t Port = 3306;
  // Deadline of open-and-ping, and the connect/read/write timeouts of the connection.
  std::chrono::nanoseconds Timeout = std::chrono::seconds(10);
  // "dm" selects the DM connection text; anything else the MySQL one.
  std::string Driver = "mysql";
  std::string Host = "127.0.0.1";
  std::string Database;
  std::string Charset = "utf8";
  std::string Username;
  std::string Password;
  bool CompatibleMode = false;
  ConnConfig Conn;

  // The connection texts carry the password: they are handed to nothing that logs and are
  // never part of an error. The connector itself gets the credentials as separate fields.
  // MySQL form; hands over to DmDsn when Driver is exactly "dm".
  std::string Dsn() const;
  std::string DmDsn() const;
};

ConnConfig DefaultConnConfig();
Config DefaultConfig();

// Appends "?key=value" for the first parameter and "&key=value" afterwards; nothing is escaped.
void WriteDsnParam(std::string& out, bool& has_param, std::string_view key, std::string_view value);

// Percent-encodes one URL path segment (RFC 3986 with the sub-delimiters a path keeps).
std::string PathEscape(std::string_view segment);

}  // namespace velk::framework::database
