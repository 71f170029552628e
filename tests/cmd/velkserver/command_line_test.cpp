/*
 * Checks the server's command line at two levels: the parser and usage text called directly, then
 * the built program run as a child process. The Binary fixture derives configurations from the
 * shipped file, writes them to a temporary directory, starts the program there and compares its
 * exit status and captured output. Runs that end by themselves go through Start, while tests that
 * expect a serving program use StartServing and must stop and reap the child themselves. The tests
 * have to run from the directory that holds etc/velkservice.yaml, and those that need a database
 * of their own share one test database.
 */
#include "cmd/velkserver/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/http/http_client.h"
#include "tests/support/mysql/old_tables.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/net/ports.h"
#include "tests/support/redis/redis_env.h"

namespace vs = velk::velkserver;
using ::testing::MatchesRegex;

namespace {

using Kind = vs::ParsedCommandLine::Kind;

// The rows fix the rules of the parser: one or two dashes mean the same, a value is split off at
// the first equals sign (--f=a=b.yaml gives a=b.yaml), and the last -f wins. A boolean takes a
// value only after an equals sign. Parsing stops at the first plain argument, at a lone dash or at
// a double dash, which is why the -x in {"rest", "-x"} is no error while a leading -x is.
TEST(CommandLine, ParsesOptionsTheWayTheFlagsAreWritten) {
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    std::string file;
    bool init;
    std::string error;
  } cases[] = {
      {{}, Kind::kRun, "etc/velkservice.yaml", false, ""},
      {{"-f", "a.yaml"}, Kind::kRun, "a.yaml", false, ""},
      {{"--f", "a.yaml"}, Kind::kRun, "a.yaml", false, ""},
      {{"-f=a.yaml"}, Kind::kRun, "a.yaml", false, ""},
      {{"--f=a=b.yaml"}, Kind::kRun, "a=b.yaml", false, ""},
      {{"-f", "a.yaml", "-f", "b.yaml"}, Kind::kRun, "b.yaml", false, ""},
      {{"-init"}, Kind::kRun, "etc/velkservice.yaml", true, ""},
      {{"--init", "-f", "x.toml"}, Kind::kRun, "x.toml", true, ""},
      {{"-init=false"}, Kind::kRun, "etc/velkservice.yaml", false, ""},
      {{"-init=T"}, Kind::kRun, "etc/velkservice.yaml", true, ""},
      {{"rest", "-x"}, Kind::kRun, "etc/velkservice.yaml", false, ""},
      {{"-init", "--", "-x"}, Kind::kRun, "etc/velkservice.yaml", true, ""},
      {{"-", "-x"}, Kind::kRun, "etc/velkservice.yaml", false, ""},
      {{"-h"}, Kind::kHelp, "", false, ""},
      {{"--help"}, Kind::kHelp, "", false, ""},
      {{"-init", "-help"}, Kind::kHelp, "", false, ""},
      {{"-x"}, Kind::kError, "", false, "flag provided but not defined: -x"},
      {{"--config=a"}, Kind::kError, "", false, "flag provided but not defined: -config"},
      {{"-f"}, Kind::kError, "", false, "flag needs an argument: -f"},
      {{"-init=maybe"}, Kind::kError, "", false, R"(invalid boolean value "maybe" for -init: parse error)"},
      {{"---f"}, Kind::kError, "", false, "bad flag syntax: ---f"},
      {{"-=a"}, Kind::kError, "", false, "bad flag syntax: -=a"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    auto p = vs::ParseCommandLine(c.args);
    EXPECT_EQ(p.kind, c.kind) << joined;
    // The options are compared only for a run, since the help and error rows give no expected
    // values for them. The error text is compared for every row, so it has to be empty for runs
    // and help.
    if (c.kind == Kind::kRun) {
      EXPECT_EQ(p.options.config_file, c.file) << joined;
      EXPECT_EQ(p.options.init, c.init) << joined;
    }
    EXPECT_EQ(p.error, c.error) << joined;
  }
}

// The whole text is compared, tabs included, so a new or reworded option fails here until the
// expected text follows.
TEST(CommandLine, UsageListsBothOptions) {
  EXPECT_EQ(vs::Usage("velkserver"),
            "Usage of velkserver:\n"
            "  -f string\n"
            "    \tthe config file (default \"etc/velkservice.yaml\")\n"
            "  -init\n"
            "    \tinit api data\n"
            "  -upgrade-schema\n"
            "    \tadd the columns and keys this server relies on to the configured database, then exit\n");
}

// The flag follows the boolean rules of -init: bare means true, =false turns it off, and a value
// that is no boolean is an error that quotes both the value and the flag.
TEST(CommandLine, UpgradeSchemaFlag) {
  for (auto [args, want] : {std::pair{std::vector<std::string>{}, false}, {{"-upgrade-schema"}, true},
                            {{"--upgrade-schema", "-f", "a.yaml"}, true}, {{"-upgrade-schema=false"}, false}}) {
    auto p = vs::ParseCommandLine(args);
    EXPECT_EQ(p.kind, Kind::kRun);
    EXPECT_EQ(p.options.upgrade_schema, want) << ::testing::PrintToString(args);
  }
  auto bad = vs::ParseCommandLine(std::vector<std::string>{"-upgrade-schema=maybe"});
  EXPECT_EQ(bad.kind, Kind::kError);
  EXPECT_EQ(bad.error, "invalid boolean value \"maybe\" for -upgrade-schema: parse error");
}

// ---- the real binary ----

struct Outcome {
  // Stays -1 when the program did not exit by itself, for example when a signal ended it, so it
  // cannot be mistaken for an exit status.
  int status = -1;
  std::string out, err;
};

// Reads a whole file. One that cannot be opened gives an empty string, which SetUp uses to notice
// that the shipped configuration is absent.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Binary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name keeps test processes that run at the same time out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() / ("velkserver_cli_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    shipped_ = Slurp(std::filesystem::current_path() / "etc/velkservice.yaml");
    ASSERT_FALSE(shipped_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }

