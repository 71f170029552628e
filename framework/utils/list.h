#pragma once
#include <vector>

namespace velk::framework::utils {

// Applies `fn` to each element in order.
template <class To, class From, class Fn>
std::vector<To> Into(const std::vector<From>& in, Fn&& fn) {
  std::vector<To> out;
  out.reserve(in.size());
  for (const auto& e : in) out.push_back(fn(e));
  return out;
}

}  // namespace velk::framework::utils
