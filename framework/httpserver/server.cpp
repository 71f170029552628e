#include "framework/httpserver/server.h"

#include <signal.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "framework/utils/callstack.h"

namespace velk::framework::httpserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace lg = framework::logger;

namespace {
std::string Lower(std::string_view s) {
  std::string o(s);
  for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}
}  // namespace

std::string Request::Header(std::string_view name) const {
  auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}
bool Request::HasHeader(std::string_view name) const { return headers.count(Lower(name)) > 0; }

void Response::SetHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers)
    if (Lower(k) == Lower(name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string CleanPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto s : parts) {
    out.push_back('/');
    out.append(s);
  }
  return out.empty() ? "/" : out;
}

std::string JoinPath(std::string_view prefix, std::string_view path) {
  std::string joined(prefix);
  joined.push_back('/');
  joined.append(path);
  return CleanPath(joined);
}

struct Server::Impl {
  ServerConfig cfg;
  lg::Logger log;
  // path -> method -> handler
  std::unordered_map<std::string, std::unordered_map<std::string, Handler>> routes;
  size_t route_count = 0;

  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::thread_pool> handlers;
  std::vector<std::thread> io_threads;
  uint16_t port = 0;

  std::atomic<int64_t> in_handlers{0};
  std::atomic<bool> stopping{false};
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopped = false;
  bool started = false;

  void Accept();
  void Dispatch(Request req, std::function<void(Response)> done);
};

namespace {

const char* kJsonless = "text/plain; charset=utf-8";

Response TextAnswer(int status, std::string text) {
  Response r;
  r.status = status;
  r.SetHeader("Content-Type", kJsonless);
  r.SetHeader("X-Content-Type-Options", "nosniff");
  r.body = std::move(text);
  return r;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, Server::Impl* srv) : stream_(std::move(s)), srv_(srv) {}
  void Start() { Read(); }

 private:
  void Read() {
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(static_cast<uint64_t>(std::max<int64_t>(srv_->cfg.MaxBytes, 0)));
    // An idle keep-alive connection is closed after a while; a request must arrive in time.
    stream_.expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::eof) return Close();
    if (ec == http::error::body_limit) {
      keep_alive_ = false;
      return Write(TextAnswer(413, "Request Entity Too Large\n"), 11);
    }
    if (ec) return Close();
    stream_.expires_never();
    auto& msg = parser_->get();
    keep_alive_ = msg.keep_alive() && !srv_->stopping.load();
    unsigned version = msg.version();

    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    std::string_view target = msg.target();
    auto q = target.find('?');
    std::string_view raw_path = q == std::string_view::npos ? target : target.substr(0, q);
    if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
    // Percent-decoding of the path is left to the router's exact match on the decoded text.
    // The parsed view points into its input, which must outlive it.
    std::string raw(raw_path);
    auto decoded = boost::urls::parse_origin_form(raw);
    req.path = CleanPath(decoded ? std::string(decoded->path()) : raw);
    for (const auto& f : msg) req.headers.emplace(Lower(f.name_string()), std::string(f.value()));
    req.body = std::move(msg.body());

    srv_->Dispatch(std::move(req), [self = shared_from_this(), version](Response r) {
      asio::post(self->stream_.get_executor(), [self, version, r = std::move(r)]() mutable {
        self->Write(std::move(r), version);
      });
    });
  }

  void Write(Response r, unsigned version) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(version == 11 || version == 10 ? version : 11);
    res->result(static_cast<unsigned>(r.status));
    res->set(http::field::date, DateHeader());
    for (auto& [k, v] : r.headers) res->set(k, v);
    res->body() = std::move(r.body);
    res->keep_alive(keep_alive_);
    res->prepare_payload();
    stream_.expires_after(std::chrono::seconds(60));
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || !self->keep_alive_) return self->Close();
      self->Read();
    });
  }

  static std::string DateHeader() {
    char buf[64];
    time_t now = time(nullptr);
    struct tm g {};
    gmtime_r(&now, &g);
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
    return buf;
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Server::Impl* srv_;
  bool keep_alive_ = true;
};

}  // namespace

void Server::Impl::Accept() {
  acceptor->async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
    if (ec) {
      if (stopping.load() || ec == asio::error::operation_aborted) return;
    } else {
      std::make_shared<Session>(std::move(s), this)->Start();
    }
    if (!stopping.load()) Accept();
  });
}