  // The shipped file with one line replaced (or removed when `with` is empty).
  std::string Variant(const std::string& line, const std::string& with) {
    std::string s = shipped_;
    auto at = s.find(line);
    // The line must occur in the shipped file exactly as given, spaces and line end included, and
    // only its first occurrence is replaced. If it is absent, this reports which line, and replace
    // then throws std::out_of_range.
    EXPECT_NE(at, std::string::npos) << line;
    s.replace(at, line.size(), with);
    return s;
  }

  // Runs the program to its end and returns its status and output. The wait has no limit, so the
  // arguments must make the program end by itself, as -init does after a good start-up.
  Outcome Start(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    pid_t pid = StartServing(args, cwd);
    int st = 0;
    ::waitpid(pid, &st, 0);
    Outcome o;
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    o.out = Slurp(dir_ / "stdout");
    o.err = Slurp(dir_ / "stderr");
    return o;
  }

  // Starts the program without waiting for it; its output goes to the files "stdout" and "stderr".
  pid_t StartServing(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    // Both files are opened for writing from the start, so each run replaces the output of the run
    // before.
    auto out = dir_ / "stdout", err = dir_ / "stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      // The path is used after the chdir below, so a relative one would be looked up under cwd and
      // not under the directory of the test.
      std::string bin = VELKSERVER_BIN;
      argv.push_back(bin.data());
      // execv wants pointers to writable characters, so the arguments are copied; the copy has to
      // live until the call.
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      // The directory and the streams change only in the child, so the test process keeps its own.
      // A failure ends the child with 127, a status that none of the tests expects, and _exit
      // keeps it from running on into the test code.
      if (::chdir(cwd.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout) ||
          !std::freopen(err.c_str(), "w", stderr)) {
        ::_exit(127);
      }
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // The body of a POST answered 200, or empty.
  static std::string Post(uint16_t port, const std::string& target, const std::string& json) {
    try {
      velk::testing::HttpClient client(port);
      auto r = client.Post(target, json);
      // Another status counts like no answer, so a caller that polls simply asks again.
      return r.status == 200 ? r.body : std::string();
    } catch (const std::exception&) {
      return {};  // not listening yet
    }
  }

  std::filesystem::path dir_;
  std::string shipped_;
};

// A valid configuration runs the whole start-up; -init stops before serving. The shipped file
// points at the local MariaDB of scripts/services.sh; backends are reached lazily.
TEST_F(Binary, LoadsTheDefaultFileFromTheWorkingDirectory) {
  // No -f is given, so the default relative path is found only because the program starts in the
  // directory of the test itself.
  auto init = Start({"-init"}, std::filesystem::current_path());
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out, "init API datas ignore\n");
}

