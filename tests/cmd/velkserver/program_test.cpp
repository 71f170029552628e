// The program as an operator may start it: its log on a pipe whose reader stops reading, standard
// output or error closed, a zone that names a folder. Each case runs the real program on this
// test's database and a fake terminal backend, and speaks HTTP to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/torv/svc/terminal/terminal_group.pb.h"
#include "tests/cmd/velkserver/apiinterface/claims.h"
#include "tests/cmd/velkserver/apiinterface/resource_store.h"
#include "tests/cmd/velkserver/application/app_store.h"
#include "tests/support/http/http_client.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/net/ports.h"
#include "tests/support/net/tcp_relay.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace t = zel::svc::terminal;
using Clock = std::chrono::steady_clock;
using velk::test_support::Answer;
using velk::test_support::ReceivedCall;
using velk::testing::FakeBackends;
using velk::testing::HttpClient;
using velk::testing::HttpReply;
using namespace std::chrono_literals;

const std::string kCreateGroup = "/zel.svc.terminal.TerminalGroupService/CreateGroup";

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One request on a connection of its own, given up (nullopt) when no answer comes within `within`.
std::optional<HttpReply> Request(uint16_t port, const std::string& target, const std::string& body,
                                 std::chrono::milliseconds within) {
  auto answer = std::make_shared<std::promise<HttpReply>>();
  auto got = answer->get_future();
  std::thread([answer, port, target, body] {
    try {
      HttpClient client(port);
      answer->set_value(client.Post(target, body));
    } catch (...) {
      answer->set_value(HttpReply{});
    }
  }).detach();
  if (got.wait_for(within) != std::future_status::ready) return std::nullopt;
  return got.get();
}

std::optional<HttpReply> CreateGroup(uint16_t port, const std::string& name, std::chrono::milliseconds within = 20s) {
  return Request(port, "/api/v2/terminal/group/single",
                 R"({"name":")" + name + R"(","created_by_user_id":1,"created_by_user_name":"admin"})", within);
}

// The program, started with the given descriptors as its standard output and error (-1: closed)
// and extra environment variables.
class Program {
 public:
  ~Program() { Stop(); }

  void Start(const std::string& config, int out, int err, const std::vector<std::string>& env = {}) {
    std::string bin = VELKSERVER_BIN;
    std::string flag = "-f";
    std::string path = config;
    std::vector<char*> argv = {bin.data(), flag.data(), path.data(), nullptr};
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      bool replaced = false;
      for (const auto& x : env) replaced = replaced || v.substr(0, v.find('=') + 1) == x.substr(0, x.find('=') + 1);
      if (!replaced) vars.push_back(v);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // Only what is safe between fork and exec.
      for (const auto& [from, to] : {std::pair{out, STDOUT_FILENO}, std::pair{err, STDERR_FILENO}}) {
        if (from < 0) close(to);
        else if (from != to) dup2(from, to);
      }
      execve(bin.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }

  // Starts the program on a reserved port with the configuration `config` writes for it, and waits
  // until the program's own process listens there and no other does; a port taken meanwhile costs
  // another start on another port. The port, or 0 when the program never served.
  uint16_t Serve(const std::function<std::string(uint16_t)>& config, int out, int err,
                 const std::vector<std::string>& env = {}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto port = static_cast<uint16_t>(velk::testing::ReservePort());
      Start(config(port), out, err, env);
      const auto started = velk::testing::WaitListening(pid_, port, 60s);
      if (started.start == velk::testing::Start::kListening) return port;
      if (started.start == velk::testing::Start::kExited) pid_ = -1;
      Stop();
    }
    return 0;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // What descriptor `fd` of the running program refers to.
  std::string Descriptor(int fd) const {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd), ec);
    return ec ? "<closed>" : target.string();
  }

  void Terminate() const { kill(pid_, SIGTERM); }

  // The threads the running program has now (0 once it has ended).
  int Threads() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 0;
  }

  // The program's wait status once it has ended, or nullopt while it runs on after `within`.
  std::optional<int> Ended(std::chrono::milliseconds within) {
    const auto until = Clock::now() + within;
    while (pid_ > 0) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return st;
      }
      if (Clock::now() >= until) break;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto until = Clock::now() + 20s;
    while (Running() && Clock::now() < until) std::this_thread::sleep_for(20ms);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("velkserver_program_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    shipped_ = Slurp(std::filesystem::current_path() / "etc/velkservice.yaml");
    ASSERT_FALSE(shipped_.empty());
    ASSERT_TRUE(db_.ok()) << db_.error();
    t::CreateGroupResponse reply;
    reply.mutable_group()->set_id("g1");
    reply.mutable_group()->set_name("ops");
    const std::string answer = reply.SerializeAsString();
    // A group named "slow" takes longer than the request's time limit.
    backends_->SetHandler(kCreateGroup, [reply](const ReceivedCall& call) {
      if (call.Request<t::CreateGroupRequest>().name() == "slow") std::this_thread::sleep_for(5s);
      return Answer::Reply(reply);
    });
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The shipped configuration on this test's database (at `db_port`), a port of its own, a
  // request time limit (1.5 s unless given), the terminal backend at the fake, and debug lines, so
  // that every request logs.
  std::string Config(uint16_t port, int db_port, int timeout_ms = 1500) {
    std::string s = shipped_;
    auto set = [&s](const std::string& line, const std::string& with) {
      const auto at = s.find(line);
      ASSERT_NE(at, std::string::npos) << line;
      s.replace(at, line.size(), with);
    };
    set("Port: 8888", "Port: " + std::to_string(port));
    set("Timeout: 3000", "Timeout: " + std::to_string(timeout_ms));
    set("  Level: info", "  Level: debug");
    set("  port: 23306\n", "  port: " + std::to_string(db_port) + "\n");
    set("  database: velk\n", "  database: " + db_.name() + "\n");
    set("target: 127.0.0.1:9101", "target: " + backends_.Target());
    set("  crontab-ping-app:\n    enable: true", "  crontab-ping-app:\n    enable: false");
    if (!redis_.empty()) set("host: 127.0.0.1:26379", "host: " + redis_);
    const auto path = dir_ / ("velkservice-" + std::to_string(++configs_) + ".yaml");
    std::ofstream(path) << s;
    return path.string();
  }

  // The program serving creates: its database through `db`, every backend of the creates at the
  // fake, a request time limit of `timeout_ms`, its log to ErrPath(). Answers its port (0: it did
  // not start, or the relay did not).
  uint16_t ServeCreates(Program& program, const velk::test::mysql::TcpRelay& db, int timeout_ms) {
    if (!db.ok()) return 0;
    const int err = open(ErrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const uint16_t port = program.Serve(
        [&](uint16_t p) {
          const std::string path = Config(p, db.Port(), timeout_ms);
          std::string c = Slurp(path);
          for (const std::string t : {"target: 127.0.0.1:9105", "target: 127.0.0.1:9107"})
            c.replace(c.find(t), t.size(), "target: " + backends_.Target());
          std::ofstream(path) << c;
          return path;
        },
        null, err);
    close(err);
    close(null);
    return port;
  }
  std::filesystem::path ErrPath() const { return dir_ / "stderr"; }

  // The calls of an application's create and take-back beside the application and its role,
  // answered at once (`batch_create`: the permissions' too).
  void AnswerTheApplicationsOtherCalls(bool batch_create = true) {
    backends_->SetAnswer(velk::test::app::kRel + "CreateRoleAppRel", Answer::Reply(google::protobuf::Empty()));
    backends_->SetAnswer(velk::test::app::kRel + "DeleteRoleAppRel", Answer::Reply(google::protobuf::Empty()));
    if (batch_create)
      backends_->SetAnswer(velk::test::app::kPerm + "BatchCreateResourcePermission",
                           Answer::Reply(brel::svc::authorization::BatchCreateResourcePermissionResponse()));
    backends_->SetAnswer(velk::test::app::kPerm + "BatchRemoveResourcePermission",
                         Answer::Reply(google::protobuf::Empty()));
  }

  // A stop that took `took` ended with status 0 within the grace and a second (and a margin for a
  // slow machine); answers the end of the program's log.
  std::string EndedInTime(const std::optional<int>& status, Clock::duration took) {
    const std::string log = Slurp(ErrPath());
    const std::string tail = log.substr(log.size() - std::min<size_t>(log.size(), 3000));
    EXPECT_TRUE(status) << "the program did not end";
    if (!status) return tail;
    EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_LT(took, 13s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n" << tail;
    return tail;
  }

  std::filesystem::path dir_;
  std::string shipped_;
  int configs_ = 0;
  std::string redis_;  // the program's Redis (host:port); none: the shipped one
  velk::test::mysql::TestDatabase& db_ = velk::test::mysql::TestDatabase::Shared();
  FakeBackends backends_;
};

// Everything the descriptor holds now, without waiting.
std::string Drain(int fd) {
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

// Backend calls that wait, each once it has come, until the test lets them go.
class Gate {
 public:
  void Wait() {
    std::unique_lock lk(mu_);
    ++came_;
    cv_.notify_all();
    cv_.wait_for(lk, 60s, [this] { return open_; });
  }
  bool Came(int n, std::chrono::seconds within) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, within, [&] { return came_ >= n; });
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int came_ = 0;
  bool open_ = false;
};

// Backend calls held, each once it has come, until a time after the stop has begun: the test tells
// them when it began.
class AfterStop {
 public:
  void Wait(Clock::duration after) {
    std::unique_lock lk(mu_);
    ++came_;
    cv_.notify_all();
    cv_.wait_for(lk, 60s, [this] { return term_.has_value(); });
    const auto until = term_ ? *term_ + after : Clock::now();
    lk.unlock();
    std::this_thread::sleep_until(until);
  }
  bool Came(int n, std::chrono::seconds within) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, within, [&] { return came_ >= n; });
  }
  void Began(Clock::time_point term) {
    std::lock_guard lk(mu_);
    term_ = term;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int came_ = 0;
  std::optional<Clock::time_point> term_;
};

int64_t Count(velk::test::mysql::TestDatabase& db, const std::string& query) {
  int64_t n = -1;
  (void)db.Handle()->QueryRowxContext(velk::Context::Background(), query).Scan({&n});
  return n;
}

// A batch create's body of `items` interfaces named <prefix>-<i>, each at /<prefix>/<i>.
std::string BatchBody(const std::string& prefix, int items) {
  std::string batch = R"({"api_interfaces":[)";
  for (int i = 0; i < items; ++i)
    batch += (i > 0 ? "," : "") + std::string(R"({"name":")") + prefix + "-" + std::to_string(i) +
             R"(","api_path":"/)" + prefix + "/" + std::to_string(i) +
             R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})";
  return batch + "]}";
}

