#include "framework/rpc/conn.h"

#include <absl/synchronization/mutex.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "framework/logger/logger.h"
#include "framework/rpc/grpc_log.h"
#include "framework/rpc/status_error.h"
#include "framework/stopwatch/stopwatch.h"

namespace velk::framework::rpc {

namespace lg = logger;

DialOption WithCredentials(std::shared_ptr<grpc::ChannelCredentials> credentials) {
  return [c = std::move(credentials)](DialSettings& s) { s.credentials = c; };
}

DialOption WithChannelArgument(std::string key, int value) {
  return [k = std::move(key), value](DialSettings& s) { s.args.SetInt(k, value); };
}

DialOption WithChannelArgument(std::string key, std::string value) {
  return [k = std::move(key), v = std::move(value)](DialSettings& s) { s.args.SetString(k, v); };
}

std::string StateName(grpc_connectivity_state state) {
  switch (state) {
    case GRPC_CHANNEL_IDLE: return "IDLE";
    case GRPC_CHANNEL_CONNECTING: return "CONNECTING";
    case GRPC_CHANNEL_READY: return "READY";
    case GRPC_CHANNEL_TRANSIENT_FAILURE: return "TRANSIENT_FAILURE";
    case GRPC_CHANNEL_SHUTDOWN: return "SHUTDOWN";
  }
  return "INVALID_STATE";
}

bool IsSendableMetadata(std::string_view value) {
  if (value.size() > kMaxMetadataValue) return false;
  for (char c : value) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

namespace {

// The fixed reconnect backoff of a channel, how long one connection attempt may take, and the
// shortest keepalive idle time it pings after (what a gRPC server accepts by default); see
// NewConnByConfig.
constexpr int kReconnectBackoffMs = 1000;
constexpr int kConnectTimeoutMs = 1000;  // gRPC names it the minimum reconnect backoff
constexpr int kMinKeepaliveTimeMs = 5 * 60 * 1000;
// A call ended by its deadline while the caller's own is at most this far ahead was cut by the
// caller's time running out: gRPC's timer, or the backend's, ends it some milliseconds early.
constexpr auto kEarlyDeadline = std::chrono::milliseconds(500);

Result<std::string> ReadFile(const std::string& path, std::string_view what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("read " + std::string(what) + " " + path + " failed");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Result<std::shared_ptr<grpc::ChannelCredentials>> TlsCredentials(const Config& c) {
  grpc::SslCredentialsOptions o;
  if (!c.CAFile.empty()) {
    auto ca = ReadFile(c.CAFile, "ca file");
    if (!ca) return Fail(ca.error());
    o.pem_root_certs = std::move(*ca);
  }
  if (c.CertFile.empty() != c.KeyFile.empty()) return Fail("tls client certificate and key must be given together");
  if (!c.CertFile.empty()) {
    auto cert = ReadFile(c.CertFile, "certificate file");
    if (!cert) return Fail(cert.error());
    auto key = ReadFile(c.KeyFile, "key file");
    if (!key) return Fail(key.error());
    o.pem_cert_chain = std::move(*cert);
    o.pem_private_key = std::move(*key);
  }
  return grpc::SslCredentials(o);
}

int Millis(std::chrono::nanoseconds d) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::chrono::system_clock::time_point SystemDeadline(context::Clock::time_point deadline) {
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline - context::Clock::now());
}

}  // namespace

Result<ConnPtr> NewConnByConfig(const std::vector<DialOption>& options, Config settings) {
#ifdef NDEBUG
  // The system's abseil is built to track lock order on every mutex gRPC takes (a graph walk per
  // lock); an optimized build does not pay for that debugging aid.
  static std::once_flag untracked;
  std::call_once(untracked, [] { absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore); });
#endif
  RouteGrpcLog();
  DialSettings dial;
  // A backend that went away is tried again every second (gRPC jitters it by a fifth), however
  // long it stayed down, instead of after gRPC's growing backoff (1 s times 1.6 per failure, up
  // to 2 min). One attempt, handshake included, gives up after 1 s rather than gRPC's 20 s: an
  // attempt that is accepted and then closed (a relay whose backend is down, a backend still
  // starting) counts as failed only when that time is up, and toward a backend whose packets go
  // nowhere the kernel would resend its SYN ever more rarely; either would hold off the next try.
  // So a try starts every second or so, and a backend is called again within about a second of
  // answering. The price: a backend whose handshake takes over a second (far away, behind slow
  // TLS) is never reached; this server's backends sit beside it. One attempt a second per
  // channel is no load for a backend that stays down, and calls meanwhile fail at once either
  // way. Callers' options may differ: they come first, and gRPC takes the first value of a key.
  for (const auto& o : options) o(dial);
  dial.args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, kReconnectBackoffMs);
  dial.args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, kReconnectBackoffMs);
  dial.args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, kConnectTimeoutMs);
  if (settings.Insecure) {
    dial.credentials = grpc::InsecureChannelCredentials();
  } else if (dial.credentials == nullptr) {
    auto tls = TlsCredentials(settings);
    if (!tls) return Fail(Error::Wrap("create grpc connection failed", tls.error()));
    dial.credentials = std::move(*tls);
  }
  // gRPC shares subchannels between channels to the same address; each backend client keeps a
  // connection of its own.
  dial.args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  if (settings.CheckConn.Enable) {
    // A gRPC server by default accepts a ping without data in between at most every 5 minutes
    // (none at all while no call is open), clears its count when it sends data, and closes the
    // connection ("too_many_pings") at the third ping too early. So the idle time before a ping
    // is at least those 5 minutes, and gRPC's own limit of two pings until data flows again
    // stays: whatever is configured, a ping never costs the connection.
    dial.args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, std::max(Millis(settings.CheckConn.Time), kMinKeepaliveTimeMs));
    dial.args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, Millis(settings.CheckConn.Timeout));
    dial.args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, settings.CheckConn.PermitWithoutStream ? 1 : 0);
  }
  if (settings.Target.empty()) {
    return Fail(Error::Wrap("create grpc connection failed", Error::New("empty target")));
  }
  auto channel = grpc::CreateCustomChannel(settings.Target, dial.credentials, dial.args);
  if (channel == nullptr) {
    return Fail(Error::Wrap("create grpc connection failed", Error::New("cannot create channel for " + settings.Target)));
  }
  return std::make_shared<const Conn>(std::move(channel), std::move(settings));
}

