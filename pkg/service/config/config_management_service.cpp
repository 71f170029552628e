/*
 * Reads and writes the configuration records, most through the config repository and the two
 * domain ones through the quill server. The repository-backed methods are thin: each passes a
 * pointer to a repository method to Get or Set, which do the logging, the null check and the call.
 * The domain methods call the client themselves, convert between entities and protobuf, and have
 * call errors translated by ParseQuillServerProtoErr. GetMultiConfigByFilter builds on the single
 * getters and collects the requested records into one answer. Either backend may be null, in which
 * case the methods needing it answer ServerInternalError.
 */
#include "pkg/service/config/config_management_service.h"

#include <fmt/format.h>
#include <google/protobuf/empty.pb.h>

#include <string>

#include "framework/logger/logger.h"
#include "framework/record/log.h"
#include "framework/record/write.h"
#include "pkg/convert/authorization.h"
#include "pkg/convert/domain_config.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/config/config_repository.h"
#include "pkg/service/convert_error/convert_error.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace rec = framework::record;
using repository::ConfigRepository;

// Renders a value for a log line. Enums take the branch of their own because they are logged as
// their underlying number, so an enumerator of value 1 prints as 1; everything else goes through
// ToLogJson.
template <class T>
std::string LogText(const T& v) {
  if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<std::underlying_type_t<T>>(v));
  } else {
    return rec::ToLogJson(v);
  }
}

// Chosen over the general template for optionals, as the more specialised of the two. An empty one
// prints as null and a filled one exactly as its value would.
template <class T>
std::string LogText(const std::optional<T>& v) {
  return v ? LogText(*v) : std::string("null");
}

// Makes a logger for one call. The method name is put in front of the extra attributes, so it
// comes first whatever the caller adds.
lg::Logger Method(const char* op, std::vector<lg::Attr> more = {}) {
  more.insert(more.begin(), lg::String("method", op));
  return lg::Default().With(std::move(more));
}

// Keeps no copy of any configuration: each get asks its backend again, and each set goes straight
// to it.
class ConfigManagementServiceImpl final : public ConfigManagementService {
 public:
  ConfigManagementServiceImpl(std::shared_ptr<ConfigRepository> repo,
                              std::shared_ptr<dependent_service::authorization::QuillServerClient> quill)
      : repo_(std::move(repo)), quill_(std::move(quill)) {}