// A batch sent to the program on `port` whose backend call `held` holds: once the call has come,
// `before` runs and the program gets its SIGTERM. Its answer, the program's end and how long the
// stop took; the lines say what they were.
struct BatchAtTheStop {
  std::optional<HttpReply> reply;
  std::optional<int> status;
  Clock::duration took{};
  Clock::time_point term;
};
BatchAtTheStop StopWithABatchUnderWay(Program& program, uint16_t port, AfterStop& held, const std::string& batch,
                                      const std::function<void()>& before = {}) {
  auto answer = std::async(std::launch::async, [port, &batch] {
    return Request(port, "/api/v2/application/apiinterface/create/batch", batch, 60s);
  });
  const bool came = held.Came(1, 30s);
  if (before) before();
  BatchAtTheStop out;
  out.term = Clock::now();
  program.Terminate();
  held.Began(out.term);
  EXPECT_TRUE(came) << "the batch did not reach the backend";
  out.status = program.Ended(60s);
  out.took = Clock::now() - out.term;
  out.reply = answer.get();
  std::cout << "the stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(out.took).count()
            << " ms; the batch was answered "
            << (out.reply ? std::to_string(out.reply->status) + " " + out.reply->body : "nothing") << "\n";
  return out;
}

}  // namespace

// Standard error on a pipe whose reader stops reading: once the pipe is full, requests are still
// answered (a request over its time limit with 503), the lines that found no room are dropped, and
// when the reader is back one line says how many.
TEST_F(ProgramTest, ALogReaderThatStopsCostsLinesNotAnswers) {
  const std::string fifo = (dir_ / "log").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETPIPE_SZ, 4096);
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Program program;
  const uint16_t port = program.Serve([&](uint16_t p) { return Config(p, db_.server().port); }, null, writer);
  close(writer);
  close(null);
  ASSERT_NE(port, 0);

  // Nobody reads: the pipe fills with the first requests' lines.
  for (int i = 0; i < 40; ++i) {
    auto r = CreateGroup(port, "g" + std::to_string(i));
    ASSERT_TRUE(r) << "request " << i << " got no answer";
    EXPECT_EQ(r->status, 200) << i;
  }
  int held = 0;
  ioctl(reader, FIONREAD, &held);
  EXPECT_GT(held, 3000) << "the log pipe never filled";
  auto slow = CreateGroup(port, "slow");
  ASSERT_TRUE(slow) << "the request over its time limit got no answer";
  EXPECT_EQ(slow->status, 503);
  auto cheap = CreateGroup(port, "after");
  ASSERT_TRUE(cheap);
  EXPECT_EQ(cheap->status, 200);

  // The reader is back: the next lines say how many were dropped.
  std::string log = Drain(reader);
  std::smatch dropped;
  const std::regex notice(R"re("msg":"log lines dropped","count":([0-9]+))re");
  const auto until = Clock::now() + 30s;
  while (!std::regex_search(log, dropped, notice) && Clock::now() < until) {
    auto again = CreateGroup(port, "back");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    std::this_thread::sleep_for(100ms);
    log += Drain(reader);
  }
  ASSERT_FALSE(dropped.empty()) << "no line counted the dropped lines";
  EXPECT_GT(std::stoll(dropped[1].str()), 0);
  program.Stop();
  close(reader);
}

// Started with standard error closed (and standard output too), the program opens nothing in their
// place that it then writes its lines into: neither its database connection nor anything else.
TEST_F(ProgramTest, ClosedStandardDescriptorsAreNotTakenByTheDatabaseConnection) {
  for (const bool close_out : {false, true}) {
    SCOPED_TRACE(close_out ? "2>&- >&-" : "2>&-");
    velk::testing::TcpRelay relay(db_.server().port);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Program program;
    const uint16_t port = program.Serve([&](uint16_t p) { return Config(p, relay.Port()); }, close_out ? -1 : null, -1);
    close(null);
    ASSERT_NE(port, 0);
    EXPECT_EQ(program.Descriptor(STDERR_FILENO), "/dev/null");
    EXPECT_EQ(program.Descriptor(STDOUT_FILENO), "/dev/null");
    for (int i = 0; i < 20; ++i) {
      auto r = CreateGroup(port, "g" + std::to_string(i));
      ASSERT_TRUE(r) << i;
      EXPECT_EQ(r->status, 200) << i;
    }
    program.Stop();
    EXPECT_FALSE(relay.Accepted().empty()) << "the program never reached its database";
    const std::string sent = relay.Sent();
    EXPECT_EQ(sent.find("\"level\":"), std::string::npos) << "log lines went to the database";
    EXPECT_EQ(sent.find("Starting server"), std::string::npos) << "the start line went to the database";
  }
}

