/*
 * Turns typed calls such as Get, SetNX and Scan into Redis commands and the replies back into
 * typed results. New picks a backend from the settings; after that, commands pass through Do or
 * Pipeline to the backend's Exec, while Scan goes through ForEachMaster. Failures come back as
 * values, and a nil reply to a GET becomes ErrNil(). The Instances object is shared with the
 * backend, whose connections report the run ids that the counters here read.
 */
#include "framework/redis/client.h"

#include <fmt/format.h>

#include "framework/redis/backend.h"
#include "framework/redis/registry.h"

namespace velk::framework::redis {

namespace {

// Keeps empty pieces and trims nothing, so the result has at least one entry even for an empty
// host, which New relies on when it takes addrs.front(). "a:1,b:2" gives "a:1" and "b:2".
std::vector<std::string> SplitHosts(const std::string& host) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    auto comma = host.find(',', start);
    out.push_back(host.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

Error UnexpectedReply(const Reply& r) {
  return Error::New(fmt::format("redis: unexpected reply type {}", static_cast<int>(r.type())));
}

}  // namespace

// 2 s becomes EX 2 and 1500 ms becomes PX 1500. Anything under a millisecond, such as 500 us,
// would round down to 0, which the server refuses as an expiry, so it is raised to PX 1.
void AppendExpiry(Command& cmd, std::chrono::nanoseconds ttl) {
  if (ttl <= std::chrono::nanoseconds::zero()) return;
  if (ttl % std::chrono::seconds(1) == std::chrono::nanoseconds::zero()) {
    cmd.push_back("EX");
    cmd.push_back(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ttl).count()));
  } else {
    cmd.push_back("PX");
    cmd.push_back(std::to_string(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(ttl).count())));
  }
}

std::shared_ptr<Client> Client::New(const redis::Config& cfg) {
  auto addrs = SplitHosts(cfg.Host);
  auto instances = std::make_shared<detail::Instances>();
  std::unique_ptr<detail::Backend> backend;
  Mode mode = Mode::Single;
  // The order of the tests decides: ForceCluster wins over a MasterName, and a MasterName wins
  // over the number of addresses. The settings are cleared in a copy, so Config() still returns
  // what the caller passed.
  if (cfg.ForceCluster) {
    redis::Config c = cfg;  // the cluster client takes neither a database nor sentinel settings
    c.DB = 0;
    c.MasterName.clear();
    c.SentinelPassword.clear();
    mode = Mode::Cluster;
    backend = detail::NewClusterBackend(c, std::move(addrs), instances);
  } else if (!cfg.MasterName.empty()) {
    mode = Mode::Sentinel;
    backend = detail::NewSentinelBackend(cfg, std::move(addrs), instances);
  } else if (addrs.size() > 1) {
    mode = Mode::Cluster;
    backend = detail::NewClusterBackend(cfg, std::move(addrs), instances);
  } else {
    backend = detail::NewSingleBackend(cfg, addrs.front(), instances);
  }
  // The constructor is private, so std::make_shared cannot be used here.
  return std::shared_ptr<Client>(new Client(cfg, mode, std::move(backend), std::move(instances)));
}

Client::Client(redis::Config cfg, Mode mode, std::unique_ptr<detail::Backend> backend,
               std::shared_ptr<detail::Instances> instances)
    : cfg_(std::move(cfg)), mode_(mode), backend_(std::move(backend)), instances_(std::move(instances)) {}

Client::~Client() = default;

uint64_t Client::InstanceChanges() const { return instances_->Changes(); }
uint64_t Client::InstanceSightings() const { return instances_->Sightings(); }
std::map<std::string, std::string> Client::InstanceRunIds() const { return instances_->RunIds(); }

Status Client::Close() {
  CleanConnPool(cfg_.dsn());
  backend_->Close();
  return {};
}

Result<Reply> Client::Do(const Context& ctx, const Command& cmd) {
  auto r = backend_->Exec(ctx, std::vector<const Command*>{&cmd});
  return std::move(r.front());
}

std::vector<Result<Reply>> Client::Pipeline(const Context& ctx, const std::vector<Command>& cmds) {
  if (cmds.empty()) return {};
  std::vector<const Command*> ptrs;
  ptrs.reserve(cmds.size());
  // The pointers refer to the caller's commands, which must stay unchanged until Exec returns.
  for (const auto& c : cmds) ptrs.push_back(&c);
  return backend_->Exec(ctx, ptrs);
}

