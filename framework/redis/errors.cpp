/*
 * Builds the sentinel errors of the Redis layer and sorts errors into kinds. Each sentinel is a
 * function-local static, made on the first call and shared afterwards, so it is ready even when
 * another static initializer asks for it. The two tests query the error through Is or As.
 */
#include "framework/redis/errors.h"

namespace velk::framework::redis {

const Error& ErrNil() {
  static const Error e = Error::New("redis: nil");
  return e;
}
const Error& ErrRedisServerUnreachable() {
  static const Error e = Error::New("redis server unreachable");
  return e;
}
const Error& ErrRedisConnectorIsClosed() {
  static const Error e = Error::New("redis connector is closed");
  return e;
}
const Error& ErrRedisOperatorFailed() {
  static const Error e = Error::New("redis operator failed");
  return e;
}
const Error& ErrClientClosed() {
  static const Error e = Error::New("redis: client is closed");
  return e;
}
const Error& ErrPoolTimeout() {
  static const Error e = Error::New("redis: connection pool timeout");
  return e;
}

std::string_view ReplyError::Prefix() const {
  std::string_view m = message;
  // Without a space, find gives npos and substr keeps the whole message. The view points into
  // message and must not outlive it.
  return m.substr(0, m.find(' '));
}

bool IsNotExistsError(const Error& e) { return e.Is(ErrNil()); }

bool IsNotNow(const Error& e) {
  const ReplyError* r = e.As<ReplyError>();
  if (r == nullptr) return false;
  static constexpr std::string_view kNotNow[] = {"LOADING",  "BUSY",   "MASTERDOWN", "TRYAGAIN",
                                                 "CLUSTERDOWN", "MISCONF", "READONLY", "NOREPLICAS"};
  const std::string_view p = r->Prefix();
  for (auto w : kNotNow)
    if (p == w) return true;
  return false;
}

}  // namespace velk::framework::redis
