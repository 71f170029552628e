#pragma once
// Waiting for requests sent at once to get as far as they will: a count that rises as they do.
#include <chrono>
#include <functional>
#include <thread>

namespace velk::testing {

// The count once it has risen above zero and then stayed put for a second.
inline int SettledCount(const std::function<int()>& count) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 3000 && count() == 0; ++i) std::this_thread::sleep_for(10ms);
  int seen = -1;
  for (int i = 0; i < 100 && seen != count(); ++i) {
    seen = count();
    std::this_thread::sleep_for(1s);
  }
  return seen;
}

}  // namespace velk::testing
