#pragma once
// A velkserver process a probe starts on a port of its own: its configuration and output in files
// the probe names, what /proc tells of it, and its stop.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "bench/support/bench_support.h"

namespace velk::bench {

inline uint16_t FreePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

struct ServerProcess {
  pid_t pid = -1;
  uint16_t port = 0;

  // A number field of /proc/<pid>/status ("Threads:", "VmRSS:" in kB); -1 when it is not there.
  int64_t StatusField(const char* field) const {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with(field)) return std::atoll(line.c_str() + std::strlen(field));
    return -1;
  }
  int Threads() const { return static_cast<int>(StatusField("Threads:")); }
  int64_t RssKb() const { return StatusField("VmRSS:"); }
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

// Writes `yaml` to `cfg`, runs `binary -f cfg` with its output added to `log`, and returns once it
// answers on `port` (which the configuration names); dies when it stops or does not listen in 60 s.
inline ServerProcess LaunchServer(const std::string& binary, uint16_t port, const std::string& yaml,
                                  const std::string& cfg, const std::string& log, const std::string& name) {
  using namespace std::chrono_literals;
  ServerProcess s;
  s.port = port;
  std::ofstream(cfg) << yaml;
  const std::string flag = "-f";
  std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>(flag.c_str()),
                             const_cast<char*>(cfg.c_str()), nullptr};
  s.pid = ::fork();
  if (s.pid < 0) Die("fork failed");
  if (s.pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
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

}  // namespace velk::bench