  // The first name is the one the logger carries as its method, the second the repository's name
  // used in the text of the lines. The record type is deduced from the member pointer, so a
  // pointer to a reader of another type would not compile here.
  Result<entity::AgentJsonConfig> GetAgentJsonConfig(const Context& ctx) override {
    return Get(ctx, "GetAgentJsonConfig", "GetAgentJsonConfig", &ConfigRepository::GetAgentJsonConfig);
  }
  Result<entity::AutoVncConfig> GetAutoVncConfig(const Context& ctx) override {
    return Get(ctx, "GetAutoVncConfig", "GetAutoVncConfig", &ConfigRepository::GetAutoVncConfig);
  }
  Result<entity::FileMonitorConfig> GetFileMonitorConfig(const Context& ctx) override {
    return Get(ctx, "GetFileMonitorConfig", "GetFileMonitorConfig", &ConfigRepository::GetFileMonitorConfig);
  }
  Result<entity::FileProtectConfig> GetFileProtectConfig(const Context& ctx) override {
    return Get(ctx, "GetFileProtectConfig", "GetFileProtectConfig", &ConfigRepository::GetFileProtectConfig);
  }
  Result<entity::FlushIntervalConfig> GetFlushIntervalConfig(const Context& ctx) override {
    return Get(ctx, "GetFlushIntervalConfig", "GetFlushIntervalConfig", &ConfigRepository::GetFlushIntervalConfig);
  }
  Result<entity::VelkTypeConfig> GetVelkTypeConfig(const Context& ctx) override {
    return Get(ctx, "GetVelkTypeConfig", "GetVelkTypeConfig", &ConfigRepository::GetVelkTypeConfig);
  }
  // The record here is a bare status value rather than a config structure; Get handles it the same
  // way.
  Result<entity::UserStatus> GetLocalUserStatusConfig(const Context& ctx) override {
    return Get(ctx, "GetLocalUserStatusConfig", "GetLocalUserStatusConfig",
               &ConfigRepository::GetLocalUserStatusConfig);
  }
  Result<entity::NTPServerConfig> GetNTPServerConfig(const Context& ctx) override {
    return Get(ctx, "GetNTPServerConfig", "GetNTPServerConfig", &ConfigRepository::GetNTPServerConfig);
  }
  // The two names differ here: lines carry GetProcessMonitorConfig as their method while their
  // text says GetProcessConfig, the repository's name. Search the logs for both.
  Result<entity::ProcessMonitorConfig> GetProcessMonitorConfig(const Context& ctx) override {
    return Get(ctx, "GetProcessMonitorConfig", "GetProcessConfig", &ConfigRepository::GetProcessConfig);
  }
  Result<entity::ProcessProtectConfig> GetProcessProtectConfig(const Context& ctx) override {
    return Get(ctx, "GetProcessProtectConfig", "GetProcessProtectConfig", &ConfigRepository::GetProcessProtectConfig);
  }
  Result<entity::TerminalHardwareThresholdConfig> GetTerminalHardwareThresholdConfig(const Context& ctx) override {
    return Get(ctx, "GetTerminalHardwareThresholdConfig", "GetTerminalHardwareThresholdConfig",
               &ConfigRepository::GetTerminalHardwareThresholdConfig);
  }
  Result<entity::UserLoginTerminalLimitConfig> GetUserLoginTerminalLimit(const Context& ctx) override {
    return Get(ctx, "GetUserLoginTerminalLimit", "GetUserLoginTerminalLimit",
               &ConfigRepository::GetUserLoginTerminalLimit);
  }

  // The last argument decides where the config is logged. With true it is an attribute on each
  // line of this call, the error line included.
  Status SetAgentJsonConfig(const Context& ctx, const entity::AgentJsonConfig& cfg) override {
    return Set(ctx, "SetAgentJsonConfig", "SetAgentJsonConfig", &ConfigRepository::SetAgentJsonConfig, cfg, true);
  }
  Status SetAutoVncConfig(const Context& ctx, const entity::AutoVncConfig& cfg) override {
    return Set(ctx, "SetAutoVncConfig", "SetAutoVncConfig", &ConfigRepository::SetAutoVncConfig, cfg, true);
  }
  // With false the config appears only in the text of the first debug line, so the error line of a
  // failed write does not show it. The file and process monitor and protect setters all use this
  // form.
  Status SetFileMonitorConfig(const Context& ctx, const entity::FileMonitorConfig& cfg) override {
    return Set(ctx, "SetFileMonitorConfig", "SetFileMonitorConfig", &ConfigRepository::SetFileMonitorConfig, cfg,
               false);
  }
  Status SetFileProtectConfig(const Context& ctx, const entity::FileProtectConfig& cfg) override {
    return Set(ctx, "SetFileProtectConfig", "SetFileProtectConfig", &ConfigRepository::SetFileProtectConfig, cfg,
               false);
  }
  Status SetFlushIntervalConfig(const Context& ctx, const entity::FlushIntervalConfig& cfg) override {
    return Set(ctx, "SetFlushIntervalConfig", "SetFlushIntervalConfig", &ConfigRepository::SetFlushIntervalConfig, cfg,
               true);
  }
  Status SetVelkTypeConfig(const Context& ctx, const entity::VelkTypeConfig& cfg) override {
    return Set(ctx, "SetVelkTypeConfig", "SetVelkTypeConfig", &ConfigRepository::SetVelkTypeConfig, cfg, true);
  }
  // Taken by value, unlike the structures of the other setters; Set accepts both forms.
  Status SetLocalUserStatusConfig(const Context& ctx, entity::UserStatus status) override {
    return Set(ctx, "SetLocalUserStatusConfig", "SetLocalUserStatusConfig", &ConfigRepository::SetLocalUserStatusConfig,
               status, true);
  }
  Status SetNTPServerConfig(const Context& ctx, const entity::NTPServerConfig& cfg) override {
    return Set(ctx, "SetNTPServerConfig", "SetNTPServerConfig", &ConfigRepository::SetNTPServerConfig, cfg, true);
  }
  // As with its getter, the method attribute and the repository name in the text differ.
  Status SetProcessMonitorConfig(const Context& ctx, const entity::ProcessMonitorConfig& cfg) override {
    return Set(ctx, "SetProcessMonitorConfig", "SetProcessConfig", &ConfigRepository::SetProcessConfig, cfg, false);
  }
  Status SetProcessProtectConfig(const Context& ctx, const entity::ProcessProtectConfig& cfg) override {
    return Set(ctx, "SetProcessProtectConfig", "SetProcessProtectConfig", &ConfigRepository::SetProcessProtectConfig,
               cfg, false);
  }
  Status SetTerminalHardwareThresholdConfig(const Context& ctx,
                                            const entity::TerminalHardwareThresholdConfig& cfg) override {
    return Set(ctx, "SetTerminalHardwareThresholdConfig", "SetTerminalHardwareThresholdConfig",
               &ConfigRepository::SetTerminalHardwareThresholdConfig, cfg, true);
  }
  Status SetUserLoginTerminalLimit(const Context& ctx, const entity::UserLoginTerminalLimitConfig& cfg) override {
    return Set(ctx, "SetUserLoginTerminalLimit", "SetUserLoginTerminalLimit",
               &ConfigRepository::SetUserLoginTerminalLimit, cfg, true);
  }

