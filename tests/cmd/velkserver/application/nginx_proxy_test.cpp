// A real reverse proxy in front of the server: nginx asks the verify route (auth_request) before
// forwarding a registered application's call to a small upstream.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/cmd/velkserver/application/app_test_util.h"
#include "tests/support/http/http_client.h"
#include "tests/support/net/ports.h"
#include "tests/support/redis/redis_env.h"

namespace {

using namespace velk::test::app;
namespace fs = std::filesystem;
namespace pb = brel::svc::authorization;
using velk::testing::HttpClient;
using velk::testsupport::redis::FreePort;

// Tries the three usual install paths in order and returns the first one this process may execute.
// An empty string means none was found, and the test then skips itself.
std::string FindNginx() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

// One nginx of this test, in the foreground, stopped (by its pid) when the object ends.
class Nginx {
 public:
  // Writes a configuration, starts nginx and returns as soon as it listens on both ports. The
  // second pass leaves out the three extra temp paths and is made only when the log of the first
  // names an unknown directive. After any other failure the loop ends with pid_ at -1, so a caller
  // learns of it through Running, not through an exception.
  Nginx(const std::string& bin, int front, int upstream, int server) {
    char tmpl[] = "/tmp/velk-nginx-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    for (bool all_temp_paths : {true, false}) {
      Write(front, upstream, server, all_temp_paths);
      Start(bin);
      // Only this nginx may answer on both ports.
      const auto started = velk::testing::WaitListening(pid_, front, std::chrono::seconds(10));
      // The process is already gone, so its pid is dropped and Stop returns at once instead of
      // signalling it.
      if (started.start == velk::testing::Start::kExited) pid_ = -1;
      const auto up = velk::testing::ListenersOn(upstream, pid_);
      // The upstream port must have listeners of this nginx and no others: with one of its own and
      // one foreign, all is 2 and of_pid is 1, and the start is refused.
      if (started.start == velk::testing::Start::kListening && up.of_pid > 0 && up.all == up.of_pid) return;
      Stop();
      // A build without the fastcgi, uwsgi or scgi modules does not know their temp paths.
      if (Log().find("unknown directive") == std::string::npos) break;
    }
  }
  // nginx is stopped before its directory is removed, since it keeps its log and temp files there.
  // The error_code form keeps a failed removal from throwing out of the destructor.
  ~Nginx() {
    Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool Running() { return pid_ > 0 && !Exited(); }
  std::string Log() {
    std::ifstream in(dir_ + "/error.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void Write(int front, int upstream, int server, bool all_temp_paths) {
    std::ofstream c(dir_ + "/nginx.conf");
    // Without daemon and master process nginx stays a single process, so the pid that fork
    // returned is the one that listens and the one that Stop ends.
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir_ << "/nginx.pid;\n"
      << "error_log " << dir_ << "/error.log warn;\nevents { worker_connections 64; }\nhttp {\n"
      << "  access_log off;\n  client_body_temp_path " << dir_ << "/body;\n  proxy_temp_path " << dir_ << "/proxy;\n";
    if (all_temp_paths)
      for (const char* t : {"fastcgi", "uwsgi", "scgi"}) c << "  " << t << "_temp_path " << dir_ << "/" << t << ";\n";
    // The upstream answers with a fixed text, which a client can see only if the auth check let
    // its call through.
    c << "  server { listen 127.0.0.1:" << upstream << "; location / { return 200 \"upstream reached\"; } }\n"
      << "  server {\n    listen 127.0.0.1:" << front << ";\n"
      << "    location /api/ { auth_request /_velk_verify; proxy_pass http://127.0.0.1:" << upstream << "; }\n"
      << "    location = /_velk_verify {\n      internal;\n"
      << "      proxy_pass http://127.0.0.1:" << server << "/api/v2/application/authorization/verify;\n"
      << "      proxy_method GET;\n      proxy_pass_request_body off;\n      proxy_set_header Content-Length \"\";\n"
      << "      proxy_set_header X-Original-URI $request_uri;\n      proxy_set_header X-Forwarded-Uri $request_uri;\n"
      << "      proxy_set_header X-Original-Method $request_method;\n"
      << "      proxy_set_header X-Forwarded-Method $request_method;\n    }\n  }\n}\n";
  }
  void Start(const std::string& bin) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // The -e option sends even messages from before the configuration is read to the log file,
      // where the constructor looks for the unknown directive.
      std::string conf = dir_ + "/nginx.conf", err = dir_ + "/error.log";
      ::execl(bin.c_str(), bin.c_str(), "-p", dir_.c_str(), "-c", conf.c_str(), "-e", err.c_str(), nullptr);
      ::_exit(127);
    }
  }
  // Polls without blocking. A finished child is reaped here and its pid forgotten, so that Stop
  // does not wait for it a second time.
  bool Exited() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }
  // Ends nginx and waits until it is reaped, which frees its ports for the next start. A second
  // call does nothing.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

  std::string dir_;
  pid_t pid_ = -1;
};

