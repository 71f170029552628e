#pragma once
// The handler shapes. A route names its shape and its logic's operation; the shape builds the
// handler, which binds the request record (when the shape has one), builds the logic for this one
// request from the request context and the service context, calls the operation and writes what
// comes back:
//
//   g.Post("/role", Envelope(&CreateRoleLogic::CreateRole));
//
// The logic, the request record and the response record are read from the operation's type.
//
// | shape                | bind failure answers                    | logic sees "lang" | outcome written as        |
// |----------------------|-----------------------------------------|-------------------|---------------------------|
// | Envelope             | envelope 300016                         | yes               | envelope                  |
// | EnvelopePlain        | envelope 300016                         | no                | envelope                  |
// | EnvelopeLogged       | error line, then envelope 300016        | yes               | envelope                  |
// | EnvelopeNoReq        | (nothing bound)                         | yes               | envelope                  |
// | Mixed                | plain text, HTTP 400                    | yes               | envelope                  |
// | Bare                 | plain text, HTTP 400                    | no                | record, or plain text     |
// | BareNoReq            | (nothing bound)                         | no                | record, or plain text     |
// | HelperWriter         | error line, then envelope 300002        | yes               | helper envelope           |
// | HelperWriterNoReq    | (nothing bound)                         | yes               | helper envelope           |
// | Verify               | (headers only)                          | no                | bare status               |
//
// In every shape but Verify, an operation refused for the server's stop (framework/context/stop.h) is
// answered as the server answers the requests it cannot serve at its stop (HTTP 503).
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "cmd/velkserver/internal/application/application.h"
#include "cmd/velkserver/internal/handler/binding.h"
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/context/stop.h"
#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"
#include "pkg/application_helper/application_helper.h"
#include "pkg/entity/error_code.h"

