#include "tests/support/net/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velk::testing {

namespace {

constexpr const char* kLockDir = "/tmp/velk-test-ports";

// The ports a test may reserve: below the kernel's ephemeral range, which every socket bound to
// port 0 and every outgoing connection draws from; above it when the range starts too low.
std::pair<int, int> Range() {
  int low = 32768, high = 60999;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  in >> low >> high;
  if (low - 1 >= 12000) return {std::max(10000, low - 12000), low - 1};
  return {high + 1, 65535};
}

// True when nothing is bound to the port on any address (a listener, a connection in TIME_WAIT).
bool Unbound(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::mutex g_mu;
std::vector<int> g_held;  // lock files of the ports reserved, open until the process ends

// Socket inodes of the listening sockets on `port`, over IPv4 and IPv6.
std::set<unsigned long> ListeningInodes(int port) {
  std::set<unsigned long> out;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(s >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
      if (state != "0A") continue;  // TCP_LISTEN
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) out.insert(inode);
    }
  }
  return out;
}

}  // namespace

int ReservePort() {
  const auto [low, high] = Range();
  static std::mt19937 rng(static_cast<unsigned>(::getpid()) ^
                          static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::lock_guard lk(g_mu);
  ::mkdir(kLockDir, 01777);
  ::chmod(kLockDir, 01777);
  std::uniform_int_distribution<int> pick(low, high);
  for (int attempt = 0; attempt < 4000; ++attempt) {
    const int port = pick(rng);
    const std::string path = std::string(kLockDir) + "/" + std::to_string(port);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    bool mine = false;
    for (int held : g_held) {
      struct stat a{}, b{};
      mine = mine || (::fstat(held, &a) == 0 && ::fstat(fd, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev);
    }
    // flock would grant this process's own lock again through a second descriptor.
    if (mine || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || !Unbound(port)) {
      ::close(fd);
      continue;
    }
    g_held.push_back(fd);
    return port;
  }
  std::fprintf(stderr, "no loopback port could be reserved in %d-%d\n", low, high);
  std::abort();
}

Listeners ListenersOn(int port, pid_t pid) {
  Listeners l;
  const auto inodes = ListeningInodes(port);
  l.all = static_cast<int>(inodes.size());
  if (inodes.empty()) return l;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code rec;
    const std::string target = std::filesystem::read_symlink(e.path(), rec).string();
    unsigned long inode = 0;
    if (!rec && std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) ++l.of_pid;
  }
  return l;
}

StartOutcome WaitListening(pid_t pid, int port, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return {Start::kExited, status};
    const Listeners l = ListenersOn(port, pid);
    if (l.all > l.of_pid) return {Start::kTaken};
    if (l.of_pid > 0) return {Start::kListening};
    if (std::chrono::steady_clock::now() >= until) return {Start::kTimedOut};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velk::testing
