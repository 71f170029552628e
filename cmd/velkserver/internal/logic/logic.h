#pragma once
// What every endpoint logic shares: built per request from the request context and the service
// context, one operation called once, then dropped.
//
//   class CreateRoleLogic : public logic::LogicBase {
//    public:
//     using LogicBase::LogicBase;
//     logic::Answer<types::CreateRoleResponse> CreateRole(const types::CreateRoleRequest& req);
//   };
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/logger/logger.h"
#include "framework/record/log.h"

namespace velk::logic {

// What an operation returns: its response record or none, and an error or none. A record may come
// with an error; the envelope then carries both.
// What an operation answers when it did its work and has no record to give (success, no record).
struct NoDataAnswer {};
inline constexpr NoDataAnswer NoData{};
// The same answer from a route that does nothing by design (nothing is read, changed or asked):
// its own name, so a search for NoOperation finds exactly those routes.
inline constexpr NoDataAnswer NoOperation{};

template <class T>
struct Answer {
  std::optional<T> data;
  Error err;

  Answer() = default;
  Answer(NoDataAnswer) {}                                          // NOLINT: success, no record
  Answer(T v) : data(std::move(v)) {}                              // NOLINT: a record answers
  Answer(std::unexpected<Error> e) : err(std::move(e).error()) {}  // NOLINT: so does Fail(...)
  Answer(Result<T> r) {                                            // NOLINT: a service result
    if (r) {
      data = std::move(*r);
    } else {
      err = std::move(r).error();
    }
  }
  Answer(std::optional<T> v, Error e) : data(std::move(v)), err(std::move(e)) {}
};

// A logger bound to the request context, so the context's trace fields reach every line.
class ContextLogger {
 public:
  explicit ContextLogger(Context ctx, framework::logger::Logger log = framework::logger::Default())
      : ctx_(std::move(ctx)), log_(std::move(log)) {}

  ContextLogger With(std::vector<framework::logger::Attr> attrs) const {
    return ContextLogger(ctx_, log_.With(std::move(attrs)));
  }

  void Debug(std::string_view msg, std::vector<framework::logger::Attr> attrs = {}) const {
    log_.Log(ctx_, framework::logger::Level::Debug, msg, std::move(attrs));
  }
  void Info(std::string_view msg, std::vector<framework::logger::Attr> attrs = {}) const {
    log_.Log(ctx_, framework::logger::Level::Info, msg, std::move(attrs));
  }
  void Warn(std::string_view msg, std::vector<framework::logger::Attr> attrs = {}) const {
    log_.Log(ctx_, framework::logger::Level::Warn, msg, std::move(attrs));
  }
  void Error(std::string_view msg, std::vector<framework::logger::Attr> attrs = {}) const {
    log_.Log(ctx_, framework::logger::Level::Error, msg, std::move(attrs));
  }

 private:
  Context ctx_;
  framework::logger::Logger log_;
};

// The three members of every logic: its logger (whose operations the logic offers itself), the
// request context and the shared service context, which the logic never changes.
class LogicBase : public ContextLogger {
 public:
  LogicBase(const Context& ctx, const svc::ServiceContext& svcCtx) : ContextLogger(ctx), ctx(ctx), svcCtx(svcCtx) {}

 protected:
  // The operation's logger, carrying "method".
  ContextLogger MethodLogger(std::string_view method) const {
    return With({framework::logger::String("method", std::string(method))});
  }
  // The operation's logger, carrying "method" and "req" (secrets masked).
  template <class Req>
  ContextLogger MethodLogger(std::string_view method, const Req& req) const {
    return With({framework::logger::String("method", std::string(method)), framework::record::LogAttr("req", req)});
  }

  Context ctx;
  const svc::ServiceContext& svcCtx;
};

}  // namespace velk::logic
