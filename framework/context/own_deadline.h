#pragma once
// Work that must go on after the request that started it has ended (taking back what a failed
// call made, waiting for a call's answer): the request's context without its end, on a deadline of
// its own.
#include <chrono>

#include "framework/context/context.h"

namespace velk::framework::context {

// Cancelled when dropped.
class OwnDeadline {
 public:
  OwnDeadline(const Context& ctx, std::chrono::seconds timeout)
      : ctx_(ctx.WithoutCancel().WithTimeout(timeout, &cancel_)) {}
  ~OwnDeadline() {
    if (cancel_) cancel_();
  }
  OwnDeadline(const OwnDeadline&) = delete;
  OwnDeadline& operator=(const OwnDeadline&) = delete;
  const Context& operator*() const { return ctx_; }

 private:
  CancelFunc cancel_;  // set while ctx_ is made
  Context ctx_;
};

}  // namespace velk::framework::context