namespace velk::handler {

// Builds a route's handler around the service context it captures.
using HandlerFactory = std::function<hs::Handler(const svc::ServiceContext&)>;

namespace detail {

// What an operation's type says: its logic, its request record (void: none) and its response.
template <class M>
struct Operation;
template <class L, class Resp, class Req>
struct Operation<logic::Answer<Resp> (L::*)(const Req&)> {
  using Logic = L;
  using Request = Req;
  using Response = Resp;
};
template <class L, class Resp, class Req>
struct Operation<logic::Answer<Resp> (L::*)(const Req&) const> : Operation<logic::Answer<Resp> (L::*)(const Req&)> {};
template <class L, class Resp>
struct Operation<logic::Answer<Resp> (L::*)()> {
  using Logic = L;
  using Request = void;
  using Response = Resp;
};
template <class L, class Resp>
struct Operation<logic::Answer<Resp> (L::*)() const> : Operation<logic::Answer<Resp> (L::*)()> {};

enum class BindFailure { kEnvelope, kEnvelopeLogged, kPlainText, kHelperEnvelope };
enum class Writer { kEnvelope, kBare, kHelper };

struct ShapeTraits {
  BindFailure on_bind_failure;
  bool language;  // the logic's context carries "lang"
  Writer writer;
};

template <ShapeTraits S, class M>
HandlerFactory MakeShape(M method, std::string handler_name = {}) {
  using Op = Operation<M>;
  using Req = typename Op::Request;
  using Resp = typename Op::Response;
  return [method, handler_name](const svc::ServiceContext& svcCtx) -> hs::Handler {
    return [method, handler_name, &svcCtx](const hs::Request& r, hs::Response& w) {
      logic::Answer<Resp> answer;
      auto run = [&](auto&&... req) {
        typename Op::Logic l(S.language ? application::LanguageContext(r) : r.ctx, svcCtx);
        answer = (l.*method)(req...);
      };
      if constexpr (std::is_void_v<Req>) {
        run();
      } else {
        Req req{};
        if (auto bound = Parse(r, req); !bound) {
          const Error& err = bound.error();
          namespace lg = framework::logger;
          switch (S.on_bind_failure) {
            case BindFailure::kEnvelopeLogged:
              lg::Default().Error(handler_name + " parse request failed, err:" + err.Text());
              [[fallthrough]];
            case BindFailure::kEnvelope:
              return application::WriteError(r, w, entity::BadRequestParameter);
            case BindFailure::kPlainText:
              return application::WritePlainError(r.ctx, w, err);
            case BindFailure::kHelperEnvelope:
              lg::Default().Log(r.ctx, lg::Level::Error, "parse req failed, err:" + err.Text());
              return application_helper::WriteResponse(r, w, application_helper::WrapBadRequestError(err));
          }
        }
        run(std::as_const(req));
      }
      // Refused for the server's stop: answered as the server answers every request it cannot
      // serve at the stop.
      if (answer.err && answer.err.Is(framework::context::ErrStopping())) {
        w = hs::UnavailableAnswer();
        return;
      }
      switch (S.writer) {
        case Writer::kEnvelope:
          return application::WriteResponse<Resp>(r, w, std::move(answer.data), answer.err);
        case Writer::kHelper:
          return application_helper::WriteResponse<Resp>(r, w, std::move(answer.data), answer.err);
        case Writer::kBare:
          if (answer.err) return application::WritePlainError(r.ctx, w, answer.err);
          return application::OkJson(w, answer.data);
      }
    };
  };
}

}  // namespace detail

template <class M>
HandlerFactory Envelope(M method) {
  return detail::MakeShape<detail::ShapeTraits{detail::BindFailure::kEnvelope, true, detail::Writer::kEnvelope}>(
      method);
}

template <class M>
HandlerFactory EnvelopePlain(M method) {
  return detail::MakeShape<detail::ShapeTraits{detail::BindFailure::kEnvelope, false, detail::Writer::kEnvelope}>(
      method);
}

// `handler_name` opens the error line of a bind failure.
template <class M>
HandlerFactory EnvelopeLogged(std::string handler_name, M method) {
  return detail::MakeShape<detail::ShapeTraits{detail::BindFailure::kEnvelopeLogged, true, detail::Writer::kEnvelope}>(
      method, std::move(handler_name));
}

template <class M>
HandlerFactory EnvelopeNoReq(M method) {
  static_assert(std::is_void_v<typename detail::Operation<M>::Request>, "the operation takes no request");
  return Envelope(method);
}

template <class M>
HandlerFactory Mixed(M method) {
  return detail::MakeShape<detail::ShapeTraits{detail::BindFailure::kPlainText, true, detail::Writer::kEnvelope}>(
      method);
}

template <class M>
HandlerFactory Bare(M method) {
  return detail::MakeShape<detail::ShapeTraits{detail::BindFailure::kPlainText, false, detail::Writer::kBare}>(method);
}

template <class M>
HandlerFactory BareNoReq(M method) {
  static_assert(std::is_void_v<typename detail::Operation<M>::Request>, "the operation takes no request");
  return Bare(method);
}

template <class M>
HandlerFactory HelperWriter(M method) {
  return detail::MakeShape<detail::ShapeTraits{detail::BindFailure::kHelperEnvelope, true, detail::Writer::kHelper}>(
      method);
}

template <class M>
HandlerFactory HelperWriterNoReq(M method) {
  static_assert(std::is_void_v<typename detail::Operation<M>::Request>, "the operation takes no request");
  return HelperWriter(method);
}

// The authorization sub-request of a reverse proxy: four headers in, a bare status out. The
// operation takes the URI, the method, the application id and the secret key, and succeeds when
// the application may make that call.
template <class L>
HandlerFactory Verify(Status (L::*method)(const std::string& uri, const std::string& http_method,
                                          const std::string& app_id, const std::string& secret_key)) {
  return [method](const svc::ServiceContext& svcCtx) -> hs::Handler {
    return [method, &svcCtx](const hs::Request& r, hs::Response& w) {
      auto refuse = [&](int status, const Error& err) {
        w.WriteHeader(status);
        application::WritePlainError(r.ctx, w, err);
      };
      auto first = [&](std::string_view name, std::string_view fallback) {
        std::string v = r.Header(name);
        return v.empty() && !fallback.empty() ? r.Header(fallback) : v;
      };
      std::string app_id = first("X-Brel-App-Id", {});
      if (app_id.empty()) return refuse(401, Error::New("X-Brel-App-Id is empty"));
      std::string secret_key = first("X-Brel-App-SecretKey", {});
      if (secret_key.empty()) return refuse(401, Error::New("X-Brel-App-SecretKey is empty"));
      std::string uri = first("X-Original-URI", "X-Forwarded-Uri");
      if (uri.empty()) return refuse(401, Error::New("X-Original-URI/X-Forwarded-Uri is empty"));
      std::string http_method = first("X-Original-Method", "X-Forwarded-Method");
      if (http_method.empty()) return refuse(401, Error::New("X-Original-Method/X-Forwarded-Method is empty"));
      L l(r.ctx, svcCtx);
      Status st = (l.*method)(uri, http_method, app_id, secret_key);
      if (st) return w.WriteHeader(200);
      refuse(st.error().Is(entity::ApplicationApiInterfaceAuthenticationFailed) ? 403 : 401, st.error());
    };
  };
}

}  // namespace velk::handler