Conn::Conn(std::shared_ptr<grpc::Channel> channel, Config settings)
    : channel_(std::move(channel)), settings_(std::move(settings)) {}

Error Conn::Invoke(const Context& ctx, const std::string& method, const Attempt& attempt) const {
  // The timed line is the only thing a successful call logs: without it (logging off for this
  // connection, or debug lines off) no stopwatch and no logger are made on the call's path.
  const bool timed = settings_.LogEnabled && lg::Default().Enabled(lg::Level::Debug);
  stopwatch::MarkerPtr marker = timed ? stopwatch::GetMarker() : nullptr;
  auto point = [&marker](const char* name) {
    if (marker) marker->AddNamedPoint(name);
  };
  point("NONAME");

  std::string lang = ctx.ValueOr("lang");
  const bool send_lang = !lang.empty() && IsSendableMetadata(lang);
  std::optional<std::string> request_id = ctx.Value("requestID");
  if (request_id && !IsSendableMetadata(*request_id)) request_id.reset();
  point("setMeta");

  // The retry lines carry target, method and the forwarded language.
  auto retry_log = [&] {
    std::vector<lg::Attr> attrs = {lg::String("target", settings_.Target), lg::String("method", method)};
    if (send_lang) attrs.push_back(lg::String("language", lang));
    return lg::Default().With(std::move(attrs));
  };

  // "retries" counts attempts; fewer than one would report success without calling at all.
  const int64_t attempts = std::max<int64_t>(1, settings_.Retry.Retries);
  int64_t retry = 0;
  Error err;
  for (int64_t i = 0; i < attempts; ++i) {
    point("NONAME");
    grpc::Status status;
    if (Error done = ctx.Err()) {
      status = grpc::Status(done.Is(context::ErrDeadlineExceeded()) ? grpc::StatusCode::DEADLINE_EXCEEDED
                                                                     : grpc::StatusCode::CANCELLED,
                            done.Text());
    } else {
      grpc::ClientContext call;
      if (send_lang) call.AddMetadata("lang", lang);
      if (request_id) call.AddMetadata("requestid", *request_id);  // metadata keys travel in lower case
      auto deadline = ctx.Deadline();
      if (deadline) call.set_deadline(SystemDeadline(*deadline));
      status = attempt(call);
      // Returned once the caller's time is out too, so that a request is answered as out of time
      // (the time-out answer) rather than with the backend error a race made of it.
      if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED && deadline &&
          *deadline - context::Clock::now() <= kEarlyDeadline)
        (void)ctx.WaitFor(*deadline - context::Clock::now() + std::chrono::milliseconds(1));
    }
    if (marker) marker->AddNamedPoint("invoke" + std::to_string(i));
    err = status.ok() ? Error() : StatusError::From(status);
    if (status.ok() || channel_->GetState(false) != GRPC_CHANNEL_TRANSIENT_FAILURE) break;

    const lg::Logger log = retry_log();
    log.Warn("the grpc invoke failure because transport failure", {lg::Err(err)});
    if (ctx.WaitFor(settings_.Retry.Interval)) {
      lg::Default().Error("context is done, retry is terminated");
      break;
    }
    ++retry;
    log.Info("retry invoke the grpc server ...", {lg::Int("retry", retry)});
  }

  if (marker) {
    marker->AddPoint();
    std::vector<lg::Attr> attrs = {lg::String("target", settings_.Target), lg::String("method", method)};
    if (retry > 0) attrs.push_back(lg::Int("retry", retry));
    if (err) {
      attrs.push_back(lg::Err(err));
      attrs.push_back(lg::String("connState", StateName(channel_->GetState(false))));
    }
    marker->DeferLog(ctx, "invoke grpc method " + method, std::move(attrs));
  }
  return err;
}

}  // namespace velk::framework::rpc
