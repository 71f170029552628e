#pragma once
// Helpers shared by the scheduling tests: the process's thread count and a bounded wait for a
// condition (the deadline only guards against hanging; no test asserts on time).
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace velk::testing {

inline int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace velk::testing