// A zone that names a folder or nothing: the C library takes it as UTC, and so does the program,
// which starts, serves and stamps its lines in UTC.
TEST_F(ProgramTest, AZoneNamingAFolderIsUtcAndTheProgramServes) {
  for (const std::string tz : {"Europe", ":"}) {
    SCOPED_TRACE("TZ=" + tz);
    const auto err_path = dir_ / "stderr";
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Program program;
    const uint16_t port = program.Serve([&](uint16_t p) { return Config(p, db_.server().port); }, null, err, {"TZ=" + tz});
    close(err);
    close(null);
    ASSERT_NE(port, 0) << Slurp(err_path);
    auto r = CreateGroup(port, "ops");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    program.Stop();
    const std::string log = Slurp(err_path);
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(log, stamp, std::regex(R"re("time":"([^"]+)")re"))) << log.substr(0, 500);
    EXPECT_EQ(stamp[1].str().back(), 'Z') << stamp[1];
  }
}

// A stop whose grace period (10 s) ends with a handler still waiting on its backend: the program
// ends there with a stop's status, saying so, and destroys nothing the handler still uses. The
// backend answers as soon as the program lets a database connection go after the grace period,
// which it does when it tears its services down, so that the handler runs on through any teardown.
TEST_F(ProgramTest, AStopThatLeavesAHandlerRunningEndsWithoutDestroyingWhatItUses) {
  struct Hold {
    std::mutex mu;
    std::condition_variable cv;
    bool called = false;
    bool released = false;
  };
  auto hold = std::make_shared<Hold>();
  t::CreateGroupResponse reply;
  reply.mutable_group()->set_id("g1");
  backends_->SetHandler(kCreateGroup, [hold, reply](const ReceivedCall&) {
    std::unique_lock lk(hold->mu);
    hold->called = true;
    hold->cv.notify_all();
    hold->cv.wait_for(lk, 60s, [&hold] { return hold->released; });
    return Answer::Reply(reply);
  });
  auto release = [hold] {
    std::lock_guard lk(hold->mu);
    hold->released = true;
    hold->cv.notify_all();
  };

  velk::testing::TcpRelay db(db_.server().port);
  const auto err_path = dir_ / "stderr";
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Program program;
  const uint16_t port = program.Serve([&](uint16_t p) { return Config(p, db.Port(), 60000); }, null, err);
  close(err);
  close(null);
  ASSERT_NE(port, 0) << Slurp(err_path);

  auto answer = std::async(std::launch::async, [port] { return CreateGroup(port, "outlives", 60s); });
  {
    std::unique_lock lk(hold->mu);
    ASSERT_TRUE(hold->cv.wait_for(lk, 20s, [&hold] { return hold->called; })) << "the backend was never called";
  }
  const auto term = Clock::now();
  program.Terminate();
  std::this_thread::sleep_for(9500ms);
  const size_t ended = db.Ended();
  std::optional<int> status;
  while (!(status = program.Ended(5ms)) && Clock::now() - term < 60s) {
    if (db.Ended() > ended) release();
  }
  const auto took = Clock::now() - term;
  release();

  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_LT(took, 20s);
  auto r = answer.get();
  ASSERT_TRUE(r) << "the request got no answer";
  EXPECT_EQ(r->status, 503);
  const std::string log = Slurp(err_path);
  EXPECT_NE(log.find("handlers still running at exit"), std::string::npos) << log.substr(log.size() - std::min<size_t>(log.size(), 2000));
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(log.find(report), std::string::npos) << log.substr(log.find(report), 3000);
}

// Creates that made their resource but whose row is not stored within the request's time limit
// (a relay on the program's database link holds the insert back), then a stop right after their
// answers, while the backend holds every removal of their take-backs longer than any grace: the
// stop ends within the handlers' grace (10 s) and a second, saying in one line how many
// take-backs it leaves to their claims' lapse.
TEST_F(ProgramTest, AStopRightAfterLateCreatesEndsWithinTheGraceLeavingTheirTakeBacks) {
  // Fewer than the threads the fake backend answers on, which the held removals keep.
  constexpr int kCreates = 3;
  struct Hold {
    std::mutex mu;
    std::condition_variable cv;
    int removals = 0;
    bool released = false;
  };
  auto hold = std::make_shared<Hold>();
  velk::test::apiinterface::ResourceStore resources(*backends_);
  resources.BeforeDelete([hold](const std::string&) {
    std::unique_lock lk(hold->mu);
    ++hold->removals;
    hold->cv.notify_all();
    hold->cv.wait_for(lk, 90s, [&hold] { return hold->released; });
  });
  auto release = [hold] {
    std::lock_guard lk(hold->mu);
    hold->released = true;
    hold->cv.notify_all();
  };
  velk::test::mysql::TcpRelay db(db_.server().host, db_.server().port);
  Program program;
  const uint16_t port = ServeCreates(program, db, 3000);
  ASSERT_NE(port, 0) << Slurp(ErrPath());

  db.SlowDown("INSERT INTO api_interface(", 5s);
  std::vector<std::future<std::optional<HttpReply>>> creates;
  for (int i = 0; i < kCreates; ++i)
    creates.push_back(std::async(std::launch::async, [port, i] {
      return Request(port, "/api/v2/application/apiinterface/create",
                     R"({"name":"stop-)" + std::to_string(i) + R"(","api_path":"/stop/)" + std::to_string(i) +
                         R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})",
                     20s);
    }));
  for (auto& c : creates) {
    auto r = c.get();
    ASSERT_TRUE(r) << "a create got no answer";
    EXPECT_EQ(r->status, 503);
  }
  {
    std::unique_lock lk(hold->mu);
    EXPECT_TRUE(hold->cv.wait_for(lk, 10s, [&hold] { return hold->removals == kCreates; }))
        << "removals begun: " << hold->removals << " of " << kCreates;
  }
  const auto term = Clock::now();
  program.Terminate();
  const auto status = program.Ended(60s);
  const auto took = Clock::now() - term;
  release();
  std::cout << "the stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // The grace and a second, and a margin for a slow machine.
  EXPECT_LT(took, 13s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  const std::string log = Slurp(ErrPath());
  const std::string left = R"("msg":"take-backs still running at the stop are left, their claims lapse")";
  const auto at = log.find(left);
  EXPECT_NE(at, std::string::npos) << log.substr(log.size() - std::min<size_t>(log.size(), 2000));
  if (at != std::string::npos) {
    EXPECT_EQ(log.find(left, at + 1), std::string::npos) << "one line";
    EXPECT_NE(log.find(R"("take_backs":)" + std::to_string(kCreates), at), std::string::npos) << log.substr(at, 300);
  }
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(log.find(report), std::string::npos) << log.substr(log.find(report), 3000);
}

// Creates answered past their time limit whose take-backs are done, then a clean stop while the
// server still has their claims to remove (a relay slows every statement that removes claims): the
// stop removes them within the grace, and another server serves the names at once.
TEST_F(ProgramTest, ACleanStopRemovesTheClaimsItHolds) {
  constexpr int kCreates = 4;
  // Claims an earlier case's program left to lapse are not this one's.
  ASSERT_TRUE(db_.Exec("DELETE FROM create_claim"));
  auto slow = std::make_shared<std::atomic<bool>>(true);
  velk::test::apiinterface::ResourceStore resources(*backends_);
  resources.BeforeCreate([slow](const std::string&) {
    if (*slow) std::this_thread::sleep_for(2500ms);
  });
  velk::test::mysql::TcpRelay db(db_.server().host, db_.server().port);
  Program program;
  const uint16_t port = ServeCreates(program, db, 1500);
  ASSERT_NE(port, 0) << Slurp(ErrPath());

  db.SlowDown("DELETE FROM create_claim", 700ms);
  auto interface = [](int i) {
    return R"({"name":"clean-)" + std::to_string(i) + R"(","api_path":"/clean/)" + std::to_string(i) +
           R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})";
  };
  std::vector<std::future<std::optional<HttpReply>>> creates;
  for (int i = 0; i < kCreates; ++i)
    creates.push_back(std::async(std::launch::async, [port, i, &interface] {
      return Request(port, "/api/v2/application/apiinterface/create", interface(i), 20s);
    }));
  for (auto& c : creates) {
    auto r = c.get();
    ASSERT_TRUE(r) << "a create got no answer";
    EXPECT_EQ(r->status, 503) << r->body;
  }
  const auto until = Clock::now() + 20s;
  while ((resources.Made() < kCreates || !resources.Names().empty()) && Clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(resources.Names().empty()) << "the take-backs removed what the creates made";
  const auto term = Clock::now();
  program.Terminate();
  const auto status = program.Ended(60s);
  const auto took = Clock::now() - term;
  const std::string tail = EndedInTime(status, took);
  ASSERT_TRUE(status);
  const std::string log = Slurp(ErrPath());
  int64_t rows = -1;
  EXPECT_TRUE(db_.Handle()->QueryRowxContext(velk::Context::Background(), "SELECT COUNT(*) FROM create_claim").Scan({&rows}));
  EXPECT_EQ(rows, 0) << "claim rows left by the stopped server\n" << tail;

  *slow = false;
  velk::testing::TestServer other({.backends = &backends_, .timeout = 3s});
  ASSERT_TRUE(other.ok()) << other.error();
  HttpClient client(other.Port());
  for (int i = 0; i < kCreates; ++i) {
    auto r = client.Post("/api/v2/application/apiinterface/create", interface(i));
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_NE(r.body.find(R"("code":0)"), std::string::npos) << i << ": " << r.body;
  }
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(log.find(report), std::string::npos) << log.substr(log.find(report), 3000);
}

