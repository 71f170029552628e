/*
 * Runs a MariaDB server as a child process, with its data and logs in a directory under the
 * system's temporary path. Start wipes that directory, installs the system tables and goes on to
 * Launch; Restart goes straight to Launch and so keeps the data. Launch counts the server as up
 * once it listens and a connection pool opens on it. A pid_ above zero marks a child not yet
 * reaped, which End signals, waits for and forgets. Failures come back as text, success as an
 * empty string.
 */
#include "tests/support/mysql/private_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/database/database.h"
#include "tests/support/net/ports.h"

extern char** environ;

namespace velk::test::mysql {

namespace {

// Goes to --user: mariadbd refuses to run as root unless root is named there explicitly.
std::string UserName() {
  const char* user = std::getenv("USER");
  if (user && *user) return user;
  return getuid() == 0 ? "root" : std::to_string(getuid());
}

// Starts `args` with `env` added to this process's environment, its output going to `out`.
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& out) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  // These arrays point into the strings of `args` and `envs`, which must stay unchanged until the
  // spawn call returns.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Appending keeps the output of earlier launches in the same file after a Restart.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The last 2000 bytes at most; a file that cannot be opened gives an empty string.
std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

PrivateServer::PrivateServer(int port, std::vector<std::string> env) : port_(port), env_(std::move(env)) {}

PrivateServer::~PrivateServer() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string PrivateServer::Start() {
  if (pid_ > 0) return "";
  // Process id and port keep parallel tests apart: process 4321 on port 3310 gets
  // velk-mariadb-4321-3310.
  dir_ = (std::filesystem::temp_directory_path() /
          ("velk-mariadb-" + std::to_string(getpid()) + "-" + std::to_string(port_)))
             .string();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  std::filesystem::create_directories(dir_ + "/data");
  const std::string user = UserName();
  pid_t install = Spawn({"mariadb-install-db", "--no-defaults", "--datadir=" + dir_ + "/data", "--user=" + user,
                         "--auth-root-authentication-method=socket", "--skip-test-db"},
                        {}, dir_ + "/install.log");
  int status = 0;
  if (install < 0 || waitpid(install, &status, 0) != install || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "mariadb-install-db failed: " + Tail(dir_ + "/install.log");
  return Launch();
}

std::string PrivateServer::Restart() {
  if (pid_ > 0) return "";
  if (dir_.empty()) return "the server was never installed";
  return Launch();
}

std::string PrivateServer::Launch() {
  const std::string user = UserName();
  pid_ = Spawn({"mariadbd", "--no-defaults", "--datadir=" + dir_ + "/data", "--port=" + std::to_string(port_),
                "--bind-address=127.0.0.1", "--socket=" + dir_ + "/mysqld.sock", "--pid-file=" + dir_ + "/mysqld.pid",
                "--log-error=" + dir_ + "/error.log", "--user=" + user, "--skip-grant-tables",
                "--innodb-buffer-pool-size=16M", "--skip-log-bin"},
               env_, dir_ + "/output.log");
  if (pid_ < 0) return "mariadbd did not start";
  // It listens once it takes connections.
  const auto started = velk::testing::WaitListening(pid_, port_, std::chrono::minutes(1));
  // The child has already ended, so its pid is forgotten first; the Stop below then signals and
  // waits for nothing.
  if (started.start == velk::testing::Start::kExited) pid_ = -1;
  if (started.start != velk::testing::Start::kListening) {
    Stop();
    return "mariadbd did not listen: " + Tail(dir_ + "/error.log");
  }
  // Listening alone does not prove that clients are served, so a pool is opened once and dropped.
  // If this fails, the server stays up until Stop.
  if (auto db = framework::database::NewDatabase(Config()); !db) return db.error().Text();
  return "";
}

void PrivateServer::Stop() { End(SIGTERM); }

void PrivateServer::Kill() { End(SIGKILL); }

void PrivateServer::End(int signal) {
  // Besides making a second Stop harmless, this keeps -1 away from kill, which would signal every
  // process this user may reach.
  if (pid_ <= 0) return;
  kill(pid_, signal);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

framework::database::Config PrivateServer::Config(const std::string& database) const {
  framework::database::Config cfg = framework::database::DefaultConfig();
  cfg.Host = "127.0.0.1";
  cfg.Port = static_cast<uint16_t>(port_);
  cfg.Username = "root";
  cfg.Database = database;
  cfg.Conn.Idle = 2;
  cfg.Conn.Maximum = 8;
  return cfg;
}

}  // namespace velk::test::mysql
