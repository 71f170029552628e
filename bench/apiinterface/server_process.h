#pragma once
// velkserver processes for the create probes: each on a port of its own, its configuration and
// output in files of a folder of the probe's, its backends faked in the probe at one target.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/apiinterface/app_backend.h"
#include "bench/apiinterface/create_probe.h"
#include "bench/apiinterface/resource_backend.h"
#include "bench/support/bench_support.h"
#include "bench/support/grpc_backend.h"
#include "bench/support/server_process.h"

namespace velk::bench::probe {

using namespace std::chrono_literals;

using velk::bench::FreePort;
using velk::bench::ServerProcess;

// `database_port`: where the server reaches MariaDB (a relay in front of it); 0: where the probe does.
// `max_conns`: requests in handlers at once (0: the configuration's default); `timeout_ms`: the
// request limit; `pool`: the database pool's maximum; `log_level`: the least level of its lines.
inline ServerProcess StartServer(const std::string& binary, const std::string& dir, const std::string& name,
                                 const std::string& database, const std::string& backend, uint16_t database_port = 0,
                                 int max_conns = 0, int timeout_ms = 3000, int pool = 50,
                                 const std::string& log_level = "error") {
  const uint16_t port = FreePort();
  std::string yaml = ServerYaml(name, database, pool);
  if (database_port != 0) {
    const std::string from = fmt::format("  port: {}\n", Env("VELK_TEST_MYSQL_PORT"));
    yaml.replace(yaml.find(from), from.size(), fmt::format("  port: {}\n", database_port));
  }
  yaml.replace(yaml.find("Port: 0\n"), 8,
               fmt::format("Port: {}\nTimeout: {}\nLog:\n  Level: {}\n", port, timeout_ms, log_level));
  if (max_conns > 0) yaml.insert(0, fmt::format("MaxConns: {}\n", max_conns));
  if (auto at = yaml.find("  idle: 50\n"); at != std::string::npos) yaml.replace(at, 11, "  idle: 10\n");
  for (const char* svc : {"authorization-grpc", "application-grpc"}) {
    const std::string from = fmt::format("  {}:\n    name: {}\n    target: 127.0.0.1:1\n", svc, svc);
    if (auto at = yaml.find(from); at != std::string::npos)
      yaml.replace(at, from.size(), fmt::format("  {}:\n    name: {}\n    target: {}\n", svc, svc, backend));
  }
  return LaunchServer(binary, port, yaml, fmt::format("{}/{}.yaml", dir, name), fmt::format("{}/{}.log", dir, name),
                      name);
}

// What a probe works in: a database of its own with the server's tables and a folder for the
// servers' files, both removed at the end, and the backends the creates call.
struct ProbeSite {
  explicit ProbeSite(const std::string& probe) : database(MakeDatabase(probe)) {
    std::string tmpl = fmt::format("/tmp/velk_{}.XXXXXX", probe);
    if (::mkdtemp(tmpl.data()) == nullptr) Die("mkdtemp failed");
    dir = tmpl;
    backend = StartBackend({&resources, &applications, &roles, &relations, &grants});
  }
  ~ProbeSite() {
    backend.server.reset();
    RunScript("", fmt::format("DROP DATABASE `{}`", database));
    (void)std::system(fmt::format("rm -rf '{}'", dir).c_str());
  }
  ProbeSite(const ProbeSite&) = delete;
  ProbeSite& operator=(const ProbeSite&) = delete;

  const std::string database;
  std::string dir;
  Resources resources;
  Applications applications;
  Roles roles;
  RoleRelations relations;
  Grants grants;
  Backend backend;
};

}  // namespace velk::bench::probe