// A stop that begins while a batch of 2,000 interfaces claims its names (on a link 20 ms a round
// trip): the batch makes nothing at the backend, neither before the stop answers it nor after, it is
// answered as a request refused at the stop (HTTP 503), and the claims it took are removed by the
// program's end.
TEST_F(ProgramTest, AStopDuringABatchsClaimsLetsItMakeNothing) {
  constexpr int kItems = 2000;
  ASSERT_TRUE(db_.Exec("DELETE FROM create_claim"));
  velk::test::apiinterface::ResourceStore resources(*backends_);
  velk::test::mysql::TcpRelay db(db_.server().host, db_.server().port);
  Program program;
  const uint16_t port = ServeCreates(program, db, 60000);
  ASSERT_NE(port, 0) << Slurp(ErrPath());

  db.Delay(20ms);
  const std::string batch = BatchBody("claiming", kItems);
  auto answer = std::async(std::launch::async, [port, &batch] {
    return Request(port, "/api/v2/application/apiinterface/create/batch", batch, 60s);
  });
  // The claim phase has begun once its first rows are there.
  auto claimed = [this] {
    int64_t rows = -1;
    (void)db_.Handle()->QueryRowxContext(velk::Context::Background(), "SELECT COUNT(*) FROM create_claim").Scan({&rows});
    return rows;
  };
  const auto until = Clock::now() + 30s;
  while (claimed() <= 0 && Clock::now() < until) std::this_thread::sleep_for(20ms);
  const int64_t at_term = claimed();
  ASSERT_GT(at_term, 0) << "the batch never began to claim";
  ASSERT_LT(at_term, 2 * kItems) << "the batch claimed every name before the stop";
  EXPECT_EQ(resources.Made(), 0);
  const auto term = Clock::now();
  program.Terminate();
  const auto status = program.Ended(60s);
  const auto took = Clock::now() - term;
  const auto reply = answer.get();
  std::cout << "the stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms; the batch was answered " << (reply ? std::to_string(reply->status) + " " + reply->body : "nothing")
            << "\n";
  const std::string tail = EndedInTime(status, took);
  const std::string log = Slurp(ErrPath());
  // Refused for the stop: answered as the server answers what it cannot serve at its stop.
  ASSERT_TRUE(reply) << "the batch got no answer";
  EXPECT_EQ(reply->status, 503) << reply->body;
  EXPECT_EQ(reply->body, "Service Unavailable\n");
  EXPECT_NE(log.find("the server is stopping"), std::string::npos) << tail;
  EXPECT_EQ(resources.Made(), 0) << "resources the batch made after the stop began\n" << tail;
  EXPECT_EQ(claimed(), 0) << "claim rows left by the stopped server (" << at_term << " at the stop)\n" << tail;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(log.find(report), std::string::npos) << log.substr(log.find(report), 3000);
}

