#pragma once
// A small blocking HTTP/1.1 client for tests that speak to a real server over a socket.
// Its socket code lives in http_client.cpp: Asio and Beast were most of what a route test compiled.
#include <cstdint>
#include <map>
#include <memory>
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
  explicit HttpClient(uint16_t port, std::string host = "127.0.0.1");
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One request on a connection kept open between calls (reconnecting when the server closed it).
  HttpReply Do(const std::string& method, const std::string& target, const std::string& body = "",
               std::map<std::string, std::string> headers = {});

  HttpReply Post(const std::string& target, const std::string& json, std::map<std::string, std::string> h = {}) {
    h.emplace("Content-Type", "application/json");
    return Do("POST", target, json, std::move(h));
  }

 private:
  struct Connection;
  std::unique_ptr<Connection> conn_;
  std::string host_;
  uint16_t port_;
};

}  // namespace velk::testing