TEST_F(Binary, UnreachableDatabaseEndsStartUpWithStatusTwo) {
  // Port 1 is one where no database is expected to answer. With -init the program would end even
  // if it did connect, so the test would fail instead of hanging.
  auto o = Start({"-init", "-f", Write("nodb.yaml", Variant("  port: 23306\n", "  port: 1\n"))}, dir_);
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_EQ(o.out.find("init API datas ignore"), std::string::npos);
  EXPECT_NE(o.err.find("init database failed, err:"), std::string::npos) << o.err;
  // The database password may be in neither stream. Two misses add up, with wrap-around, to npos -
  // 1, a sum that a real position in either text cannot produce: a hit at 0 beside a miss gives
  // npos.
  EXPECT_EQ(o.out.find("velk-local-pass") + o.err.find("velk-local-pass"), 2 * std::string::npos);
}

// On tables an older schema created, start-up stops naming what is missing and the command that
// adds it; that command adds it.
TEST_F(Binary, OldSchemaStopsStartUpUntilUpgraded) {
  auto& db = velk::test::mysql::TestDatabase::Shared();
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_TRUE(db.Exec(velk::test::mysql::kOldTableDefinitions));
  // Only the database name differs from the shipped file, so the program meets the old tables in
  // the shared test database.
  std::string cfg = Write("old.yaml", Variant("  database: velk\n", "  database: " + db.name() + "\n"));

  auto serve = Start({"-f", cfg}, dir_);
  EXPECT_EQ(serve.status, 2) << serve.err;
  EXPECT_EQ(serve.out.find("Starting server"), std::string::npos) << serve.out;
  EXPECT_NE(serve.err.find("database schema is older than this server: missing column terminal_heartbeat_serial.terminal_id, "),
            std::string::npos)
      << serve.err;
  EXPECT_NE(serve.err.find("missing unique key uk_terminal_heartbeat_single_terminal_devsn on terminal_heartbeat_single "
                           "(terminal_id, devsn)"),
            std::string::npos)
      << serve.err;
  // The suggested command repeats the -f path of this run, so it can be used as printed and
  // reaches the same database.
  EXPECT_NE(serve.err.find("add them with: velkserver -f " + cfg + " -upgrade-schema\n"), std::string::npos) << serve.err;

  auto upgrade = Start({"-f", cfg, "-upgrade-schema"}, dir_);
  EXPECT_EQ(upgrade.status, 0) << upgrade.err;
  EXPECT_NE(upgrade.out.find("added column terminal_heartbeat_serial.terminal_id\n"), std::string::npos) << upgrade.out;
  EXPECT_NE(upgrade.out.find("database schema upgraded\n"), std::string::npos) << upgrade.out;
  // A second upgrade finds nothing to do. The exact comparison also shows that it reports no
  // column as added again.
  auto again = Start({"-f", cfg, "-upgrade-schema"}, dir_);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "database schema is up to date\n");
}

