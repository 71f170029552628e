#include <iostream>
#include <string>
#include <vector>

#include "cmd/velkserver/command_line.h"
#include "framework/logger/logger.h"
#include "pkg/languages/languages.h"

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
