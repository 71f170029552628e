#pragma once
// A one-shot signal shared by every waiter of one time-wheel slot. It fires once; waiters block
// on it or register a callback that runs when it fires.
#include <chrono>
#include <functional>
#include <memory>

namespace velk::framework::timewheel {

namespace detail {
struct Firing;
}

class Signal {
 public:
  // A signal that has not fired.
  Signal();
  // A signal that has already fired.
  static Signal AlreadyFired();

  bool Fired() const;
  void Wait() const;
  // True when the signal fired within `d`.
  bool WaitFor(std::chrono::nanoseconds d) const;
  bool WaitUntil(std::chrono::steady_clock::time_point t) const;
  // Runs `fn` once the signal fires: at once on this thread when it already has, otherwise on
  // the firing thread (the wheel's ticker), so `fn` must be short and must not block.
  void OnFire(std::function<void()> fn) const;

  bool operator==(const Signal& o) const { return st_ == o.st_; }

 private:
  friend struct detail::Firing;
  // Wakes every waiter and runs the callbacks; later calls do nothing. Only the wheel fires.
  void Fire() const;

  struct State;
  std::shared_ptr<State> st_;
};

namespace detail {
struct Firing {
  static void Fire(const Signal& s) { s.Fire(); }
};
}  // namespace detail

}  // namespace velk::framework::timewheel