// Application creates whose next backend step is still to come when the stop begins (the
// application backend answers their CreateApplication only then, and every later step at once),
// after slow removals: a user's delete of an API interface and one removal of an application's
// take-back took 2 s each. Each create goes on within the grace and is served, the stop ends within
// the grace and a second, and every application made has its row.
TEST_F(ProgramTest, ApplicationCreatesUnderWayWhenTheStopBeginsAreServed) {
  // Fewer than the threads the fake backend answers on, which the held calls keep.
  constexpr int kCreates = 3;
  for (const char* t : {"application_authorization", "application_role_relation",
                        "api_interface_application_relation", "api_interface", "create_claim"})
    ASSERT_TRUE(db_.Exec(std::string("DELETE FROM ") + t));
  velk::test::app::AppStore apps(*backends_);
  velk::test::apiinterface::ResourceStore resources(*backends_);
  resources.BeforeDelete([](const std::string&) { std::this_thread::sleep_for(2s); });
  auto gate = std::make_shared<Gate>();
  backends_->SetHandler(velk::test::app::kApp + "CreateApplication", [gate, apps](const ReceivedCall& c) {
    if (c.Request<zel::svc::application::CreateApplicationRequest>().name().starts_with("stopping-")) gate->Wait();
    return apps.Handle(c);
  });
  // The first application's role is refused, and its take-back's removal of the application slow.
  backends_->SetHandler(velk::test::app::kRole + "CreateRole", [apps](const ReceivedCall& c) {
    if (c.Request<brel::svc::authorization::CreateRoleRequest>().name() == "refused")
      return velk::test::apiinterface::Refused(1);
    return apps.Handle(c);
  });
  backends_->SetHandler(velk::test::app::kApp + "RemoveApplication", [apps](const ReceivedCall& c) {
    std::this_thread::sleep_for(2s);
    return apps.Handle(c);
  });
  AnswerTheApplicationsOtherCalls();
  velk::test::mysql::TcpRelay db(db_.server().host, db_.server().port);
  Program program;
  const uint16_t port = ServeCreates(program, db, 30000);
  ASSERT_NE(port, 0) << Slurp(ErrPath());

  auto app_body = [](const std::string& name) {
    return R"({"name":")" + name +
           R"(","authorization_expire_option":{"never_expire":true},"create_by_user_id":7,)"
           R"("create_by_user_name":"a","api_interface_ids":["i1"]})";
  };
  auto made = Request(port, "/api/v2/application/apiinterface/create",
                      R"({"name":"deleted","api_path":"/deleted","api_method":"GET","editable":true,)"
                      R"("create_by_user_id":7,"create_by_user_name":"a"})",
                      20s);
  ASSERT_TRUE(made && made->status == 200) << (made ? made->body : "no answer");
  const auto resource = resources.OfName("deleted");
  ASSERT_TRUE(resource);
  const auto deleted = HttpClient(port).Do("DELETE", "/api/v2/application/apiinterface/delete",
                                           R"({"id":")" + resource->id() + R"(","delete_by_user_id":7})",
                                           {{"Content-Type", "application/json"}});
  EXPECT_NE(deleted.body.find(R"("code":0)"), std::string::npos) << deleted.status << " " << deleted.body;
  auto refused = Request(port, "/api/v2/application/create", app_body("refused"), 20s);
  ASSERT_TRUE(refused && refused->status == 200) << (refused ? refused->body : "no answer");
  EXPECT_EQ(refused->body.find(R"("code":0)"), std::string::npos) << refused->body;
  for (const auto until = Clock::now() + 20s; !apps.Apps().empty() && Clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(apps.Apps().empty()) << "the refused create's application was not taken back";

  std::vector<std::future<std::optional<HttpReply>>> creates;
  for (int i = 0; i < kCreates; ++i)
    creates.push_back(std::async(std::launch::async, [port, i, &app_body] {
      return Request(port, "/api/v2/application/create", app_body("stopping-" + std::to_string(i)), 30s);
    }));
  const bool came = gate->Came(kCreates, 20s);
  const auto term = Clock::now();
  program.Terminate();
  std::this_thread::sleep_for(300ms);
  gate->Open();
  ASSERT_TRUE(came) << "the creates did not reach the backend";
  for (auto& c : creates) {
    auto r = c.get();
    ASSERT_TRUE(r) << "a create got no answer";
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find(R"("code":0)"), std::string::npos) << r->body;
  }
  const auto status = program.Ended(60s);
  const std::string tail = EndedInTime(status, Clock::now() - term);
  EXPECT_EQ(apps.Apps().size(), static_cast<size_t>(kCreates)) << tail;
  for (const auto& [id, name] : apps.Apps())
    EXPECT_EQ(Count(db_, "SELECT COUNT(*) FROM application_authorization WHERE id = '" + id + "'"), 1)
        << name << " has no row";
}

// A batch of 150 interfaces on a link of 80 ms a round trip, whose backend answers 1 s into the
// stop: its rows cannot all be written by the stop's bound for its steps, so it stores none and
// takes its resources back within the grace; once the program has ended, no resource is left
// without its row, and the stop ended within the grace and a second.
TEST_F(ProgramTest, ABatchAnsweredDuringTheStopLeavesNoResourceWithoutItsRow) {
  constexpr int kItems = 150;
  for (const char* t : {"api_interface", "create_claim"}) ASSERT_TRUE(db_.Exec(std::string("DELETE FROM ") + t));
  velk::test::apiinterface::ResourceStore resources(*backends_);
  auto gate = std::make_shared<Gate>();
  auto first = std::make_shared<std::atomic<bool>>(true);
  resources.BeforeBatchAnswer([gate, first](const std::string&) {
    if (first->exchange(false)) gate->Wait();
  });
  velk::test::mysql::TcpRelay db(db_.server().host, db_.server().port);
  Program program;
  const uint16_t port = ServeCreates(program, db, 60000);
  ASSERT_NE(port, 0) << Slurp(ErrPath());

  const std::string batch = BatchBody("grace", kItems);
  auto answer = std::async(std::launch::async, [port, &batch] {
    return Request(port, "/api/v2/application/apiinterface/create/batch", batch, 60s);
  });
  const bool came = gate->Came(1, 30s);
  db.Delay(80ms);
  const auto term = Clock::now();
  program.Terminate();
  std::this_thread::sleep_for(1s);
  gate->Open();
  ASSERT_TRUE(came) << "the batch did not reach the backend";
  const auto status = program.Ended(60s);
  const auto took = Clock::now() - term;
  const auto reply = answer.get();
  std::cout << "the stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms; the batch was answered " << (reply ? std::to_string(reply->status) + " " + reply->body : "nothing")
            << "\n";
  const std::string tail = EndedInTime(status, took);
  EXPECT_EQ(resources.Made(), kItems);
  std::set<std::string> rows;
  auto ids = db_.Handle()->QueryxContext(velk::Context::Background(), "SELECT id FROM api_interface");
  ASSERT_TRUE(ids);
  while (ids->Next()) {
    std::string id;
    ASSERT_TRUE(ids->Scan({&id}));
    rows.insert(id);
  }
  size_t without = 0;
  for (const auto& [id, name] : resources.Names()) without += rows.contains(id) ? 0 : 1;
  EXPECT_EQ(without, 0u) << "resources left without their row, of " << resources.Names().size() << " left\n" << tail;
}