// One bad key does not spoil the others: with keys a, b, c and b missing, values[1] and err both
// carry ErrNil(), while values[0] and values[2] still hold their strings.
MultiGetResult Client::MultiGetByPipeline(const Context& ctx, const std::vector<std::string>& keys) {
  MultiGetResult out;
  if (keys.empty()) return out;
  std::vector<Command> cmds;
  cmds.reserve(keys.size());
  for (const auto& k : keys) cmds.push_back(Command{"GET", k});
  auto replies = Pipeline(ctx, cmds);
  out.values.reserve(replies.size());
  for (auto& r : replies) {
    if (!r)
      out.values.emplace_back(Fail(r.error()));
    else if (r->IsNil())
      out.values.emplace_back(Fail(ErrNil()));
    else if (auto s = r->AsString())
      out.values.emplace_back(std::move(*s));
    else
      out.values.emplace_back(Fail(UnexpectedReply(*r)));
    if (!out.err && !out.values.back()) out.err = out.values.back().error();
  }
  return out;
}

Status Client::Ping(const Context& ctx) {
  auto r = Do(ctx, Command{"PING"});
  if (!r) return Fail(r.error());
  return {};
}

Result<std::string> Client::Get(const Context& ctx, std::string_view key) {
  auto r = Do(ctx, Command{"GET", std::string(key)});
  if (!r) return Fail(r.error());
  if (r->IsNil()) return Fail(ErrNil());
  if (auto s = r->AsString()) return std::move(*s);
  return Fail(UnexpectedReply(*r));
}

Status Client::Set(const Context& ctx, std::string_view key, std::string_view value, std::chrono::nanoseconds ttl) {
  Command cmd{"SET", std::string(key), std::string(value)};
  AppendExpiry(cmd, ttl);
  auto r = Do(ctx, cmd);
  if (!r) return Fail(r.error());
  return {};
}

Result<bool> Client::SetNX(const Context& ctx, std::string_view key, std::string_view value,
                           std::chrono::nanoseconds ttl) {
  Command cmd{"SET", std::string(key), std::string(value)};
  AppendExpiry(cmd, ttl);
  cmd.push_back("NX");
  auto r = Do(ctx, cmd);
  if (!r) return Fail(r.error());
  // SET with NX answers nil when the key already exists. Value and expiry travel in one command,
  // so the key is never left set without its ttl.
  return !r->IsNil();
}

Result<int64_t> Client::Del(const Context& ctx, const std::vector<std::string>& keys) {
  Command cmd{"DEL"};
  cmd.insert(cmd.end(), keys.begin(), keys.end());
  auto r = Do(ctx, cmd);
  if (!r) return Fail(r.error());
  if (auto n = r->AsInteger()) return *n;
  return Fail(UnexpectedReply(*r));
}

Result<Reply> Client::Eval(const Context& ctx, std::string_view script, const std::vector<std::string>& keys,
                           const std::vector<std::string>& args) {
  // The key count goes before the keys because the server uses it to tell where KEYS ends and ARGV
  // begins.
  Command cmd{"EVAL", std::string(script), std::to_string(keys.size())};
  cmd.insert(cmd.end(), keys.begin(), keys.end());
  cmd.insert(cmd.end(), args.begin(), args.end());
  return Do(ctx, cmd);
}

Status Client::Scan(const Context& ctx, std::string_view match, int64_t count,
                    const std::function<void(const std::string&)>& on_key) {
  // Cursors belong to one node, so each master starts again from "0". That is also the end mark,
  // hence the test after the first call. A page may be empty before the end, and SCAN may return a
  // key more than once, so on_key must cope with repeats.
  return backend_->ForEachMaster(ctx, [&](const detail::Backend::NodeExec& exec) -> Status {
    std::string cursor = "0";
    do {
      Command cmd{"SCAN", cursor};
      if (!match.empty()) {
        cmd.push_back("MATCH");
        cmd.push_back(std::string(match));
      }
      if (count > 0) {
        cmd.push_back("COUNT");
        cmd.push_back(std::to_string(count));
      }
      auto r = exec(ctx, cmd);
      if (!r) return Fail(r.error());
      if (r->size() != 2) return Fail(UnexpectedReply(*r));
      cursor = std::string((*r)[0].Str());
      Reply keys = (*r)[1];
      for (size_t i = 0; i < keys.size(); ++i) on_key(std::string(keys[i].Str()));
    } while (cursor != "0");
    return {};
  });
}

void Client::Warm(const Context& ctx) { backend_->Warm(ctx); }

PoolStats Client::Stats() const { return backend_->Stats(); }

}  // namespace velk::framework::redis