// What only guards against duplicates may be missing, blocked by duplicate rows: start-up names it
// and the command in one warning line, and serves.
TEST_F(Binary, ADatabaseLackingOnlySafeguardsIsServedWithAWarning) {
  auto& db = velk::test::mysql::TestDatabase::Shared();
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_TRUE(db.Exec(velk::test::mysql::kOldTableDefinitions));
  // Adds by hand the column and the key whose absence stops start-up in the test above, so that
  // only safeguards are still missing. The inserted rows repeat a storage name and an API path
  // with its method, so unique keys over them could not be created.
  ASSERT_TRUE(db.Exec(
      "ALTER TABLE terminal_heartbeat_serial ADD COLUMN terminal_id VARCHAR(64) NOT NULL DEFAULT '';"
      "ALTER TABLE terminal_heartbeat_single ADD UNIQUE KEY uk_terminal_heartbeat_single_terminal_devsn (terminal_id, devsn);"
      "INSERT INTO network_storage (id, name) VALUES ('s1', 'share'), ('s2', 'share');"
      "INSERT INTO api_interface (id, name, api_path, api_method) VALUES ('a1', 'one', '/p', 'GET'), ('a2', 'two', '/p', 'GET')"));
  std::string cfg;
  uint16_t port = 0;
  pid_t serving = -1;
  // Requests go out only once this program listens on its port, and nobody else does; a port
  // taken meanwhile costs another start on another port.
  for (int attempt = 0; attempt < 3 && serving < 0; ++attempt) {
    port = static_cast<uint16_t>(velk::testsupport::redis::FreePort());
    std::string text = Variant("  database: velk\n", "  database: " + db.name() + "\n");
    // "Port: 8888" is 10 characters long, so exactly that text gives way to the chosen port.
    cfg = Write("older.yaml", text.replace(text.find("Port: 8888"), 10, "Port: " + std::to_string(port)));
    const pid_t pid = StartServing({"-f", cfg}, dir_);
    ASSERT_GT(pid, 0);
    const auto started = velk::testing::WaitListening(pid, port, std::chrono::seconds(60));
    // A listening program is kept and ends the loop. One that exited is simply tried again on
    // another port, and in any other case it is killed and reaped first, so that it does not go on
    // beside the next one.
    if (started.start == velk::testing::Start::kListening) {
      serving = pid;
    } else if (started.start != velk::testing::Start::kExited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  ASSERT_GT(serving, 0) << "the program never listened on its port alone: " << Slurp(dir_ / "stderr");
  std::string body;
  // Listening does not yet mean answering, so the request is repeated up to 300 times with pauses
  // of 50 ms, about 15 seconds of waiting.
  for (int i = 0; i < 300 && body.empty(); ++i) {
    body = Post(port, "/api/v2/storage/list", R"({"paging":{"offset":0,"limit":10}})");
    if (body.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(serving, SIGTERM);
  int st = 0;
  ::waitpid(serving, &st, 0);
  // Read only after the program has ended, so that everything it logged is in the file.
  const std::string err = Slurp(dir_ / "stderr");
  EXPECT_NE(body.find(R"("code":0)"), std::string::npos) << body << err;
  // Both storages named share are listed: the duplicates are served as they are.
  EXPECT_NE(body.find(R"("total":2)"), std::string::npos) << body;
  size_t warnings = 0;
  // Each search starts one character after the last hit, so every occurrence is counted. One is
  // expected although more than one safeguard is missing.
  for (size_t at = err.find("database schema is older than this server"); at != std::string::npos;
       at = err.find("database schema is older than this server", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << err;
  EXPECT_NE(err.find("missing unique key uk_network_storage_name on network_storage (name)"), std::string::npos) << err;
  EXPECT_NE(err.find("velkserver -f " + cfg + " -upgrade-schema"), std::string::npos) << err;
  EXPECT_NE(err.find(R"("level":"WARN","msg":"database schema is older)"), std::string::npos) << err;
  // The database is shared with other tests, where the duplicate rows would stand in the way of
  // unique keys.
  ASSERT_TRUE(db.Exec("DELETE FROM network_storage; DELETE FROM api_interface"));
}

// Started on a port where another server listens (bound as servers that share their port bind it),
// the program ends with status 1 and a line naming the address, instead of serving beside it.
TEST_F(Binary, APortInUseEndsStartUpNamingTheAddress) {
  auto& db = velk::test::mysql::TestDatabase::Shared();
  ASSERT_TRUE(db.ok()) << db.error();
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On Linux, sockets of the same user that all set SO_REUSEPORT can bind the same port. A program
  // that relied on bind alone and set the option too could therefore start beside this listener
  // unnoticed.
  const int one = 1;
  ::setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(held, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  // Port and address stay zero, so the system picks a free port on all interfaces, and getsockname
  // reads back which one.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  socklen_t len = sizeof any;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(held, 16), 0);
  ::getsockname(held, reinterpret_cast<sockaddr*>(&any), &len);
  const std::string port = std::to_string(ntohs(any.sin_port));
  std::string cfg = Write("taken.yaml", Variant("  database: velk\n", "  database: " + db.name() + "\n"));
  // The second write changes the port in the file that already names the test database. Both reads
  // finish before Write empties the file, since arguments are evaluated before the call.
  cfg = Write("taken.yaml", Slurp(cfg).replace(Slurp(cfg).find("Port: 8888"), 10, "Port: " + port));

  const pid_t pid = StartServing({"-f", cfg}, dir_);
  ASSERT_GT(pid, 0);
  int st = 0;
  bool ended = false;
  // Up to 1200 polls 50 ms apart give the program about 60 seconds to end. waitpid returns 0 while
  // it still runs and the pid once it has ended and been reaped.
  for (int i = 0; i < 1200 && !ended; ++i) {
    ended = ::waitpid(pid, &st, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A program that is still serving is killed and reaped so that it does not outlive the test. The
  // assertion on ended then fails before its status is looked at.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
  }
  ::close(held);
  const std::string err = Slurp(dir_ / "stderr");
  ASSERT_TRUE(ended) << "still serving beside the other server\n" << err;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st << "\n" << err;
  // The pattern has to match all of stdout, so the starting line is the only one there; it is
  // printed before listening fails. The dots of the address are escaped to match only dots.
  EXPECT_THAT(Slurp(dir_ / "stdout"),
              MatchesRegex("Starting server at 0\\.0\\.0\\.0:" + port + " \\(open connections up to [0-9]+\\)\\.\\.\\.\n"));
  EXPECT_NE(err.find("\nlisten on 0.0.0.0:" + port + " failed: Address already in use\n"), std::string::npos) << err;
}

// Usage goes to stderr in both cases and stdout stays empty. What differs is the status, 0 when
// help was asked for and 2 for a bad option, and the error line ahead of the usage text.
TEST_F(Binary, HelpAndBadOptions) {
  auto h = Start({"-h"}, dir_);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, "");
  EXPECT_THAT(h.err, MatchesRegex("Usage of .*velkserver:\n  -f string\n.*"));

  auto bad = Start({"--nope"}, dir_);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix.
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -nope\nUsage of ", 0), 0u) << bad.err;
  EXPECT_NE(bad.err.find("init api data"), std::string::npos);
}

TEST_F(Binary, ConfigurationFaultsExitOneWithTheFileAndTheReason) {
  const std::string stamp = R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )";
  struct Case {
    std::string file;  // written under the temp dir unless empty
    std::string text;
    std::string reason;  // regex of the text after the path
  } cases[] = {
      {"no-user.yaml", Variant("  username: velk\n", ""), R"(field "database-config\.username" is not set)"},
      {"memory.yaml", Variant("  Driver: redis ", "  Driver: Memory "),
       R"(value of field "heartbeat-regulate\.Driver" is not defined in options \[redis memory\])"},
      {"limit.yml", Variant("  DefaultLimit: 100 ", "  DefaultLimit: 99 "),
       R"(value of field "heartbeat-regulate\.DefaultLimit" is out of range \[100:9999\])"},
      {"retries.yaml", Variant("      retries: 3\n", "      retries: 0\n"),
       R"(value of field "dependent-service\.terminal-grpc\.retry\.retries" is out of range \[1:\])"},
      {"velk.ini", shipped_, "unrecognized file type: .*/velk\\.ini"},
      {"broken.json", "{\"Name\": ", "json: line 1, column 10: .*"},
  };
  for (const auto& c : cases) {
    std::string path = Write(c.file, c.text);
    // Both spellings of the option must lead to the same message with the plain path in it.
    for (const auto& args : {std::vector<std::string>{"-f", path}, std::vector<std::string>{"--f=" + path}}) {
      auto o = Start(args, dir_);
      EXPECT_EQ(o.status, 1) << c.file;
      EXPECT_EQ(o.out, "");
      EXPECT_THAT(o.err, MatchesRegex(stamp + "error: config file " + path + ", " + c.reason + "\n")) << c.file;
      // A refused configuration must not put its password into the error output.
      EXPECT_EQ(o.err.find("velk-local-pass"), std::string::npos);
    }
  }
  // Started in the temporary directory, where the default relative path does not exist, so the
  // message names that path as it stands.
  auto missing = Start({}, dir_);
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, MatchesRegex(stamp + "error: config file etc/velkservice.yaml, open etc/velkservice.yaml: "
                                                "no such file or directory\n"));
}

// With -init a good start-up ends with status 0, so a loaded file shows in the status alone. The
// extension is matched without regard to case.
TEST_F(Binary, EveryExtensionSpellingLoads) {
  for (const char* name : {"a.yaml", "b.YML", "c.Yml"}) {
    auto o = Start({"-init", "-f", Write(name, shipped_)}, dir_);
    EXPECT_EQ(o.status, 0) << name << ": " << o.err;
  }
  // The shipped key is Driver and this one is driver, so the case of keys does not matter, unlike
  // the case of the value in the test above.
  auto lower = Start({"-init", "-f", Write("lower.yaml", Variant("  Driver: redis ", "  driver: memory "))}, dir_);
  EXPECT_EQ(lower.status, 0) << lower.err;
}

}  // namespace
