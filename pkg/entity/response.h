#pragma once
// The response envelope: the outcome of a request as a program error code with its English and
// localized texts, and, for routes with data, the data record beside them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/record/record.h"

namespace velk::entity {

struct CommonResponse {
  int64_t Code = 0;
  std::string Message;
  std::string FriendlyMessage;

  // No error: code 0. Otherwise the first code in the chain (300000 when there is none), and its
  // English text.
  CommonResponse& ParseError(const Error& err);
  // The code's text in the language the context carries under "lang"; `tags` is accepted and
  // ignored.
  CommonResponse& ParseLocale(const Context& ctx, const std::vector<std::string>& tags = {});

  static constexpr auto fields = framework::record::Fields(
      framework::record::Field("code", &CommonResponse::Code),
      framework::record::Field("message", &CommonResponse::Message),
      framework::record::Field("friendly_message", &CommonResponse::FriendlyMessage));
};

// The envelope with data, written flat: "code", "message", "friendly_message", then "data" when
// there is a value (a present record is written even when all its members are empty).
template <class T>
struct DataResponse {
  std::shared_ptr<CommonResponse> Common;
  std::optional<T> Data;

  explicit DataResponse(std::shared_ptr<CommonResponse> common) : Common(std::move(common)) {}

  DataResponse& ParseError(const Error& err) {
    Common->ParseError(err);
    return *this;
  }
  DataResponse& ParseLocale(const Context& ctx, const std::vector<std::string>& tags = {}) {
    Common->ParseLocale(ctx, tags);
    return *this;
  }
  DataResponse& SetData(std::optional<T> v) {
    Data = std::move(v);
    return *this;
  }

  void AppendJson(std::string& out) const {
    framework::record::AppendJson(out, *Common);
    if (!Data) return;
    out.pop_back();  // reopen the object written above
    out += ",\"data\":";
    framework::record::AppendJson(out, *Data);
    out.push_back('}');
  }
  std::string ToJson() const {
    std::string out;
    AppendJson(out);
    return out;
  }
};

}  // namespace velk::entity