  // Bypasses Get because the record comes from the quill server and its errors need translating.
  // Success may still carry no record, if the conversion gives none.
  Result<std::optional<entity::UserDomainPermissionConfig>> GetUserDomainPermissionConfig(const Context& ctx) override {
    auto log = Method("GetUserDomainPermissionConfig");
    log.Log(ctx, lg::Level::Debug, "[configManagementService] do GetUserDomainPermissionConfig...");
    // Tested before the call because the client may be null; the debug line above is then the only
    // trace of the request in this method.
    if (!quill_) return Fail(entity::ServerInternalError);
    auto r = quill_->QueryUserDomainControlPermissionConfig(ctx, google::protobuf::Empty());
    // Unlike a repository error, which is returned as it came, a call error goes through the
    // parser first, and the caller gets what that makes of it. The call's logger is passed along.
    if (!r) return Fail(ParseQuillServerProtoErr(ctx, parser_, r.error(), log));
    auto out = convert::ProtoUserDomainControlPermissionConfig2Entity(&*r);
    log.Log(ctx, lg::Level::Debug,
            "[configManagementService] GetUserDomainPermissionConfig success, resp:" + LogText(out));
    return out;
  }

  // The DTO is bound to the logger at the start, so the lines of this call carry it, the one
  // written before the null check included.
  Status SetUserDomainPermissionConfig(const Context& ctx,
                                       const entity::UpdateUserDomainPermissionConfigDTO& dto) override {
    auto log = Method("SetUserDomainPermissionConfig", {rec::LogAttr("config", dto)});
    log.Log(ctx, lg::Level::Debug, "[configManagementService] do SetUserDomainPermissionConfig...");
    if (!quill_) return Fail(entity::ServerInternalError);
    auto req = convert::EntityUpdateUserDomainPermissionConfig2Proto(&dto);
    // Only the success of the call is used; the stored state is not read back, so a caller who
    // wants it must get it again.
    auto r = quill_->ModifyUserDomainControlPermissionConfig(ctx, *req);
    if (!r) return Fail(ParseQuillServerProtoErr(ctx, parser_, r.error(), log));
    log.Log(ctx, lg::Level::Debug, "[configManagementService] SetUserDomainPermissionConfig success");
    return {};
  }

