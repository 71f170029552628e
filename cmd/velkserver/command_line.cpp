#include "cmd/velkserver/command_line.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/cache/cache.h"
#include "framework/context/stop.h"
#include "framework/database/database.h"
#include "framework/httpserver/descriptors.h"
#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"
#include "framework/utils/text.h"
#include "framework/utils/time.h"
#include "pkg/infra/schema/schema.h"
#include "pkg/service/application/take_backs.h"

namespace velk::velkserver {

namespace utils = framework::utils;

namespace {

ParsedCommandLine Failed(std::string error) {
  ParsedCommandLine p;
  p.kind = ParsedCommandLine::Kind::kError;
  p.error = std::move(error);
  return p;
}

std::optional<bool> ParseBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" || t == "False") return false;
  return std::nullopt;
}

// "2006/01/02 15:04:05 " in local time, the prefix of start-up failure lines.
std::string DateTimePrefix() {
  auto c = utils::Time::Now().Local().ToCivil();
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

ParsedCommandLine ParseCommandLine(std::span<const std::string> args) {
  ParsedCommandLine p;
  for (std::size_t i = 0; i < args.size();) {
    std::string_view s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" ends the options
    }
    std::string_view name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Failed(fmt::format("bad flag syntax: {}", s));
    ++i;
    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "init") {
      if (!value) {
        p.options.init = true;
      } else if (auto b = ParseBool(*value)) {
        p.options.init = *b;
      } else {
        return Failed(fmt::format("invalid boolean value {} for -init: parse error", utils::JsonString(*value, false)));
      }
    } else if (name == "upgrade-schema") {
      if (!value) {
        p.options.upgrade_schema = true;
      } else if (auto b = ParseBool(*value)) {
        p.options.upgrade_schema = *b;
      } else {
        return Failed(fmt::format("invalid boolean value {} for -upgrade-schema: parse error",
                                  utils::JsonString(*value, false)));
      }
    } else if (name == "f") {
      if (!value) {
        if (i >= args.size()) return Failed("flag needs an argument: -f");
        value = args[i++];
      }
      p.options.config_file = std::string(*value);
    } else if (name == "h" || name == "help") {
      p.kind = ParsedCommandLine::Kind::kHelp;
      return p;
    } else {
      return Failed(fmt::format("flag provided but not defined: -{}", name));
    }
  }
  return p;
}

std::string Usage(std::string_view program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -f string\n"
      "    \tthe config file (default \"etc/velkservice.yaml\")\n"
      "  -init\n"
      "    \tinit api data\n"
      "  -upgrade-schema\n"
      "    \tadd the columns and keys this server relies on to the configured database, then exit\n",
      program);
}

int Run(std::string_view program, std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedCommandLine cl = ParseCommandLine(args);
  switch (cl.kind) {
    case ParsedCommandLine::Kind::kHelp:
      err << Usage(program);
      return 0;
    case ParsedCommandLine::Kind::kError:
      err << cl.error << "\n" << Usage(program);
      return 2;
    case ParsedCommandLine::Kind::kRun:
      break;
  }

  auto cfg = config::Load(cl.options.config_file);
  if (!cfg) {
    err << DateTimePrefix() << "error: config file " << cl.options.config_file << ", " << cfg.error().Text() << "\n";
    return 1;
  }
  if (cl.options.upgrade_schema) return UpgradeSchema(*cfg, out, err);
  return Serve(*cfg, cl.options.init, out, err, cl.options.config_file);
}

int UpgradeSchema(const config::Config& cfg, std::ostream& out, std::ostream& err) {
  auto db = framework::database::NewDatabase(cfg.GetDatabaseConfig());
  if (!db) {
    err << "init database failed, err:" << db.error().Text() << "\n";
    return 2;
  }
  auto report = schema::UpgradeSchema(Context::Background(), **db, schema::RequiredSchema(), schema::ObsoleteSchema());
  if (!report) {
    err << "upgrade database schema failed, err:" << report.error().Text() << "\n";
    return 2;
  }
  for (const auto& line : report->added) out << line << "\n";
  for (const auto& line : report->failed) err << line << "\n";
  if (!report->Complete()) {
    err << report->failed.size() << " item(s) could not be added; no row was changed\n";
    return 2;
  }
  out << (report->added.empty() ? "database schema is up to date\n" : "database schema upgraded\n");
  return 0;
}

