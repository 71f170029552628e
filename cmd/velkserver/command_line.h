#pragma once
// The program's command line and start-up sequence, kept apart from main() so tests can drive it.
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace velk::velkserver {

struct Options {
  std::string config_file = "etc/velkservice.yaml";  // -f
  bool init = false;                                  // -init
  bool upgrade_schema = false;                        // -upgrade-schema
};

struct ParsedCommandLine {
  enum class Kind { kRun, kHelp, kError };
  Kind kind = Kind::kRun;
  Options options;
  std::string error;  // kError: "flag provided but not defined: -x", ...
};

// Options start with one or two dashes; a value follows after "=" or as the next argument; the
// first argument that is not an option (or a lone "--") ends them, and the rest is ignored.
ParsedCommandLine ParseCommandLine(std::span<const std::string> args);

// "Usage of <program>:" and one entry per option.
std::string Usage(std::string_view program);

// Runs the program on its arguments (without the program's own name) and returns the exit
// status: 0 done, 1 configuration fault (or a server that cannot listen), 2 bad command line or a
// failed start-up step.
int Run(std::string_view program, std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace velk::velkserver

namespace velk::config {
struct Config;
}

namespace velk::velkserver {

// Start-up after the configuration is loaded: the HTTP server, the service context, then either
// "init API datas ignore" (init_only) or the database schema check, the route table, the start
// line and serving until SIGINT/SIGTERM. `config_file` is named in the schema check's error.
int Serve(const config::Config& cfg, bool init_only, std::ostream& out, std::ostream& err,
          std::string_view config_file = "etc/velkservice.yaml");

// -upgrade-schema: adds the columns and keys the server relies on to the configured database and
// reports each step; 0 when nothing is left missing, 2 otherwise.
int UpgradeSchema(const config::Config& cfg, std::ostream& out, std::ostream& err);

}  // namespace velk::velkserver
