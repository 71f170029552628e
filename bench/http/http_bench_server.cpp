// Two servers side by side for the load bench: the real route table on one port, and a minimal
// Beast responder that answers every request with a fixed envelope on another, so that the ratio
// of the two shows what the route table, binding, logic and writing cost on top of HTTP itself.
//
//   http_bench_server <server port> <responder port>      (a port of 0 leaves that one out)
// Runs until SIGINT or SIGTERM. VELK_BENCH_IO_THREADS and VELK_BENCH_HANDLER_THREADS set the
// server's thread counts (default: the server's own, from the core count); VELK_BENCH_RESPONDER_THREADS
// the responder's (default 4, as many as the nginx workers of the comparison).
//
// VELK_BENCH_SLOW_BACKEND_MS adds a slow backend: an in-process gRPC server that answers every
// call after that many milliseconds without holding a thread, and the route GET /bench/slow that
// calls it through the server's gRPC connection, so that requests wait on it in handlers as they
// do on a real backend. VELK_BENCH_TIMEOUT_MS sets the server's request timeout.
#include <google/protobuf/empty.pb.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/impl/codegen/proto_utils.h>  // the protobuf traits of gRPC's blocking call
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/velkserver/internal/handler/routes.h"
#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"
#include "framework/rpc/call.h"
#include "framework/rpc/conn.h"
#include "pkg/languages/languages.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  explicit Responder(tcp::socket s) : stream_(std::move(s)) {}
  void Read() {
    req_ = {};
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      self->Write();
    });
  }

 private:
  void Write() {
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req_.version());
    res->set(http::field::content_type, "application/json; charset=utf-8");
    res->body() = R"({"code":0,"message":"success","friendly_message":"成功"})";
    res->keep_alive(req_.keep_alive());
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || !res->keep_alive()) return;
      self->Read();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
};

void Accept(tcp::acceptor& acceptor) {
  acceptor.async_accept(asio::make_strand(acceptor.get_executor()), [&acceptor](beast::error_code ec, tcp::socket s) {
    if (ec) return;
    std::make_shared<Responder>(std::move(s))->Read();
    Accept(acceptor);
  });
}

// Runs callbacks at their times on one thread.
class Timers {
 public:
  Timers() : thread_([this] { Run(); }) {}
  ~Timers() {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void After(std::chrono::milliseconds d, std::function<void()> f) {
    {
      std::lock_guard lk(mu_);
      due_.emplace(std::chrono::steady_clock::now() + d, std::move(f));
    }
    cv_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lk(mu_);
    while (!quit_) {
      if (due_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = due_.begin();
      if (first->first > std::chrono::steady_clock::now()) {
        cv_.wait_until(lk, first->first);
        continue;
      }
      auto f = std::move(first->second);
      due_.erase(first);
      lk.unlock();
      f();
      lk.lock();
    }
    // Calls still waiting are answered at once, so that the gRPC server can shut down.
    while (!due_.empty()) {
      auto f = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      lk.unlock();
      f();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
  bool quit_ = false;
  std::thread thread_;
};

// A backend that answers every unary call with an empty message after a fixed delay.
class SlowBackend : public grpc::CallbackGenericService {
 public:
  explicit SlowBackend(std::chrono::milliseconds delay) : delay_(delay) {}
  // Call after the HTTP server stopped, so that no call arrives any more.
  ~SlowBackend() override {
    timers_.reset();  // answers the calls still waiting
    if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  }
  bool Start() {
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    b.RegisterCallbackGenericService(this);
    server_ = b.BuildAndStart();
    return server_ != nullptr && port_ != 0;
  }
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    class Reactor : public grpc::ServerGenericBidiReactor {
     public:
      explicit Reactor(SlowBackend* b) : backend_(b) { StartRead(&in_); }
      void OnReadDone(bool ok) override {
        if (!ok) return Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
        backend_->timers_->After(backend_->delay_, [this] {
          grpc::Slice empty("");
          out_ = grpc::ByteBuffer(&empty, 1);
          StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
        });
      }
      void OnDone() override { delete this; }

     private:
      SlowBackend* backend_;
      grpc::ByteBuffer in_, out_;
    };
    return new Reactor(this);
  }

 private:
  std::chrono::milliseconds delay_;
  std::optional<Timers> timers_{std::in_place};
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <server port> <responder port>\n", argv[0]);
    return 2;
  }
  velk::framework::httpserver::BlockTerminationSignals();
  if (!velk::languages::InitI18nAndCodes()) return 1;
  // Request logs would measure the terminal, not the server.
  velk::framework::logger::SetDefault(
      velk::framework::logger::Logger(velk::framework::logger::StderrSink(), velk::framework::logger::Level::Error));

  const auto server_port = static_cast<uint16_t>(std::atoi(argv[1]));
  const auto responder_port = static_cast<uint16_t>(std::atoi(argv[2]));
  velk::framework::httpserver::ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Port = server_port;
  cfg.IoThreads = EnvInt("VELK_BENCH_IO_THREADS", 0);
  cfg.HandlerThreads = EnvInt("VELK_BENCH_HANDLER_THREADS", 0);
  if (int ms = EnvInt("VELK_BENCH_TIMEOUT_MS", 0); ms > 0) cfg.Timeout = std::chrono::milliseconds(ms);
  velk::svc::ServiceContext svc;
  velk::framework::httpserver::Server server(cfg);

  std::unique_ptr<SlowBackend> slow;
  velk::framework::rpc::ConnPtr slow_conn;
  if (int ms = EnvInt("VELK_BENCH_SLOW_BACKEND_MS", 0); ms > 0 && server_port != 0) {
    slow = std::make_unique<SlowBackend>(std::chrono::milliseconds(ms));
    if (!slow->Start()) return 1;
    velk::framework::rpc::Config c;
    c.Name = "slow";
    c.Target = slow->Target();
    c.Insecure = true;
    auto conn = velk::framework::rpc::NewConnByConfig({}, c);
    if (!conn) return 1;
    slow_conn = *conn;
  }
  if (server_port != 0 && slow_conn) {
    namespace hs = velk::framework::httpserver;
    hs::Handler wait = [conn = slow_conn](const hs::Request& r, hs::Response& w) {
      auto reply = velk::framework::rpc::Call<google::protobuf::Empty>(r.ctx, *conn, "/bench.Slow/Wait",
                                                                        google::protobuf::Empty());
      w.WriteHeader(reply ? 200 : 503);
      w.body = reply ? "{}" : reply.error().Text();
    };
    if (auto st = server.AddRoutes({{"GET", "/slow", wait}}, "/bench"); !st) return 1;
  }
  if (server_port != 0) {
    if (auto st = velk::handler::RegisterHandlers(server, svc); !st) return 1;
    if (auto st = server.Start(); !st) {
      std::fprintf(stderr, "%s\n", st.error().Text().c_str());
      return 1;
    }
  }

  asio::io_context ioc;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  if (responder_port != 0) {
    acceptor.emplace(ioc, tcp::endpoint{asio::ip::make_address("127.0.0.1"), responder_port});
    Accept(*acceptor);
    for (int i = 0; i < EnvInt("VELK_BENCH_RESPONDER_THREADS", 4); ++i) threads.emplace_back([&ioc] { ioc.run(); });
  }

  std::printf("ready\n");
  std::fflush(stdout);
  velk::framework::httpserver::WaitForTerminationSignal();
  ioc.stop();
  for (auto& t : threads) t.join();
  server.Stop();
  slow.reset();
  return 0;
}
