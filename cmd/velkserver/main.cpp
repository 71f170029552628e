#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/velkserver/command_line.h"
#include "framework/logger/logger.h"
#include "pkg/languages/languages.h"

namespace {

// Started with standard input, output or error closed, the first descriptors the process opens
// would take their numbers, and whatever is written to standard output or error would go into
// them (a database connection, say). So each closed one is opened on /dev/null first: from the
// pre-initialisation array, which runs before any library's static initialisers.
void OpenClosedStandardDescriptors(int, char**, char**) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open, so this takes `fd`.
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const kOpenClosedStandardDescriptors)(int, char**, char**) =
    &OpenClosedStandardDescriptors;

}  // namespace

int main(int argc, char** argv) {
  // Process initialisation before the configuration is read: catalogs, message bundle and the
  // error-code dictionary. A broken built-in catalog stops the process. Logs go to standard error
  // (standard output carries only the start-up line); until the configuration sets the level only
  // warnings and errors are written.
  namespace lg = velk::framework::logger;
  lg::SetDefault(lg::Logger(lg::StderrSink(), lg::Level::Warn));
  if (auto st = velk::languages::InitI18nAndCodes(); !st) {
    std::cerr << st.error().Text() << "\n";
    return 2;
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velk::velkserver::Run(argc > 0 ? argv[0] : "velkserver", args, std::cout, std::cerr);
}