  // Follows the same steps as GetUserDomainPermissionConfig: null check, call with an empty
  // request, error translation, conversion. A change to one most likely belongs in the other.
  Result<std::optional<entity::GlobalDomainConfig>> GetGlobalDomainConfig(const Context& ctx) override {
    auto log = Method("GetGlobalDomainConfig");
    log.Log(ctx, lg::Level::Debug, "[configManagementService] do GetGlobalDomainConfig...");
    if (!quill_) return Fail(entity::ServerInternalError);
    auto r = quill_->QueryDomainConfig(ctx, google::protobuf::Empty());
    if (!r) return Fail(ParseQuillServerProtoErr(ctx, parser_, r.error(), log));
    // The converter takes a pointer, hence the address of the value inside the result; `r` must
    // outlive this call.
    auto out = convert::ProtoGlobalDomainConfig2Entity(&*r);
    log.Log(ctx, lg::Level::Debug, "[configManagementService] GetGlobalDomainConfig success, resp:" + LogText(out));
    return out;
  }

  // The write counterpart, with the DTO on the logger and the same error translation as the other
  // domain setter.
  Status SetGlobalDomainConfig(const Context& ctx, const entity::UpdateGlobalDomainConfigDTO& dto) override {
    auto log = Method("SetGlobalDomainConfig", {rec::LogAttr("config", dto)});
    log.Log(ctx, lg::Level::Debug, "[configManagementService] do SetGlobalDomainConfig...");
    if (!quill_) return Fail(entity::ServerInternalError);
    auto req = convert::EntityUpdateGlobalDomainConfig2Proto(&dto);
    auto r = quill_->ModifyDomainConfig(ctx, *req);
    if (!r) return Fail(ParseQuillServerProtoErr(ctx, parser_, r.error(), log));
    log.Log(ctx, lg::Level::Debug, "[configManagementService] SetGlobalDomainConfig success");
    return {};
  }

