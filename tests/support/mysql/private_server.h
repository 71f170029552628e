#pragma once
// A MariaDB server of one test alone, for what the shared one cannot be made to do without
// changing it for everyone (its system time zone, a crash): installed into a directory of its own
// (mariadb-install-db), started on a loopback port without grant tables (any user may connect),
// and stopped and removed with the object.
#include <sys/types.h>

#include <string>
#include <vector>

#include "framework/database/config.h"

namespace velk::test::mysql {

class PrivateServer {
 public:
  // `env`: "NAME=value" settings added to the server's environment (e.g. "TZ=Europe/Berlin").
  explicit PrivateServer(int port, std::vector<std::string> env = {});
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // Installs and starts the server and waits until it answers (a minute at most); why not, when
  // it did not (the end of its log among it).
  std::string Start();
  void Stop();
  // Ends the server at once (SIGKILL), as a crash would; its data stays for Restart.
  void Kill();
  // Starts the server again on the data it has, as Start does.
  std::string Restart();
  // Settings reaching the server (and `database` on it), with a small pool.
  framework::database::Config Config(const std::string& database = "") const;

 private:
  int port_;
  std::vector<std::string> env_;
  // Runs mariadbd on the installed data and waits until it answers.
  std::string Launch();
  // Sends `signal` and waits until the server has ended.
  void End(int signal);

  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace velk::test::mysql