// Creates whose backend calls wait while their server renews their claims; the database stalls
// (a relay holds every byte from then on) and the server is stopped 4.8 s before the claim keeper's
// next renewal, and the backend refuses the creates once it has gone out: what the keeper sends
// from the stop on ends by the stop's bound, and the stop ends within its grace (10 s) and a second.
TEST_F(ProgramTest, AStopWithTheDatabaseStalledEndsWithinTheGrace) {
  constexpr int kCreates = 4;
  ASSERT_TRUE(db_.Exec("DELETE FROM create_claim"));
  // Its cache answers: the stop owes it nothing to keep in the database.
  const char* redis_host = std::getenv("VELK_TEST_REDIS_HOST");
  const char* redis_port = std::getenv("VELK_TEST_REDIS_PORT");
  ASSERT_TRUE(redis_host && redis_port);
  redis_ = std::string(redis_host) + ":" + redis_port;
  auto called = std::make_shared<std::atomic<int>>(0);
  auto released = std::make_shared<std::atomic<bool>>(false);
  backends_->SetHandler(velk::test::apiinterface::kResourceService + "CreateResource",
                        [called, released](const ReceivedCall&) {
                          ++*called;
                          for (int i = 0; i < 6000 && !*released; ++i) std::this_thread::sleep_for(10ms);
                          return velk::test::apiinterface::Refused(31);
                        });
  velk::test::mysql::TcpRelay db(db_.server().host, db_.server().port);
  Program program;
  const uint16_t port = ServeCreates(program, db, 30000);
  ASSERT_NE(port, 0) << Slurp(ErrPath());

  // The keeper's renewal of the running creates' claims, by its statement's text.
  db.HoldFrom("SECOND WHERE name IN (");
  std::vector<std::future<std::optional<HttpReply>>> creates;
  for (int i = 0; i < kCreates; ++i)
    creates.push_back(std::async(std::launch::async, [port, i] {
      const std::string name = "stall-" + std::to_string(i);
      return Request(port, "/api/v2/application/apiinterface/create",
                     R"({"name":")" + name + R"(","api_path":"/)" + name +
                         R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})",
                     60s);
    }));
  for (const auto until = Clock::now() + 20s; *called < kCreates && Clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(called->load(), kCreates);
  const auto until = Clock::now() + 20s;
  while (db.Held() == 0 && Clock::now() < until) std::this_thread::sleep_for(2ms);
  const auto renewed = Clock::now();
  const bool renewing = db.Held() > 0;
  db.Resume();
  // The next renewal comes a turn (10 s) later: the stop begins 4.8 s before it (before the cache's
  // 5 s read at the stop ends), and the creates end once it has gone out.
  std::this_thread::sleep_until(renewed + 5200ms);
  db.Pause();
  const auto term = Clock::now();
  program.Terminate();
  std::this_thread::sleep_until(renewed + 10700ms);
  *released = true;
  const auto status = program.Ended(60s);
  const auto took = Clock::now() - term;
  db.Resume();
  for (auto& c : creates) (void)c.get();
  std::cout << "the stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

  EXPECT_TRUE(renewing) << "no renewal went out";
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const std::string log = Slurp(ErrPath());
  const std::string tail = log.substr(log.size() - std::min<size_t>(log.size(), 3000));
  // The grace and a second, and a margin for a slow machine.
  EXPECT_LT(took, 13s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n" << tail;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(log.find(report), std::string::npos) << log.substr(log.find(report), 3000);
}

// Creates whose backend answers past 7/10 of the grace (10 s), with time left for their writes and
// their take-backs: an interface whose resource is made 7.3 s after SIGTERM, two applications whose
// grants are given 7.5 s after it. Each is served and its rows stored, nothing is taken back, and
// the stop ends within the grace and a second.
TEST_F(ProgramTest, CreatesWhoseWorkEndsWithinTheGraceAreServed) {
  // Fewer than the threads the fake backend answers on, which the held calls keep.
  constexpr int kInterfaces = 1;
  constexpr int kApplications = 2;
  for (const char* t : {"api_interface", "application_authorization", "application_role_relation",
                        "api_interface_application_relation", "create_claim"})
    ASSERT_TRUE(db_.Exec(std::string("DELETE FROM ") + t));
  velk::test::apiinterface::ResourceStore resources(*backends_);
  velk::test::app::AppStore apps(*backends_);
  auto held = std::make_shared<AfterStop>();
  resources.BeforeCreate([held](const std::string&) { held->Wait(7300ms); });
  backends_->SetHandler(velk::test::app::kPerm + "BatchCreateResourcePermission", [held](const ReceivedCall&) {
    held->Wait(7500ms);
    return Answer::Reply(brel::svc::authorization::BatchCreateResourcePermissionResponse());
  });
  AnswerTheApplicationsOtherCalls(false);
  velk::test::mysql::TcpRelay db(db_.server().host, db_.server().port);
  Program program;
  const uint16_t port = ServeCreates(program, db, 30000);
  ASSERT_NE(port, 0) << Slurp(ErrPath());

  std::vector<std::future<std::optional<HttpReply>>> creates;
  for (int i = 0; i < kInterfaces; ++i) {
    const std::string n = std::to_string(i);
    creates.push_back(std::async(std::launch::async, [port, n] {
      return Request(port, "/api/v2/application/apiinterface/create",
                     R"({"name":"late-)" + n + R"(","api_path":"/late/)" + n +
                         R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})",
                     30s);
    }));
  }
  for (int i = 0; i < kApplications; ++i) {
    const std::string n = std::to_string(i);
    creates.push_back(std::async(std::launch::async, [port, n] {
      return Request(port, "/api/v2/application/create",
                     R"({"name":"late-)" + n +
                         R"(","authorization_expire_option":{"never_expire":true},"create_by_user_id":7,)"
                         R"("create_by_user_name":"a","api_interface_ids":["i1"]})",
                     30s);
    }));
  }
  const bool came = held->Came(kInterfaces + kApplications, 20s);
  const auto term = Clock::now();
  program.Terminate();
  held->Began(term);
  ASSERT_TRUE(came) << "the creates did not reach the backend";
  for (auto& c : creates) {
    auto r = c.get();
    ASSERT_TRUE(r) << "a create got no answer";
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_NE(r->body.find(R"("code":0)"), std::string::npos) << r->body;
  }
  const auto status = program.Ended(60s);
  const std::string tail = EndedInTime(status, Clock::now() - term);
  EXPECT_EQ(resources.Names().size(), static_cast<size_t>(kInterfaces)) << "resources taken back\n" << tail;
  EXPECT_EQ(Count(db_, "SELECT COUNT(*) FROM api_interface WHERE name LIKE 'late-%'"), kInterfaces) << tail;
  EXPECT_EQ(apps.Apps().size(), static_cast<size_t>(kApplications)) << tail;
  for (const auto& [id, name] : apps.Apps()) {
    EXPECT_EQ(Count(db_, "SELECT COUNT(*) FROM application_authorization WHERE id = '" + id + "'"), 1)
        << name << " has no row";
    EXPECT_EQ(Count(db_, "SELECT COUNT(*) FROM api_interface_application_relation WHERE application_id = '" + id +
                             "'"),
              1)
        << name << " has no grant";
  }
}

// A batch of 400 interfaces on a link of 80 ms a round trip, whose backend answers 1 s into the
// stop, where each removal takes 30 ms (12 s one after another; the fake backend runs a few at
// once): its rows cannot all be written in the time the stop leaves it (a statement each), so it is
// refused for the stop (HTTP 503) before its write begins and its take-back starts at once, every
// resource it made is taken back before the program ends, and the stop ends within the grace (10 s)
// and a second.
TEST_F(ProgramTest, ABatchRefusedForTheStopTakesItsResourcesBackWithinTheGrace) {
  constexpr int kItems = 400;
  for (const char* t : {"api_interface", "create_claim"}) ASSERT_TRUE(db_.Exec(std::string("DELETE FROM ") + t));
  velk::test::apiinterface::ResourceStore resources(*backends_);
  auto held = std::make_shared<AfterStop>();
  auto first = std::make_shared<std::atomic<bool>>(true);
  resources.BeforeBatchAnswer([held, first](const std::string&) {
    if (first->exchange(false)) held->Wait(1s);
  });
  auto first_removal = std::make_shared<std::atomic<Clock::rep>>(0);
  resources.BeforeDelete([first_removal](const std::string&) {
    Clock::rep none = 0;
    first_removal->compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    std::this_thread::sleep_for(30ms);
  });
  velk::test::mysql::TcpRelay db(db_.server().host, db_.server().port);
  Program program;
  const uint16_t port = ServeCreates(program, db, 60000);
  ASSERT_NE(port, 0) << Slurp(ErrPath());

  const auto [reply, status, took, term] =
      StopWithABatchUnderWay(program, port, *held, BatchBody("refused", kItems), [&db] { db.Delay(80ms); });
  const std::string tail = EndedInTime(status, took);
  ASSERT_TRUE(reply) << "the batch got no answer";
  EXPECT_EQ(reply->status, 503) << reply->body;
  EXPECT_EQ(reply->body, "Service Unavailable\n");
  EXPECT_EQ(resources.Made(), kItems);
  EXPECT_EQ(resources.Names().size(), 0u) << "resources left by the take-back\n" << tail;
  EXPECT_EQ(Count(db_, "SELECT COUNT(*) FROM api_interface"), 0);
  // A write of its rows locks its 800 names (13 statements) and judges its pace over 20 rows, which
  // on this link ends past 3.5 s: its take-back began before.
  const auto removing = Clock::time_point(Clock::duration(first_removal->load())) - term;
  EXPECT_LT(removing, 3s) << "the first removal came "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(removing).count()
                          << " ms after the SIGTERM\n" << tail;
  const std::string log = Slurp(ErrPath());
  EXPECT_NE(log.find("the server is stopping"), std::string::npos) << tail;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(log.find(report), std::string::npos) << log.substr(log.find(report), 3000);
}