  // Reads the requested records one after another in the fixed order below, not in an order the
  // caller can choose. Any failed read but one ends the whole call with that read's error, and
  // what was read before it is dropped. If the agent config is read and the NTP one then fails,
  // the caller gets only the NTP error and the later reads are not started.
  Result<entity::MultiConfig> GetMultiConfigByFilter(const Context& ctx,
                                                     const entity::GetMultiConfigByFilterDTO& dto) override {
    auto log = Method("GetMultiConfigByFilter", {lg::Raw("dto", DtoText(dto))});
    entity::MultiConfig out;
    // Does one optional read. An unrequested record counts as success, leaves its member as it was
    // built and does not run `op`, so no backend is asked for it. `op` and `member` are generic
    // because each record has its own type.
    auto read = [&](bool need, const char* name, auto&& op, auto& member) -> Status {
      if (!need) return {};
      auto r = op();
      if (!r) {
        // The getter may already have logged this failure under its own method name. This line
        // adds the combined request, with the flags bound to the logger, so the failure can be
        // tied to what was asked for.
        log.Log(ctx, lg::Level::Error, fmt::format("invoke c.{} failed, err:{}", name, r.error().Text()),
                {lg::Caller()});
        return Fail(r.error());
      }
      // Reached only on success, so a failed read never leaves a partly filled member.
      member = std::move(*r);
      return {};
    };
    if (auto st = read(
            dto.NeedAgentJsonConfig, "GetAgentJsonConfig", [&] { return GetAgentJsonConfig(ctx); },
            out.AgentJsonConfig);
        !st)
      return Fail(st.error());
    // A failed remote-desktop read only leaves that member out.
    (void)read(
        dto.NeedAutoVncConfig, "GetAutoVncConfig", [&] { return GetAutoVncConfig(ctx); }, out.AutoVncConfig);
    // The reads from here on are strict again: the first to fail decides the answer.
    if (auto st = read(
            dto.NeedFlushIntervalConfig, "GetFlushIntervalConfig", [&] { return GetFlushIntervalConfig(ctx); },
            out.FlushIntervalConfig);
        !st)
      return Fail(st.error());
    if (auto st = read(
            dto.NeedVelkTypeConfig, "GetVelkTypeConfig", [&] { return GetVelkTypeConfig(ctx); }, out.VelkTypeConfig);
        !st)
      return Fail(st.error());
    if (auto st = read(
            dto.NeedNTPServerConfig, "GetNTPServerConfig", [&] { return GetNTPServerConfig(ctx); },
            out.NTPServerConfig);
        !st)
      return Fail(st.error());
    // This read and the next concern different records, protection first and monitoring second;
    // each has a flag of its own.
    if (auto st = read(
            dto.NeedProcessProtectConfig, "GetProcessProtectConfig", [&] { return GetProcessProtectConfig(ctx); },
            out.ProcessProtectConfig);
        !st)
      return Fail(st.error());
    // The flag and the logged name say ProcessConfig, while the getter and the member say
    // ProcessMonitorConfig. They are the same record.
    if (auto st = read(
            dto.NeedProcessConfig, "GetProcessConfig", [&] { return GetProcessMonitorConfig(ctx); },
            out.ProcessMonitorConfig);
        !st)
      return Fail(st.error());
    if (auto st = read(
            dto.NeedTerminalHardwareThresholdConfig, "GetTerminalHardwareThresholdConfig",
            [&] { return GetTerminalHardwareThresholdConfig(ctx); }, out.ThresholdConfig);
        !st)
      return Fail(st.error());
    // This read and the next go to the quill server and not the repository, so a request for them
    // can fail while the others work. Their getters answer with an optional, so a successful read
    // can still bring no record.
    if (auto st = read(
            dto.NeedUserDomainPermissionConfig, "GetUserDomainPermissionConfig",
            [&] { return GetUserDomainPermissionConfig(ctx); }, out.UserDomainPermissionConfig);
        !st)
      return Fail(st.error());
    if (auto st = read(
            dto.NeedGlobalDomainConfig, "GetGlobalDomainConfig", [&] { return GetGlobalDomainConfig(ctx); },
            out.GlobalDomainConfig);
        !st)
      return Fail(st.error());
    if (auto st = read(
            dto.NeedFileMonitorConfig, "GetFileMonitorConfig", [&] { return GetFileMonitorConfig(ctx); },
            out.FileMonitorConfig);
        !st)
      return Fail(st.error());
    if (auto st = read(
            dto.NeedFileProtectConfig, "GetFileProtectConfig", [&] { return GetFileProtectConfig(ctx); },
            out.FileProtectConfig);
        !st)
      return Fail(st.error());
    // With no flag set this is reached without any backend call, and the answer holds only default
    // members.
    return out;
  }