int Serve(const config::Config& cfg, bool init_only, std::ostream& out, std::ostream& err,
          std::string_view config_file) {
  namespace lg = framework::logger;
  // The log level of the server settings applies to the framework's default logger.
  lg::Level level = lg::Level::Info;
  lg::LevelFromName(cfg.Server.Log.Level, level);
  lg::SetDefault(lg::Logger(lg::StderrSink(), level));
  // The stop action: flush the log on every way out from here on.
  struct FlushOnExit {
    ~FlushOnExit() { lg::Default().Flush(); }
  } flush_on_exit;

  // Termination signals are taken by the serving thread alone; block them before any thread starts.
  framework::httpserver::BlockTerminationSignals();
  framework::httpserver::RaiseDescriptorLimit();
  framework::httpserver::Server server(cfg.GetServerConfig());

  auto ctx = svc::NewServiceContext(cfg);
  if (!ctx) {
    lg::Default().Flush();
    err << ctx.error().Text() << "\n";
    return 2;
  }
  if (init_only) {
    out << "init API datas ignore\n";
    out.flush();
    return 0;
  }
  // Tables the server keeps for itself alone are made here when missing; what cannot be made is
  // warned about below with the rest.
  if (auto made = schema::MakeOwnTables(Context::Background(), *(*ctx)->DB, schema::RequiredSchema()); made) {
    for (const auto& line : made->added) lg::Default().Info("database schema: " + line);
    for (const auto& line : made->failed) lg::Default().Warn("database schema: " + line);
  }
  // Tables created by an older schema may lack keys and columns the repositories rely on. Where
  // serving would store wrong rows or grow a table without bound, stop here; otherwise say what is
  // missing and serve.
  auto check = schema::CheckSchema(Context::Background(), *(*ctx)->DB, schema::RequiredSchema(), schema::ObsoleteSchema());
  if (!check) {
    lg::Default().Error(check.error().Text());
    lg::Default().Flush();
    err << check.error().Text() << "\n";
    return 2;
  }
  if (auto stop = check->StopText(config_file); !stop.empty()) {
    lg::Default().Error(stop);
    lg::Default().Flush();
    err << stop << "\n";
    return 2;
  }
  if (auto warning = check->WarningText(config_file); !warning.empty()) lg::Default().Warn(warning);
  if (auto st = handler::RegisterHandlers(server, **ctx); !st) {
    lg::Default().Error("register handlers failed, err:" + st.error().Text());
    err << st.error().Text() << "\n";
    return 2;
  }
  out << "Starting server at " << cfg.Server.Host << ":" << cfg.Server.Port << " (open connections up to "
      << server.OpenLimit() << ")...\n";
  out.flush();
  if (auto st = server.Start(); !st) {
    lg::Default().Error(st.error().Text());
    err << st.error().Text() << "\n";
    return 1;
  }
  framework::httpserver::WaitForTerminationSignal();
  // One plan for the whole stop, taken now (stop.h divides the grace): everything it waits for ends
  // by the grace's end (the claim keepers' statements, the cache's reads and payments, the
  // take-backs), the handlers by their answers' bound, and each create's own steps (backend calls,
  // writes) where what is left would no longer hold its own take-back. No create claims a name
  // from now on.
  const auto grace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(cfg.GetServerConfig().ShutdownGrace);
  const auto plan = framework::context::PlanStop(std::chrono::steady_clock::now(), grace);
  const auto grace_ends = plan.by;
  framework::context::BeginStop(plan);
  // A stop that ran to its bound says in one line what it cut: the parts still at work then (one
  // that ended past it, having begun before it or worked a while).
  using Clock = std::chrono::steady_clock;
  std::string cut;
  auto began = Clock::now();
  auto ended = [&](std::string_view part) {
    const auto now = Clock::now();
    if (now >= grace_ends && (began < grace_ends || now - began >= std::chrono::milliseconds(100)))
      cut += (cut.empty() ? "" : ", ") + std::string(part);
    began = now;
  };
  server.Stop();
  ended("handlers");
  // What the cache still owes waits in the database for the next start, on either way out below.
  (*ctx)->Cache->FinishDebts();
  ended("the cache's reads and payments");
  // Handlers first: only they start take-backs, so once none is left running the count of
  // take-backs can only fall. Take-backs of answered creates get the handlers' grace; those it
  // leaves lapse with their claims.
  const size_t left = server.LeftRunning();
  const size_t take_backs = service::TakeBacks::Stop(grace_ends);
  auto say_cut = [&] {
    if (!cut.empty())
      lg::Default().Warn("the stop reached the end of its grace and cut what was still at work",
                         {lg::String("cut", cut), lg::Uint("handlers", left), lg::Uint("take_backs", take_backs)});
  };
  if (left > 0 || take_backs > 0) {
    // Handlers past the grace period still use the services, and the process's static objects;
    // destroying them under those threads would be a use after free. The process ends here, as a
    // stop ends it, without destroying anything.
    ended("take-backs");
    say_cut();
    if (left > 0)
      lg::Default().Warn("handlers still running at exit; leaving without cleanup", {lg::Uint("handlers", left)});
    lg::Default().Flush();
    out.flush();
    err.flush();
    std::_Exit(0);
  }
  // The services go here rather than on the way out, so that the line can name their keepers: the
  // claim keepers' last turns and removals end by the bound too.
  ctx->reset();
  ended("the claim keepers' turns and removals");
  say_cut();
  return 0;
}

}  // namespace velk::velkserver