class NginxInFront : public AppRoutes {};

TEST_F(NginxInFront, AnAuthorizedCallPassesAndAnUnauthorizedOneIsRefusedWith403) {
  const std::string bin = FindNginx();
  if (bin.empty()) GTEST_SKIP() << "nginx is not installed (Debian package nginx-light)";
  // A port another process took meanwhile costs another start on other ports.
  std::unique_ptr<Nginx> proxy;
  int front = 0;
  // Up to three starts, each on fresh ports; front keeps the port of the last one, which the
  // client below connects to.
  for (int attempt = 0; attempt < 3 && !(proxy && proxy->Running()); ++attempt) {
    front = FreePort();
    proxy = std::make_unique<Nginx>(bin, front, FreePort(), server_.Port());
  }
  Nginx& nginx = *proxy;
  ASSERT_TRUE(nginx.Running()) << nginx.Log();

  HttpClient client(static_cast<uint16_t>(front));
  std::map<std::string, std::string> app{{"X-Brel-App-Id", "key-1"},
                                         {"X-Brel-App-SecretKey", "secret-1"},
                                         // a client's own values never reach the check
                                         {"X-Forwarded-Uri", "/forged"},
                                         {"X-Original-URI", "/forged"}};
  pb::AppResourceAuthorizeResponse yes;
  yes.set_is_authorized(true);
  backends_->SetAnswer(kPerm + "AppResourceAuthorize", Answer::Reply(yes));
  auto ok = client.Do("POST", "/api/v2/terminal/list?page=2", R"({"a":1})", app);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "upstream reached");
  auto calls = backends_->Calls(kPerm + "AppResourceAuthorize");
  ASSERT_EQ(calls.size(), 1u);
  auto req = calls[0].Request<pb::AppResourceAuthorizeRequest>();
  // The backend sees the path and query that nginx received, not the client's /forged, because
  // proxy_set_header replaces both headers. The action is POST although the check itself goes out
  // as GET.
  EXPECT_EQ(req.api_identifier(), "/api/v2/terminal/list?page=2");
  EXPECT_EQ(req.action(), "POST");
  EXPECT_EQ(req.app_key(), "key-1");
  EXPECT_EQ(req.app_secret(), "secret-1");

  // A default response has is_authorized false, which the server turns into 403 and nginx passes
  // on.
  backends_->SetAnswer(kPerm + "AppResourceAuthorize", Answer::Reply(pb::AppResourceAuthorizeResponse()));
  EXPECT_EQ(client.Do("GET", "/api/v2/terminal/list", "", app).status, 403);
  // No key at all: the server says 401 and so does the proxy.
  EXPECT_EQ(client.Do("GET", "/api/v2/terminal/list").status, 401);
}

}  // namespace
