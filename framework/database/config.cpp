/*
 * Supplies the default settings and builds the connection text from a Config. Dsn writes the MySQL
 * form or hands over to DmDsn, and both append their parameters through WriteDsnParam, with one
 * has_param flag per text.
 */
#include "framework/database/config.h"

#include "framework/utils/text.h"

namespace velk::framework::database {

ConnConfig DefaultConnConfig() { return ConnConfig{}; }

Config DefaultConfig() {
  Config c;
  c.Conn = DefaultConnConfig();
  return c;
}

// The caller starts has_param at false and passes the same flag for each parameter of one text,
// since the flag alone decides between '?' and '&'.
void WriteDsnParam(std::string& out, bool& has_param, std::string_view key, std::string_view value) {
  out += has_param ? '&' : '?';
  has_param = true;
  out += key;
  out += '=';
  out += value;
}

std::string PathEscape(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  // Bytes are read as unsigned so that those from 0x80 up still shift to a valid kHex index; a
  // multi-byte character is encoded byte by byte.
  for (unsigned char c : segment) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    switch (c) {
      case '-': case '_': case '.': case '~': case '$': case '&': case '+': case ':': case '=': case '@':
        keep = true;
        break;
      default:
        break;
    }
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits come first: a space, 0x20, becomes %20 and a slash, 0x2F, becomes %2F,
      // so a slash in a name can't end the segment.
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string Config::Dsn() const {
  if (Driver == "dm") return DmDsn();
  std::string out;
  if (!Username.empty()) {
    out += Username;
    if (!Password.empty()) {
      out += ':';
      out += Password;
    }
    out += '@';
  }
  // Without a host the text has a bare "tcp" and the port is left out too; host h with port 3306
  // gives tcp(h:3306), and port 0 gives tcp(h).
  out += "tcp";
  if (!Host.empty()) {
    out += '(';
    out += Host;
    if (Port != 0) {
      out += ':';
      out += std::to_string(Port);
    }
    out += ')';
  }
  out += '/';
  out += PathEscape(Database);
  bool has_param = false;
  if (!Charset.empty()) WriteDsnParam(out, has_param, "charset", Charset);
  // A zero or negative Timeout leaves all three parameters out instead of writing a zero.
  if (Timeout > std::chrono::nanoseconds::zero()) {
    const std::string t = utils::DurationText(Timeout);
    WriteDsnParam(out, has_param, "timeout", t);
    WriteDsnParam(out, has_param, "readTimeout", t);
    WriteDsnParam(out, has_param, "writeTimeout", t);
  }
  WriteDsnParam(out, has_param, "parseTime", "true");
  WriteDsnParam(out, has_param, "loc", "Local");
  return out;
}

std::string Config::DmDsn() const {
  std::string out = "dm://";
  if (!Username.empty()) {
    out += Username;
    if (!Password.empty()) {
      out += ':';
      out += Password;
    }
    out += '@';
  }
  if (!Host.empty()) {
    out += Host;
    if (Port != 0) {
      out += ':';
      out += std::to_string(Port);
    }
  }
  bool has_param = false;
  WriteDsnParam(out, has_param, "schema", Database);
  if (Timeout > std::chrono::nanoseconds::zero()) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Timeout).count();
    WriteDsnParam(out, has_param, "connectTimeout", std::to_string(micros));
  }
  WriteDsnParam(out, has_param, "compatibleMode", "2");
  WriteDsnParam(out, has_param, "escapeProcess", "true");
  WriteDsnParam(out, has_param, "parseTime", "true");
  WriteDsnParam(out, has_param, "loc", "Local");
  if (CompatibleMode) WriteDsnParam(out, has_param, "serverOption", "{parse_type=MYSQL}");
  return out;
}

}  // namespace velk::framework::database
