#pragma once
// Turns a failed backend call into exactly one program error code, one function per backend
// contract: the call's error is parsed with that backend's parser, one error line goes to the
// operation's logger, and the codes go through the backend's sub-code table (a non-zero sub-code)
// or the common table (a zero sub-code); anything the tables do not name is 300000.
//
//   auto reply = client_->CreateGroup(ctx, req);
//   if (!reply) return Fail(ParseTerminalProtoErr(ctx, terminal_parser_, reply.error(), log));
#include <source_location>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/entity/error_code.h"

namespace velk::framework::logger {
class Logger;
}

// The sub-code enumerations of the backend contracts (generated as enums over int).
namespace zel::svc::terminal {
enum ErrorCode : int;
}
namespace zel::svc::krb5 {
enum Krb5SubErrorCode : int;
}
namespace zel::svc::quill::server {
enum ErrorCode : int;
}
namespace brel::svc::authorization {
enum ErrorCode : int;
}
namespace zel::svc::org {
enum OrganizationSubErrorCode : int;
}
namespace zel::svc::terminal_user {
enum ErrCode : int;
}

namespace velk::service {

using TerminalErrorParser = framework::rpc::ErrorParser<zel::svc::terminal::ErrorCode>;
using Krb5ErrorParser = framework::rpc::ErrorParser<zel::svc::krb5::Krb5SubErrorCode>;
using QuillServerErrorParser = framework::rpc::ErrorParser<zel::svc::quill::server::ErrorCode>;
using AuthorizationErrorParser = framework::rpc::ErrorParser<brel::svc::authorization::ErrorCode>;
using OrganizationErrorParser = framework::rpc::ErrorParser<zel::svc::org::OrganizationSubErrorCode>;
using TerminalUserErrorParser = framework::rpc::ErrorParser<zel::svc::terminal_user::ErrCode>;

// `log` is the running operation's logger (with its "method"); the line carries the caller's place.
entity::ErrorCode ParseTerminalProtoErr(const Context& ctx, const TerminalErrorParser& parser, const Error& err,
                                        const framework::logger::Logger& log,
                                        std::source_location where = std::source_location::current());
entity::ErrorCode ParseKrb5ProtoErr(const Context& ctx, const Krb5ErrorParser& parser, const Error& err,
                                    const framework::logger::Logger& log,
                                    std::source_location where = std::source_location::current());
entity::ErrorCode ParseQuillServerProtoErr(const Context& ctx, const QuillServerErrorParser& parser, const Error& err,
                                           const framework::logger::Logger& log,
                                           std::source_location where = std::source_location::current());
entity::ErrorCode ParseAuthorizationProtoErr(const Context& ctx, const AuthorizationErrorParser& parser,
                                             const Error& err, const framework::logger::Logger& log,
                                             std::source_location where = std::source_location::current());
entity::ErrorCode ParseOrganizationProtoErr(const Context& ctx, const OrganizationErrorParser& parser,
                                            const Error& err, const framework::logger::Logger& log,
                                            std::source_location where = std::source_location::current());
entity::ErrorCode ParseTerminalUserProtoErr(const Context& ctx, const TerminalUserErrorParser& parser,
                                            const Error& err, const framework::logger::Logger& log,
                                            std::source_location where = std::source_location::current());

}  // namespace velk::service
