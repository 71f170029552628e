#pragma once
// Requests released together, each from a thread and a connection of its own, as racing clients
// send them.
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http/http_client.h"

namespace velk::testing {

struct RacedPost {
  uint16_t port;
  std::string target;
  std::string body;
};

// The replies in the order of `post`'s index; a request whose connection failed leaves status 0.
inline std::vector<HttpReply> PostAtOnce(int clients, const std::function<RacedPost(int)>& post) {
  std::vector<HttpReply> replies(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      const RacedPost p = post(i);
      try {
        HttpClient client(p.port);
        replies[static_cast<size_t>(i)] = client.Post(p.target, p.body);
      } catch (const std::exception&) {
      }
    });
  for (auto& t : threads) t.join();
  return replies;
}

// How many replies carried each "code" of the JSON body; one without it counts under -1.
inline std::map<int64_t, int> CodesOf(const std::vector<HttpReply>& replies) {
  std::map<int64_t, int> codes;
  for (const auto& r : replies) {
    boost::system::error_code ec;
    const auto body = boost::json::parse(r.body, ec);
    const auto* code = !ec && body.is_object() ? body.as_object().if_contains("code") : nullptr;
    ++codes[code != nullptr && code->is_int64() ? code->as_int64() : -1];
  }
  return codes;
}

}  // namespace velk::testing
