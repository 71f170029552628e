/*
 * Sends one HTTP/1.1 request at a time over a connection that stays open between calls, blocking
 * until the reply is read. Do connects when it holds no stream, and drops the stream after an
 * error or when the reply ends keep-alive.
 */
#include "tests/support/http/http_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <optional>

namespace velk::testing {

struct HttpClient::Connection {
  boost::asio::io_context ioc;
  std::optional<boost::beast::tcp_stream> stream;
  boost::beast::flat_buffer buffer;
};

HttpClient::HttpClient(uint16_t port, std::string host)
    : conn_(std::make_unique<Connection>()), host_(std::move(host)), port_(port) {}

HttpClient::~HttpClient() = default;

HttpReply HttpClient::Do(const std::string& method, const std::string& target, const std::string& body,
                         std::map<std::string, std::string> headers) {
  namespace http = boost::beast::http;
  auto& stream = conn_->stream;
  // The server may have closed the kept connection since the last call, which shows up on use; the
  // second pass connects afresh, and its error goes to the caller.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (!stream) {
        boost::asio::ip::tcp::resolver res(conn_->ioc);
        stream.emplace(conn_->ioc);
        stream->connect(res.resolve(host_, std::to_string(port_)));
      }
      http::request<http::string_body> req{http::string_to_verb(method), target, 11};
      req.set(http::field::host, host_);
      for (auto& [k, v] : headers) req.set(k, v);
      // A POST with an empty body still gets Content-Length: 0 here, while a GET without a body
      // carries no length.
      if (!body.empty() || method != "GET") {
        req.body() = body;
        req.prepare_payload();
      }
      http::write(*stream, req);
      http::response<http::string_body> res;
      http::read(*stream, conn_->buffer, res);
      HttpReply r;
      r.status = static_cast<int>(res.result_int());
      r.body = res.body();
      r.keep_alive = res.keep_alive();
      for (const auto& f : res) {
        std::string n(f.name_string());
        for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A header sent twice keeps its last value.
        r.headers[n] = std::string(f.value());
      }
      if (!r.keep_alive) stream.reset();
      return r;
    } catch (const boost::system::system_error&) {
      stream.reset();
      if (attempt == 1) throw;
    }
  }
  return {};
}

}  // namespace velk::testing