 private:
  // Writes the flags as a JSON object for the log attribute of the combined read.
  static std::string DtoText(const entity::GetMultiConfigByFilterDTO& d) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    // Doubled braces are fmt's escape for a literal one; each single pair takes the next argument.
    // Names and arguments are matched by position alone, twelve of each, so a new flag must be
    // added at the same place in both lists or the log will show values under wrong names.
    return fmt::format(
        "{{\"NeedTerminalHardwareThresholdConfig\":{},\"NeedNTPServerConfig\":{},\"NeedAutoVncConfig\":{},"
        "\"NeedProcessConfig\":{},\"NeedProcessProtectConfig\":{},\"NeedFileMonitorConfig\":{},"
        "\"NeedFileProtectConfig\":{},\"NeedAgentJsonConfig\":{},\"NeedFlushIntervalConfig\":{},"
        "\"NeedVelkTypeConfig\":{},\"NeedUserDomainPermissionConfig\":{},\"NeedGlobalDomainConfig\":{}}}",
        b(d.NeedTerminalHardwareThresholdConfig), b(d.NeedNTPServerConfig), b(d.NeedAutoVncConfig),
        b(d.NeedProcessConfig), b(d.NeedProcessProtectConfig), b(d.NeedFileMonitorConfig), b(d.NeedFileProtectConfig),
        b(d.NeedAgentJsonConfig), b(d.NeedFlushIntervalConfig), b(d.NeedVelkTypeConfig),
        b(d.NeedUserDomainPermissionConfig), b(d.NeedGlobalDomainConfig));
  }

  // `repo_op` names the repository's reader in every line.
  template <class T>
  Result<T> Get(const Context& ctx, const char* op, const char* repo_op,
                Result<T> (ConfigRepository::*fn)(const Context&)) {
    // `op` goes into the logger's attributes and `repo_op` into the text, which is why both are
    // passed even where they are equal.
    auto log = Method(op);
    log.Log(ctx, lg::Level::Debug, fmt::format("[{}] do {}...", repo_op, repo_op));
    // A null repository is answered after the first debug line and without an error line.
    if (!repo_) return Fail(entity::ServerInternalError);
    // A shared_ptr has no ->* operator, so the object is dereferenced first and the member pointer
    // applied to it.
    auto r = ((*repo_).*fn)(ctx);
    if (!r) {
      log.Log(ctx, lg::Level::Error,
              fmt::format("[{}] invoke configRepository.{} failed,err:{}", repo_op, repo_op, r.error().Text()),
              {lg::Caller()});
      // The repository's error is passed on untouched; nothing is translated on this path.
      return r;
    }
    log.Log(ctx, lg::Level::Debug,
            fmt::format("[{}] invoke configRepository.{} success,resp:{}", repo_op, repo_op, LogText(*r)));
    return r;
  }

  // `config_field`: the logger carries the record as "config"; otherwise the first line prints it.
  template <class T, class Arg>
  Status Set(const Context& ctx, const char* op, const char* repo_op,
             Status (ConfigRepository::*fn)(const Context&, Arg), const T& cfg, bool config_field) {
    // `Arg` is deduced from the repository method and `T` from the config, separately, so a setter
    // taking its value by copy fits as well as one taking a const reference.
    auto log = config_field ? Method(op, {lg::Raw("config", LogText(cfg))}) : Method(op);
    log.Log(ctx, lg::Level::Debug,
            config_field ? fmt::format("[{}] do {}...", repo_op, repo_op)
                         : fmt::format("[{}] do {}, config:{}", repo_op, repo_op, LogText(cfg)));
    // Checked before the call, so a service without a repository reports an internal error and
    // writes nothing.
    if (!repo_) return Fail(entity::ServerInternalError);
    // The config is handed on as given: no value is checked or changed here, so any validation has
    // to happen before or behind this call.
    auto st = ((*repo_).*fn)(ctx, cfg);
    if (!st) {
      log.Log(ctx, lg::Level::Error,
              fmt::format("[{}] invoke configRepository.{} failed,err:{}", repo_op, repo_op, st.error().Text()),
              {lg::Caller()});
      return st;
    }
    log.Log(ctx, lg::Level::Debug, fmt::format("[{}] invoke configRepository.{} success", repo_op, repo_op));
    return {};
  }

  // May be null; Get and Set are the only users and both test it.
  std::shared_ptr<ConfigRepository> repo_;
  // May be null; only the four domain methods use it, and each tests it before its call.
  std::shared_ptr<dependent_service::authorization::QuillServerClient> quill_;
  // One parser shared by all calls of this service, used only for errors of the quill server.
  QuillServerErrorParser parser_;
};

}  // namespace

// Takes shared ownership of both backends and tests neither, so a missing one shows only when a
// method needs it. A service built without the quill client still serves the repository-backed
// records.
std::shared_ptr<ConfigManagementService> NewConfigManagementService(
    std::shared_ptr<repository::ConfigRepository> config_repository,
    std::shared_ptr<dependent_service::authorization::QuillServerClient> quill_server_client) {
  return std::make_shared<ConfigManagementServiceImpl>(std::move(config_repository), std::move(quill_server_client));
}

}  // namespace velk::service
