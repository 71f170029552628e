#include "cmd/velkserver/internal/config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace velk::config {

namespace {

// The system's error text in lower case ("no such file or directory").
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail("read " + path + ": " + ErrnoText(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// What a request body holds at most with what a route decodes it into, in times its size: the tree
// and the parser's working memory while it is decoded, then three times the bound record beside it.
// The large part of the budget for bodies must hold one body of MaxBytes with that.
constexpr int64_t kDecodedBodyWeight = 6;

// The least budget for bodies in which one body of `max_bytes` fits with what it is decoded into
// (kDecodedBodyWeight times its size) in the three quarters that large requests share.
int64_t LeastBodyMemory(int64_t max_bytes) {
  if (max_bytes <= 0) return 1;
  if (max_bytes > std::numeric_limits<int64_t>::max() / (2 * kDecodedBodyWeight)) return std::numeric_limits<int64_t>::max();
  const int64_t share = kDecodedBodyWeight * max_bytes;
  return share + (share + 2) / 3;
}

}  // namespace

framework::rpc::Config RPCClientConfig::GetRpcClientConfig() const {
  framework::rpc::Config s;
  s.Retry = RetryConfig{3, std::chrono::milliseconds(1)};
  s.LogEnabled = false;
  s.CheckConn = CheckConnConfig{true, std::chrono::seconds(10), std::chrono::seconds(10), true};
  s.Name = Name;
  s.Target = Target;
  s.Insecure = Insecure;
  s.LogEnabled = LogEnabled;
  if (Retry) s.Retry = *Retry;
  if (CheckConn) s.CheckConn = *CheckConn;
  return s;
}

framework::httpserver::ServerConfig Config::GetServerConfig() const {
  framework::httpserver::ServerConfig s;
  s.Name = Server.Name;
  s.Host = Server.Host;
  s.Port = Server.Port;
  s.Timeout = std::chrono::milliseconds(Server.Timeout);
  s.MaxConns = Server.MaxConns;
  s.MaxBytes = Server.MaxBytes;
  s.IoThreads = static_cast<int>(Server.IoThreads);
  s.HandlerThreads = static_cast<int>(Server.HandlerThreads);
  s.MaxOpenConns = Server.MaxOpenConns;
  s.MaxBodyMemory = Server.MaxBodyMemory;
  s.MaxHeadMemory = Server.MaxHeadMemory;
  return s;
}

framework::database::Config Config::GetDatabaseConfig() const {
  framework::database::Config s;
  s.Port = Database.Port;
  s.Timeout = Database.Timeout;
  s.Driver = Database.Driver;
  s.Host = Database.Host;
  s.Database = Database.Database;
  s.Charset = Database.Charset;
  s.Username = Database.Username;
  s.Password = Database.Password;
  s.Conn.Idle = Database.Idle;
  s.Conn.Maximum = Database.Maximum;
  s.Conn.Life = Database.Life;
  s.Conn.IdleLife = Database.IdleLife;
  s.Conn.AllowPublicKeyRetrieval = false;
  s.CompatibleMode = Database.CompatibleMode;
  return s;
}

framework::redis::Config Config::GetRedisConfig() const { return Redis; }

framework::singleflight::Config Config::GetSingleFlightConfig() const { return SingleFlight; }

framework::cache::Config Config::GetCacheConfig() const {
  framework::cache::Config s;
  s.Timeout = Cache.Timeout;
  s.Validity = Cache.Validity;
  // Entries are stored under the caller's key, and failures are logged at error level.
  s.Prefix.clear();
  s.ErrorLogLevel.clear();
  return s;
}

framework::pool::PoolConfig Config::GetCoroutinePoolConfig() const {
  framework::pool::PoolConfig s;
  s.Capacity = CoroutineConfig.Capacity;
  s.PreAllocMemory = CoroutineConfig.PreAllocMemory;
  return s;
}

framework::tasking::Config Config::GetTaskingConfig() const {
  framework::tasking::Config s;
  s.Worker.Count = TaskingConfig.WorkerCount;
  s.RetryPolicy.Maximum = TaskingConfig.RetryMaximum;
  s.RetryPolicy.Interval = TaskingConfig.RetryInterval;
  s.OpenDebugLog = false;
  return s;
}

framework::idgen::Config Config::GetUUIDConfig() const { return UUID; }

std::optional<record::Format> FormatOf(std::string_view path) {
  // The extension of the last path element, as path.Ext sees it.
  auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(base.substr(dot));
  for (char& ch : ext) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (ext == ".yaml" || ext == ".yml") return record::Format::kYaml;
  if (ext == ".json") return record::Format::kJson;
  if (ext == ".toml") return record::Format::kToml;
  return std::nullopt;
}

Result<Config> LoadText(std::string_view text, record::Format format) {
  auto tree = record::Parse(text, format);
  if (!tree) return Fail(tree.error());
  // Left out, a budget takes its default; written empty, it is more likely a value lost.
  // The key is found as binding finds it.
  if (const auto* top = tree->if_object())
    for (std::string_view budget : {"MaxBodyMemory", "MaxHeadMemory"})
      if (const auto* value = record::detail::Find(*top, budget, true); value && value->is_null())
        return Fail(Error::Of(record::BindError{record::Fault::kMissing, std::string(budget), {}}));
  // YAML scalars arrive as texts; a number or a boolean may be written as one in any format.
  auto cfg = record::Bind<Config>(*tree, {.case_insensitive = true, .text_scalars = true});
  if (!cfg) return Fail(Error::Of(std::move(cfg.error())));
  if (auto least = LeastBodyMemory(cfg->Server.MaxBytes); cfg->Server.MaxBodyMemory < least)
    return Fail("value of field \"MaxBodyMemory\" is too small for a body of MaxBytes (" +
                std::to_string(cfg->Server.MaxBytes) + ") with what it is decoded into: at least " +
                std::to_string(least));
  return std::move(*cfg);
}

Result<Config> Load(const std::string& path) {
  auto format = FormatOf(path);
  if (!format) return Fail("unrecognized file type: " + path);
  auto text = ReadFile(path);
  if (!text) return Fail(text.error());
  return LoadText(*text, *format);
}

}  // namespace velk::config
