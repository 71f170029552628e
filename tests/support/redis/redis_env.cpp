/*
 * Gives tests the addresses and client settings of the shared Redis servers, a key prefix of this
 * process, and redis-server children a test may pause or kill. Addresses come from environment
 * variables or defaults, and each config builder adds them to the same base settings. Keys with
 * the prefix are deleted when the test program ends. A private server tracks its child by pid:
 * Start sets it, while Kill and Stop reap the child and reset it to -1.
 */
#include "tests/support/redis/redis_env.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "framework/context/context.h"
#include "framework/redis/client.h"
#include "framework/redis/connection.h"
#include "framework/redis/errors.h"
#include "tests/support/net/ports.h"

extern char** environ;

namespace velk::testsupport::redis {

namespace {

// A variable set to nothing counts as unset and gives the fallback.
std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

// Puts the host before each port of a comma list. With "26380,26381" the first comma is at 5,
// giving 26380; start becomes 6, no further comma is found, and the rest, 26381, ends the list.
std::vector<std::string> Addrs(const char* var, const std::string& fallback) {
  std::vector<std::string> out;
  std::string ports = Env(var, fallback);
  size_t start = 0;
  for (;;) {
    auto comma = ports.find(',', start);
    out.push_back(Host() + ":" + ports.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

framework::redis::Config Base() {
  auto c = framework::redis::DefaultConfig();
  c.Timeout = std::chrono::seconds(3);
  c.PoolSize = 4;
  c.IdleConn = 1;
  return c;
}

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Deletes the process's keys when the test program ends.
class Cleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    Purge(SingleConfig());
    Purge(ClusterConfig());
  }

 private:
  // Collects the keys first and deletes them after the scan. Each key gets its own DEL because
  // cluster keys hash to different slots, and one DEL across slots is refused. A failed deletion
  // does not fail the test run.
  static void Purge(const framework::redis::Config& cfg) {
    auto client = framework::redis::Client::New(cfg);
    Context ctx;
    std::vector<std::string> keys;
    (void)client->Scan(ctx, "*" + KeyPrefix() + "*", 1000, [&](const std::string& k) { keys.push_back(k); });
    std::vector<framework::redis::Command> dels;
    for (const auto& k : keys) dels.push_back({"DEL", k});
    if (!dels.empty()) (void)client->Pipeline(ctx, dels);
    (void)client->Close();
  }
};

const bool kCleanupRegistered = (::testing::AddGlobalTestEnvironment(new Cleanup()), true);

}  // namespace

std::string Host() { return Env("VELK_TEST_REDIS_HOST", "127.0.0.1"); }
int Port() { return std::stoi(Env("VELK_TEST_REDIS_PORT", "26379")); }
std::string Addr() { return Host() + ":" + std::to_string(Port()); }

std::string SentinelAddr() { return Host() + ":" + Env("VELK_TEST_REDIS_SENTINEL_PORT", "26382"); }
std::string SentinelMasterName() { return "velk-master"; }
std::string SentinelPassword() { return "velk-sentinel-pass"; }
std::vector<std::string> PairAddrs() { return Addrs("VELK_TEST_REDIS_PAIR_PORTS", "26380,26381"); }
std::string PairUser() { return "velk"; }
std::string PairPassword() { return "velk-pair-pass"; }
std::vector<std::string> ClusterAddrs() { return Addrs("VELK_TEST_REDIS_CLUSTER_PORTS", "26390,26391,26392"); }

const std::string& KeyPrefix() {
  (void)kCleanupRegistered;
  // Worked out once: a binary named redis_test with pid 4242 gets "velktest:redis_test:4242:". If
  // the link cannot be read, the name is "test" and the pid still tells processes apart.
  static const std::string prefix = [] {
    std::string exe = "test";
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) exe = p.filename().string();
    return "velktest:" + exe + ":" + std::to_string(getpid()) + ":";
  }();
  return prefix;
}

std::string Key(const std::string& name) { return KeyPrefix() + name; }

framework::redis::Config SingleConfig() {
  auto c = Base();
  c.Host = Addr();
  return c;
}

framework::redis::Config SentinelConfig() {
  auto c = Base();
  c.Host = SentinelAddr();
  c.MasterName = SentinelMasterName();
  c.SentinelPassword = SentinelPassword();
  c.Username = PairUser();
  c.Password = PairPassword();
  return c;
}

framework::redis::Config ClusterConfig() {
  auto c = Base();
  c.Host = Join(ClusterAddrs());
  return c;
}

int FreePort() { return velk::testing::ReservePort(); }

// The zeroed address asks for port 0, so the kernel picks a free one at bind and getsockname reads
// it back.
int ListenOnLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  listen(fd, 16);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more look after the deadline, so a condition that came true during the last sleep still
  // counts.
  return cond();
}

PrivateServer::PrivateServer(int port) : port_(port) {}

PrivateServer::~PrivateServer() {
  // The child must be gone before its directory, since it may still write there. The error_code
  // overload keeps a failed removal from throwing.
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string PrivateServer::Addr() const { return "127.0.0.1:" + std::to_string(port_); }

bool PrivateServer::Start(const std::vector<std::string>& extra, bool until_loaded) {
  if (pid_ > 0) return true;
  // Chosen once and kept over restarts, so a restarted server finds the data it saved.
  if (dir_.empty()) {
    dir_ = (std::filesystem::temp_directory_path() / ("velk-redis-" + std::to_string(getpid()) + "-" +
                                                      std::to_string(port_)))
               .string();
    std::filesystem::create_directories(dir_);
  }
  std::string port = std::to_string(port_);
  std::vector<std::string> args = {"redis-server", "--port",      port,  "--bind",       "127.0.0.1",
                                   "--save",       "",            "--appendonly", "no", "--dir",
                                   dir_,           "--logfile",   dir_ + "/redis.log"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change before the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "redis-server", nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return false;
  }
  // Answers count only from this server: its own process listens on the port, and no other.
  const auto started = velk::testing::WaitListening(pid_, port_, std::chrono::seconds(10)).start;
  // Kill reaps a child that runs but never listened. For one that has exited, pid_ is cleared
  // first, so Kill cannot signal a reused pid.
  if (started != velk::testing::Start::kListening) {
    if (started == velk::testing::Start::kExited) pid_ = -1;  // reaped already
    Kill();
    return false;
  }
  framework::redis::detail::DialOptions opts;
  opts.timeout = std::chrono::milliseconds(200);
  // Up to 600 tries with 50 ms between them: about 30 s, plus the time the attempts take.
  for (int i = 0; i < 600; ++i) {
    Context ctx;
    if (auto c = framework::redis::detail::Connection::Dial(ctx, Addr(), opts)) {
      auto pong = (*c)->Exec(ctx, {"PING"});
      if (pong) return true;
      if (!until_loaded && framework::redis::IsNotNow(pong.error())) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void PrivateServer::Pause() {
  if (pid_ <= 0 || paused_) return;
  kill(pid_, SIGSTOP);
  paused_ = true;
}

void PrivateServer::Resume() {
  if (pid_ <= 0 || !paused_) return;
  kill(pid_, SIGCONT);
  paused_ = false;
}

// SIGKILL also ends a stopped process, so no Resume is needed.
void PrivateServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  paused_ = false;
}

void PrivateServer::Stop() {
  if (pid_ <= 0) return;
  Resume();  // a stopped process would never act on the signal below
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace velk::testsupport::redis
