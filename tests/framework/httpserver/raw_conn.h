#pragma once
// What the HTTP core's tests share: a raw client (bytes out exactly as given, answers parsed), the
// in-memory log of one server, and a server configuration for loopback.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"

namespace velk::testing::raw {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Reply {
  int status = 0;  // 0: the connection ended (or time ran out) without an answer
  std::string body;
  bool close = false;  // the answer says the connection closes
};

class Raw {
 public:
  explicit Raw(uint16_t port, bool connect = true) : sock_(ioc_), port_(port) {
    sock_.open(tcp::v4());
    if (connect) Connect();
  }
  void Connect() { sock_.connect({asio::ip::make_address("127.0.0.1"), port_}); }
  // False when the server ended the connection before all were sent.
  bool Send(std::string_view bytes) {
    beast::error_code ec;
    asio::write(sock_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  Reply Read() {
    http::response_parser<http::string_body> p;
    p.body_limit(16 << 20);
    beast::error_code ec;
    http::read(sock_, buf_, p, ec);
    if (ec) return {};
    return Of(p);
  }
  // An answer that comes within `limit`; status 0 when none does.
  Reply ReadWithin(std::chrono::milliseconds limit) {
    http::response_parser<http::string_body> p;
    p.body_limit(16 << 20);
    beast::error_code ec;
    bool done = false;
    http::async_read(sock_, buf_, p, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    return RunFor(limit, done) && !ec ? Of(p) : Reply{};
  }
  // True when the server ends the connection (rather than sending more).
  bool Ended() {
    char c;
    beast::error_code ec;
    sock_.read_some(asio::buffer(&c, 1), ec);
    return static_cast<bool>(ec);
  }
  // True when the server ends the connection within `limit`, sending nothing more.
  bool EndedWithin(std::chrono::milliseconds limit) {
    char c;
    beast::error_code ec;
    bool done = false;
    sock_.async_read_some(asio::buffer(&c, 1), [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    return RunFor(limit, done) && ec;
  }
  // True when the connection has something to read (an answer or its end) now.
  bool Readable() {
    beast::error_code ec;
    sock_.non_blocking(true, ec);
    char c;
    size_t n = sock_.receive(asio::buffer(&c, 1), tcp::socket::message_peek, ec);
    sock_.non_blocking(false);
    return ec != asio::error::would_block && (n > 0 || ec);
  }
  Reply Do(std::string_view bytes) {
    Send(bytes);
    return Read();
  }

 private:
  // Runs the read just started for up to `limit`; false, with the read cancelled, when it did not end.
  bool RunFor(std::chrono::milliseconds limit, const bool& done) {
    ioc_.restart();
    ioc_.run_for(limit);
    if (done) return true;
    sock_.cancel();
    ioc_.restart();
    ioc_.run();
    return false;
  }
  static Reply Of(http::response_parser<http::string_body>& p) {
    auto& m = p.get();
    return {static_cast<int>(m.result_int()), m.body(), !m.keep_alive()};
  }

  asio::io_context ioc_;
  tcp::socket sock_;
  uint16_t port_;
  beast::flat_buffer buf_;
};

inline std::string Post(std::string_view target, std::string_view body, std::string_view extra = "") {
  return std::string("POST ") + std::string(target) + " HTTP/1.1\r\nHost: t\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" + std::string(body);
}
inline std::string Get(std::string_view target, std::string_view extra = "") {
  return std::string("GET ") + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

// The sum of the "count" members of the lines of `text` (one JSON line each) that contain `what`.
inline int64_t Counted(std::string_view text, std::string_view what) {
  int64_t sum = 0;
  size_t at = 0;
  while ((at = text.find(what, at)) != std::string_view::npos) {
    size_t begin = text.rfind('\n', at);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(begin, end - begin);
    auto count = line.find("\"count\":");
    if (count != std::string_view::npos) sum += std::atoll(std::string(line.substr(count + 8)).c_str());
    at = end;
  }
  return sum;
}

// Log lines of one server, in memory.
struct Log {
  std::shared_ptr<framework::logger::MemorySink> sink = std::make_shared<framework::logger::MemorySink>();
  framework::logger::Logger logger{sink, framework::logger::Level::Debug};
  std::vector<std::string> With(std::string_view text) const {
    std::vector<std::string> out;
    for (const auto& l : sink->Lines())
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }
  // The events counted in the lines that contain `text`.
  int64_t Counted(std::string_view text) const {
    std::string all;
    for (const auto& l : sink->Lines()) all += l + "\n";
    return raw::Counted(all, text);
  }
};

// Two loops on loopback, spare threads for handlers that block, and a time limit no loaded
// machine trips by accident.
inline framework::httpserver::ServerConfig LocalConfig() {
  framework::httpserver::ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.IoThreads = 2;
  cfg.HandlerThreads = 8;
  cfg.Timeout = std::chrono::seconds(60);
  cfg.MaxBytes = 32 * 1024;
  return cfg;
}

// A test with a server on loopback serving the routes it is given, stopped when the test ends.
class ServingTest : public ::testing::Test {
 protected:
  void Serve(const std::vector<framework::httpserver::Route>& routes, std::string_view prefix = "") {
    server_ = std::make_unique<framework::httpserver::Server>(LocalConfig(), log_.logger);
    ASSERT_TRUE(server_->AddRoutes(routes, prefix));
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }
  Log log_;
  std::unique_ptr<framework::httpserver::Server> server_;
};

}  // namespace velk::testing::raw