void Server::Impl::Dispatch(Request req, std::function<void(Response)> done) {
  auto pit = routes.find(req.path);
  if (pit == routes.end()) return done(TextAnswer(404, "404 page not found\n"));
  auto mit = pit->second.find(req.method);
  if (mit == pit->second.end()) return done(TextAnswer(405, "405 method not allowed\n"));

  if (in_handlers.fetch_add(1) >= cfg.MaxConns) {
    in_handlers.fetch_sub(1);
    log.Error("concurrent connections over " + std::to_string(cfg.MaxConns) + ", rejected with code 503");
    return done(TextAnswer(503, "Service Unavailable\n"));
  }

  // One answer per request: the handler's, or the time-out's if the handler is still running.
  struct Once {
    std::atomic<bool> answered{false};
    std::function<void(Response)> done;
  };
  auto once = std::make_shared<Once>();
  once->done = std::move(done);
  auto timer = std::make_shared<asio::steady_timer>(ioc);
  if (cfg.Timeout.count() > 0) {
    req.ctx = Context::Background().WithTimeout(cfg.Timeout);
    timer->expires_after(cfg.Timeout);
    timer->async_wait([once, this](beast::error_code ec) {
      if (ec) return;
      if (!once->answered.exchange(true)) {
        log.Warn("request timed out", {lg::Int("timeoutMs", cfg.Timeout.count())});
        once->done(TextAnswer(503, "Service Unavailable\n"));
      }
    });
  }
  const Handler& h = mit->second;
  asio::post(*handlers, [this, &h, once, timer, req = std::move(req)]() {
    Response res;
    try {
      h(req, res);
    } catch (const std::exception& e) {
      log.Error("handler crashed", {lg::String("method", req.method), lg::String("path", req.path),
                                    lg::String("stack", utils::GetCallstack(e.what(), 3))});
      res = Response{};
      res.status = 500;
    } catch (...) {
      log.Error("handler crashed", {lg::String("method", req.method), lg::String("path", req.path)});
      res = Response{};
      res.status = 500;
    }
    in_handlers.fetch_sub(1);
    asio::post(ioc, [timer] { timer->cancel(); });
    if (!once->answered.exchange(true)) once->done(std::move(res));
    std::lock_guard lk(stop_mu);
    stop_cv.notify_all();
  });
}

Server::Server(ServerConfig cfg, logger::Logger log) : impl_(std::make_unique<Impl>()) {
  impl_->cfg = std::move(cfg);
  impl_->log = std::move(log);
}

Server::~Server() { Stop(); }

Status Server::AddRoutes(const std::vector<Route>& routes, std::string_view prefix) {
  for (const auto& r : routes) {
    std::string full = JoinPath(prefix, r.path);
    auto& methods = impl_->routes[full];
    if (methods.count(r.method)) return Fail("duplicate route " + r.method + " " + full);
    methods[r.method] = r.handler;
    ++impl_->route_count;
  }
  return {};
}

size_t Server::RouteCount() const { return impl_->route_count; }

Status Server::Start() {
  auto& d = *impl_;
  beast::error_code ec;
  auto addr = asio::ip::make_address(d.cfg.Host, ec);
  if (ec) return Fail("invalid listen address " + d.cfg.Host + ": " + ec.message());
  tcp::endpoint ep(addr, d.cfg.Port);
  d.acceptor = std::make_unique<tcp::acceptor>(d.ioc);
  d.acceptor->open(ep.protocol(), ec);
  if (!ec) d.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) d.acceptor->bind(ep, ec);
  if (!ec) d.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("listen on " + d.cfg.Host + ":" + std::to_string(d.cfg.Port) + " failed: " + ec.message());
  d.port = d.acceptor->local_endpoint().port();
  d.handlers = std::make_unique<asio::thread_pool>(static_cast<size_t>(std::max(1, d.cfg.HandlerThreads)));
  d.work.emplace(d.ioc.get_executor());
  d.Accept();
  for (int i = 0; i < std::max(1, d.cfg.IoThreads); ++i) d.io_threads.emplace_back([&d] { d.ioc.run(); });
  d.started = true;
  return {};
}

uint16_t Server::Port() const { return impl_->port; }

void Server::Stop() {
  auto& d = *impl_;
  if (!d.started) return;
  {
    std::lock_guard lk(d.stop_mu);
    if (d.stopped) return;
  }
  d.stopping.store(true);
  asio::post(d.ioc, [&d] {
    beast::error_code ec;
    if (d.acceptor) d.acceptor->close(ec);
  });
  {
    std::unique_lock lk(d.stop_mu);
    d.stop_cv.wait_for(lk, d.cfg.ShutdownGrace, [&d] { return d.in_handlers.load() == 0; });
  }
  // Let the last answers reach their sockets.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  d.work.reset();
  d.ioc.stop();
  for (auto& t : d.io_threads)
    if (t.joinable()) t.join();
  d.handlers->stop();
  d.handlers->join();
  {
    std::lock_guard lk(d.stop_mu);
    d.stopped = true;
  }
  d.stop_cv.notify_all();
}

void Server::Wait() {
  std::unique_lock lk(impl_->stop_mu);
  impl_->stop_cv.wait(lk, [this] { return impl_->stopped; });
}

void BlockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForTerminationSignal() {
  BlockTerminationSignals();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  sigwait(&set, &sig);
  return sig;
}

}  // namespace velk::framework::httpserver