// Take-back removals seen to take 400 ms before the stop (a batch whose answer is lost is taken
// back), then a batch of 200 interfaces whose backend makes them and answers 5 s into the stop
// (10 s), where taking them back would not fit: its calls have answered and its rows are written
// well within the grace, so it is served and stored, and nothing is taken back.
TEST_F(ProgramTest, ABatchAnsweredInTheGraceIsStoredWhereItsWriteEndsInTime) {
  constexpr int kItems = 200;
  for (const char* t : {"api_interface", "create_claim"}) ASSERT_TRUE(db_.Exec(std::string("DELETE FROM ") + t));
  velk::test::apiinterface::ResourceStore resources(*backends_);
  auto held = std::make_shared<AfterStop>();
  const std::string first = velk::test::apiinterface::ResourceStore::Code("answered-0");
  resources.BeforeBatchAnswer([held, first](const std::string& code) {
    if (code == first) held->Wait(5s);
  });
  resources.BeforeDelete([](const std::string&) { std::this_thread::sleep_for(400ms); });
  velk::test::mysql::TcpRelay db(db_.server().host, db_.server().port);
  Program program;
  const uint16_t port = ServeCreates(program, db, 60000);
  ASSERT_NE(port, 0) << Slurp(ErrPath());

  resources.AnswerBatchWith(Answer::Fail(grpc::StatusCode::UNAVAILABLE, "the answer was lost"));
  auto lost = Request(port, "/api/v2/application/apiinterface/create/batch", BatchBody("lost", 4), 20s);
  ASSERT_TRUE(lost) << "the lost batch got no answer";
  for (const auto until = Clock::now() + 20s; !resources.Names().empty() && Clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(resources.Names().empty()) << "the lost batch was not taken back";
  resources.AnswerBatchWith(std::nullopt);

  const auto [reply, status, took, term] = StopWithABatchUnderWay(program, port, *held, BatchBody("answered", kItems));
  const std::string tail = EndedInTime(status, took);
  ASSERT_TRUE(reply) << "the batch got no answer";
  EXPECT_EQ(reply->status, 200);
  EXPECT_NE(reply->body.find(R"("code":0)"), std::string::npos) << reply->body;
  EXPECT_EQ(Count(db_, "SELECT COUNT(*) FROM api_interface WHERE name LIKE 'answered-%'"), kItems) << tail;
  EXPECT_EQ(resources.Names().size(), static_cast<size_t>(kItems)) << "resources taken back\n" << tail;
  EXPECT_EQ(Count(db_, "SELECT COUNT(*) FROM create_claim"), 0) << "claim rows left by the stopped server";
}

// Take-back removals seen to take 2 s before the stop (creates whose answers are lost are taken
// back), then a create whose claim is held on its way until 0.3 s after the SIGTERM, so that its
// CreateResource reaches the backend only then; the backend makes the resource at once but answers
// 9 s after the call came, and its lookups now take 2.5 s: the create is refused for the stop
// (HTTP 503), and its take-back, which must look the resource up, still removes it before the
// program ends.
TEST_F(ProgramTest, ACallSentAfterTheStopBeganIsTakenBackBeforeTheProgramEnds) {
  for (const char* t : {"api_interface", "create_claim"}) ASSERT_TRUE(db_.Exec(std::string("DELETE FROM ") + t));
  velk::test::apiinterface::ResourceStore resources(*backends_);
  resources.BeforeDelete([](const std::string&) { std::this_thread::sleep_for(2s); });
  auto looking = std::make_shared<std::atomic<bool>>(false);
  resources.BeforeLookup([looking](const std::string&) {
    if (*looking) std::this_thread::sleep_for(2500ms);
  });
  // Each resource is made as it was asked for; "lost-" creates answer UNAVAILABLE at once, the rest
  // 9 s after they came.
  auto next = std::make_shared<std::atomic<int>>(0);
  backends_->SetHandler(velk::test::apiinterface::kResourceService + "CreateResource",
                        [resources, next](const ReceivedCall& c) mutable {
                          const auto came = Clock::now();
                          brel::svc::authorization::Resource r =
                              c.Request<brel::svc::authorization::CreateResourceRequest>().resource();
                          r.set_id("made-" + std::to_string(++*next));
                          resources.PutAs(r);
                          if (r.name().starts_with("lost-"))
                            return Answer::Fail(grpc::StatusCode::UNAVAILABLE, "the answer was lost");
                          std::this_thread::sleep_until(came + 9s);
                          brel::svc::authorization::CreateResourceResponse reply;
                          *reply.mutable_resource() = r;
                          return Answer::Reply(reply);
                        });
  velk::test::mysql::TcpRelay db(db_.server().host, db_.server().port);
  Program program;
  const uint16_t port = ServeCreates(program, db, 30000);
  ASSERT_NE(port, 0) << Slurp(ErrPath());
  auto body = [](const std::string& name) {
    return R"({"name":")" + name + R"(","api_path":"/)" + name +
           R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})";
  };

  std::vector<std::future<std::optional<HttpReply>>> lost;
  for (int i = 0; i < 2; ++i)
    lost.push_back(std::async(std::launch::async, [port, i, &body] {
      return Request(port, "/api/v2/application/apiinterface/create", body("lost-" + std::to_string(i)), 20s);
    }));
  for (auto& l : lost) ASSERT_TRUE(l.get()) << "a lost create got no answer";
  for (const auto until = Clock::now() + 20s; !resources.Names().empty() && Clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(resources.Names().empty()) << "the lost creates were not taken back";
  *looking = true;

  // The create's claim of its name, its last statement before its checks and its call: held on its
  // way until after the SIGTERM.
  std::string claim;
  ASSERT_TRUE(db_.Handle()
                  ->QueryRowxContext(velk::Context::Background(), std::string("SELECT ") + velk::test::claims::kNameSql,
                                     {std::string(velk::test::claims::kInterfaceName), std::string("held-0")})
                  .Scan({&claim}));
  db.HoldFrom(claim);
  auto answer = std::async(std::launch::async, [port, &body] {
    return Request(port, "/api/v2/application/apiinterface/create", body("held-0"), 30s);
  });
  for (const auto until = Clock::now() + 20s; db.Held() == 0 && Clock::now() < until;)
    std::this_thread::sleep_for(2ms);
  ASSERT_GT(db.Held(), 0) << "the create's check was not held";
  const auto term = Clock::now();
  program.Terminate();
  std::this_thread::sleep_for(300ms);
  db.Resume();
  const auto status = program.Ended(60s);
  const auto took = Clock::now() - term;
  const auto reply = answer.get();
  const std::string tail = EndedInTime(status, took);
  ASSERT_TRUE(reply) << "the create got no answer";
  EXPECT_EQ(reply->status, 503) << reply->body;
  EXPECT_EQ(next->load(), 3) << "the held create's call did not reach the backend\n" << tail;
  // A removal sent before the program ended is carried out by the backend all the same.
  for (const auto until = Clock::now() + 5s; !resources.Names().empty() && Clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(resources.Names().empty()) << "the resource was left without its row\n" << tail;
}

// Forty batches of 20 interfaces whose answers are lost, taken back at once while every removal
// takes 20 ms: their take-backs share the removals in flight, so the program's threads grow by
// about one per take-back and the bound of those, not by a window of threads per batch; every
// resource is removed.
TEST_F(ProgramTest, BatchesTakenBackAtOnceShareTheRemovalsInFlight) {
  constexpr int kBatches = 40;
  constexpr int kItems = 20;
  // The removals all take-backs of the program have in flight at once at most.
  constexpr int kRemovalsInFlight = 100;
  for (const char* t : {"api_interface", "create_claim"}) ASSERT_TRUE(db_.Exec(std::string("DELETE FROM ") + t));
  velk::test::apiinterface::ResourceStore resources(*backends_);
  resources.AnswerBatchWith(Answer::Fail(grpc::StatusCode::UNAVAILABLE, "the answer was lost"));
  resources.BeforeDelete([](const std::string&) { std::this_thread::sleep_for(20ms); });
  velk::test::mysql::TcpRelay db(db_.server().host, db_.server().port);
  Program program;
  const uint16_t port = ServeCreates(program, db, 30000);
  ASSERT_NE(port, 0) << Slurp(ErrPath());

  const int before = program.Threads();
  std::atomic<int> most{before};
  std::atomic<bool> watching{true};
  std::thread watch([&] {
    while (watching) {
      most = std::max(most.load(), program.Threads());
      std::this_thread::sleep_for(5ms);
    }
  });
  std::vector<std::future<std::optional<HttpReply>>> batches;
  for (int k = 0; k < kBatches; ++k)
    batches.push_back(std::async(std::launch::async, [port, k] {
      return Request(port, "/api/v2/application/apiinterface/create/batch", BatchBody("many" + std::to_string(k), kItems),
                     30s);
    }));
  for (auto& b : batches) ASSERT_TRUE(b.get()) << "a batch got no answer";
  const auto until = Clock::now() + 60s;
  while ((resources.Made() < kBatches * kItems || !resources.Names().empty()) && Clock::now() < until)
    std::this_thread::sleep_for(20ms);
  watching = false;
  watch.join();
  std::cout << "threads " << before << " before the batches, " << most << " at most\n";
  EXPECT_EQ(resources.Made(), kBatches * kItems);
  EXPECT_TRUE(resources.Names().empty()) << resources.Names().size() << " resources left";
  // The batches' handlers, a thread for each take-back, and those its removals share.
  EXPECT_LE(most - before, 2 * kBatches + kRemovalsInFlight);
}

// Creates whose write's COMMIT reaches the database but whose answer is held across the stop (a
// relay holds the answers on their links until 9.3 s after the SIGTERM, past the handlers' answers):
// two applications, whose next steps then find no time left and whose take-backs' removals take
// 1.5 s each, and an interface. Each is answered as a request the server cannot serve at its stop
// (HTTP 503); once the program has ended, no record at a backend is without its row.
TEST_F(ProgramTest, CreatesInDoubtAtTheStopLeaveNoRecordWithoutItsRow) {
  // Fewer than the threads the fake backend answers on, which the held calls keep.
  constexpr int kApplications = 2;
  constexpr int kInterfaces = 1;
  for (const char* t : {"api_interface", "application_authorization", "application_role_relation",
                        "api_interface_application_relation", "create_claim"})
    ASSERT_TRUE(db_.Exec(std::string("DELETE FROM ") + t));
  // Its cache answers, as it does in service.
  const char* redis_host = std::getenv("VELK_TEST_REDIS_HOST");
  const char* redis_port = std::getenv("VELK_TEST_REDIS_PORT");
  ASSERT_TRUE(redis_host && redis_port);
  redis_ = std::string(redis_host) + ":" + redis_port;
  velk::test::app::AppStore apps(*backends_);
  velk::test::apiinterface::ResourceStore resources(*backends_);
  // The creates' last calls before their writes wait until all have come, their claims behind them.
  auto gate = std::make_shared<Gate>();
  resources.BeforeCreate([gate](const std::string&) { gate->Wait(); });
  backends_->SetHandler(velk::test::app::kRole + "CreateRole", [apps, gate](const ReceivedCall& c) {
    gate->Wait();
    return apps.Handle(c);
  });
  backends_->SetHandler(velk::test::app::kRole + "DeleteRole", [apps](const ReceivedCall& c) {
    std::this_thread::sleep_for(1500ms);
    return apps.Handle(c);
  });
  backends_->SetHandler(velk::test::app::kApp + "RemoveApplication", [apps](const ReceivedCall& c) {
    std::this_thread::sleep_for(1500ms);
    return apps.Handle(c);
  });
  AnswerTheApplicationsOtherCalls();
  velk::test::mysql::TcpRelay db(db_.server().host, db_.server().port);
  Program program;
  const uint16_t port = ServeCreates(program, db, 30000);
  ASSERT_NE(port, 0) << Slurp(ErrPath());

  std::vector<std::future<std::optional<HttpReply>>> creates;
  for (int i = 0; i < kApplications; ++i)
    creates.push_back(std::async(std::launch::async, [port, i] {
      return Request(port, "/api/v2/application/create",
                     R"({"name":"doubt-)" + std::to_string(i) +
                         R"(","authorization_expire_option":{"never_expire":true},"create_by_user_id":7,)"
                         R"("create_by_user_name":"a","api_interface_ids":["i1"]})",
                     30s);
    }));
  for (int i = 0; i < kInterfaces; ++i)
    creates.push_back(std::async(std::launch::async, [port, i] {
      const std::string name = "doubt-" + std::to_string(i);
      return Request(port, "/api/v2/application/apiinterface/create",
                     R"({"name":")" + name + R"(","api_path":"/)" + name +
                         R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})",
                     30s);
    }));
  ASSERT_TRUE(gate->Came(kApplications + kInterfaces, 20s)) << "the creates did not reach the backend";
  db.HoldAnswersTo("COMMIT");
  gate->Open();
  // Their writes have committed once their rows are there.
  auto committed = [this] {
    return Count(db_, "SELECT COUNT(*) FROM application_authorization WHERE name LIKE 'doubt-%'") == kApplications &&
           Count(db_, "SELECT COUNT(*) FROM api_interface WHERE name LIKE 'doubt-%'") == kInterfaces;
  };
  for (const auto until = Clock::now() + 20s; !committed() && Clock::now() < until;) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(committed()) << "the creates' writes did not all commit";
  const auto term = Clock::now();
  program.Terminate();
  // The answers come once the handlers have been answered for.
  std::this_thread::sleep_until(term + 9300ms);
  db.HoldAnswersTo("");
  db.Resume();
  const auto status = program.Ended(60s);
  const auto took = Clock::now() - term;
  const std::string tail = EndedInTime(status, took);
  for (auto& c : creates) {
    auto r = c.get();
    ASSERT_TRUE(r) << "a create got no answer";
    EXPECT_EQ(r->status, 503) << r->body;
  }
  // What the backends were sent before the program ended is carried out all the same.
  std::this_thread::sleep_for(2s);
  for (const auto& [id, name] : apps.Apps())
    EXPECT_EQ(Count(db_, "SELECT COUNT(*) FROM application_authorization WHERE id = '" + id + "'"), 1)
        << "application " << name << " has no row\n" << tail;
  for (const auto& [id, role] : apps.Roles())
    EXPECT_EQ(Count(db_, "SELECT COUNT(*) FROM application_authorization WHERE id = '" + role.code() + "'"), 1)
        << "role " << role.name() << " has no application row\n" << tail;
  for (const auto& [id, name] : resources.Names())
    EXPECT_EQ(Count(db_, "SELECT COUNT(*) FROM api_interface WHERE id = '" + id + "'"), 1)
        << "resource " << name << " has no row\n" << tail;
}
