#pragma once
// velkserver processes for the create probes: each on a port of its own, its configuration and
// output in files of a folder of the probe's, its backends faked in the probe at one target.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "bench/apiinterface/app_backend.h"
#include "bench/apiinterface/create_probe.h"
#include "bench/apiinterface/resource_backend.h"
#include "bench/support/bench_support.h"
#include "bench/support/grpc_backend.h"

namespace velk::bench::probe {

using namespace std::chrono_literals;

inline uint16_t FreePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// A velkserver process on a port of its own, its output in a file beside its configuration.
struct ServerProcess {
  pid_t pid = -1;
  uint16_t port = 0;

  // Threads of the process now.
  int Threads() const {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
    return -1;
  }
  // CPU time the process has spent so far, user and system.
  double CpuSeconds() const {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i)
      if (i >= 12) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  void Stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
};

// `database_port`: where the server reaches MariaDB (a relay in front of it); 0: where the probe does.
inline ServerProcess StartServer(const std::string& binary, const std::string& dir, const std::string& name,
                                 const std::string& database, const std::string& backend, uint16_t database_port = 0) {
  ServerProcess s;
  s.port = FreePort();
  std::string yaml = ServerYaml(name, database, 50);
  if (database_port != 0) {
    const std::string from = fmt::format("  port: {}\n", Env("VELK_TEST_MYSQL_PORT"));
    yaml.replace(yaml.find(from), from.size(), fmt::format("  port: {}\n", database_port));
  }
  yaml.replace(yaml.find("Port: 0\n"), 8, fmt::format("Port: {}\nTimeout: 3000\nLog:\n  Level: error\n", s.port));
  if (auto at = yaml.find("  idle: 50\n"); at != std::string::npos) yaml.replace(at, 11, "  idle: 10\n");
  for (const char* svc : {"authorization-grpc", "application-grpc"}) {
    const std::string from = fmt::format("  {}:\n    name: {}\n    target: 127.0.0.1:1\n", svc, svc);
    if (auto at = yaml.find(from); at != std::string::npos)
      yaml.replace(at, from.size(), fmt::format("  {}:\n    name: {}\n    target: {}\n", svc, svc, backend));
  }
  const std::string cfg = fmt::format("{}/{}.yaml", dir, name), log = fmt::format("{}/{}.log", dir, name);
  std::ofstream(cfg) << yaml;
  const std::string flag = "-f";
  std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>(flag.c_str()),
                             const_cast<char*>(cfg.c_str()), nullptr};
  s.pid = ::fork();
  if (s.pid < 0) Die("fork failed");
  if (s.pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  for (int i = 0; i < 600; ++i) {
    try {
      (void)Fetch(s.port, "GET", "/", "");
      return s;
    } catch (const std::exception&) {
      int status = 0;
      if (::waitpid(s.pid, &status, WNOHANG) == s.pid) Die(fmt::format("{} stopped; see {}", name, log));
      std::this_thread::sleep_for(100ms);
    }
  }
  Die(fmt::format("{} does not listen; see {}", name, log));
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
