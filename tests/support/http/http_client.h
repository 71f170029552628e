#pragma once
// A small blocking HTTP/1.1 client for tests that speak to a real server over a socket.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <map>
#include <string>

namespace velk::testing {

struct HttpReply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  bool keep_alive = false;
};

class HttpClient {
 public:
  explicit HttpClient(uint16_t port, std::string host = "127.0.0.1") : host_(std::move(host)), port_(port) {}

  // One request on a connection kept open between calls (reconnecting when the server closed it).
  HttpReply Do(const std::string& method, const std::string& target, const std::string& body = "",
               std::map<std::string, std::string> headers = {}) {
    namespace http = boost::beast::http;
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        if (!stream_) Connect();
        http::request<http::string_body> req{http::string_to_verb(method), target, 11};
        req.set(http::field::host, host_);
        for (auto& [k, v] : headers) req.set(k, v);
        if (!body.empty() || method != "GET") {
          req.body() = body;
          req.prepare_payload();
        }
        http::write(*stream_, req);
        http::response<http::string_body> res;
        http::read(*stream_, buffer_, res);
        HttpReply r;
        r.status = static_cast<int>(res.result_int());
        r.body = res.body();
        r.keep_alive = res.keep_alive();
        for (const auto& f : res) {
          std::string n(f.name_string());
          for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          r.headers[n] = std::string(f.value());
        }
        if (!r.keep_alive) stream_.reset();
        return r;
      } catch (const boost::system::system_error&) {
        stream_.reset();
        if (attempt == 1) throw;
      }
    }
    return {};
  }

  HttpReply Post(const std::string& target, const std::string& json, std::map<std::string, std::string> h = {}) {
    h.emplace("Content-Type", "application/json");
    return Do("POST", target, json, std::move(h));
  }

 private:
  void Connect() {
    boost::asio::ip::tcp::resolver res(ioc_);
    stream_.emplace(ioc_);
    stream_->connect(res.resolve(host_, std::to_string(port_)));
  }
  boost::asio::io_context ioc_;
  std::optional<boost::beast::tcp_stream> stream_;
  boost::beast::flat_buffer buffer_;
  std::string host_;
  uint16_t port_;
};

}  // namespace velk::testing
