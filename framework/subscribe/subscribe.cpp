/*
 * Supplies the event bus's default configuration and its two errors; the closed error is one
 * object, created on first use and shared.
 */
#include "framework/subscribe/subscribe.h"

namespace velk::framework::subscribe {

SubscriberConfig DefaultSubscriberConfig() { return SubscriberConfig{10, 1, std::chrono::nanoseconds(0), false}; }

const Error& ErrSubscriberClosed() {
  static const Error e = Error::New("subscriber is closed");
  return e;
}

Error InvalidActionType(long long type) { return Error::New("action type " + std::to_string(type) + " is invalid"); }

}  // namespace velk::framework::subscribe
