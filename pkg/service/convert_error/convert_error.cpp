/*
 * Funnels six backend-specific functions into one template that parses, logs and translates. The
 * functions differ only in the parser type, the client name put in the log line and the sub-code
 * table. Callers get back just a code, so the backend's names and messages have to be read from
 * the log.
 */
#include "pkg/service/convert_error/convert_error.h"

#include "api/torv/svc/authorization/authorization.pb.h"
#include "api/torv/svc/krb5/krb5.pb.h"
#include "api/torv/svc/org/organization.pb.h"
#include "api/torv/svc/quill_server/quill_server.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal_user/terminaluser.pb.h"
#include "framework/logger/logger.h"
#include "pkg/entity/error_map.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;

// SubCode is deduced from the parser. The location is a required argument here, because a default
// would record the wrapper below instead of the code that made the failed call.
template <class SubCode>
entity::ErrorCode Translate(const Context& ctx, const framework::rpc::ErrorParser<SubCode>& parser, const Error& err,
                            const lg::Logger& log, const std::source_location& where, std::string_view client,
                            const entity::ErrMap& sub_table) {
  framework::rpc::RemoteInvokeError parsed = parser.Parse(ctx, err);
  std::string line = "invoke ";
  line += client;
  line += " failed,mainErr:" + parsed.MainErrorName() + " subErr:" + parsed.SubErrorName() + " msg:" + parsed.Text() +
          " friendly_msg:" + parsed.LocalizedText();
  // Logged before translation, so the backend's own error names are kept even when several of them
  // end up as the same program code.
  log.Log(ctx, lg::Level::Error, line, {lg::Caller(where)});
  return entity::TranslateRemoteError(sub_table, static_cast<int32_t>(parsed.MainErrorCode()), parsed.SubErrorCode());
}

}  // namespace

// The default for where is filled in at the call site, so callers leave it out and this function
// must pass it on.
entity::ErrorCode ParseTerminalProtoErr(const Context& ctx, const TerminalErrorParser& parser, const Error& err,
                                        const lg::Logger& log, std::source_location where) {
  return Translate(ctx, parser, err, log, where, "terminalClient", entity::TerminalErrMap());
}

entity::ErrorCode ParseKrb5ProtoErr(const Context& ctx, const Krb5ErrorParser& parser, const Error& err,
                                    const lg::Logger& log, std::source_location where) {
  return Translate(ctx, parser, err, log, where, "krb5Client", entity::Krb5ErrMap());
}

entity::ErrorCode ParseQuillServerProtoErr(const Context& ctx, const QuillServerErrorParser& parser, const Error& err,
                                           const lg::Logger& log, std::source_location where) {
  return Translate(ctx, parser, err, log, where, "quillServerClient", entity::QuillServerErrMap());
}

// Parser and table must belong to the same backend. The compiler checks the parser's type, but the
// tables share one type, so a mixed-up table would still build.
entity::ErrorCode ParseAuthorizationProtoErr(const Context& ctx, const AuthorizationErrorParser& parser,
                                             const Error& err, const lg::Logger& log, std::source_location where) {
  return Translate(ctx, parser, err, log, where, "authorizationClient", entity::AuthorizationErrMap());
}

entity::ErrorCode ParseOrganizationProtoErr(const Context& ctx, const OrganizationErrorParser& parser,
                                            const Error& err, const lg::Logger& log, std::source_location where) {
  return Translate(ctx, parser, err, log, where, "organizationClient", entity::OrganizationErrMap());
}

entity::ErrorCode ParseTerminalUserProtoErr(const Context& ctx, const TerminalUserErrorParser& parser,
                                            const Error& err, const lg::Logger& log, std::source_location where) {
  return Translate(ctx, parser, err, log, where, "terminalUserClient", entity::TerminalUserErrMap());
}

}  // namespace velk::service
