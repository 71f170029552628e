#pragma once
// One backend's gRPC connection built from its settings, and the policy every unary call on it
// follows: outgoing metadata "lang" and "requestID", retries while the channel is in transient
// failure, and one timed log line per call.
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/rpc/config.h"

namespace velk::framework::rpc {

// What extra dial options may change before the channel is made.
struct DialSettings {
  grpc::ChannelArguments args;
  std::shared_ptr<grpc::ChannelCredentials> credentials;  // null: decided by Config
};
using DialOption = std::function<void(DialSettings&)>;

DialOption WithCredentials(std::shared_ptr<grpc::ChannelCredentials> credentials);
DialOption WithChannelArgument(std::string key, int value);
DialOption WithChannelArgument(std::string key, std::string value);

// "IDLE", "CONNECTING", "READY", "TRANSIENT_FAILURE", "SHUTDOWN".
std::string StateName(grpc_connectivity_state state);

// The request language is forwarded only when it is printable ASCII of at most this many
// characters: anything else would make the call itself fail.
inline constexpr size_t kMaxMetadataValue = 256;
bool IsSendableMetadata(std::string_view value);

class Conn {
 public:
  // One attempt of a call: fills the reply and reports the attempt's status.
  using Attempt = std::function<grpc::Status(grpc::ClientContext&)>;

  Conn(std::shared_ptr<grpc::Channel> channel, Config settings);

  const std::shared_ptr<grpc::Channel>& Channel() const { return channel_; }
  const Config& Settings() const { return settings_; }

  // Runs one unary call of `method` ("/package.Service/Rpc"): sets the metadata from the
  // context, makes at least one attempt and retries while the channel is in transient failure,
  // then logs the call. Returns the last attempt's error (a StatusError), empty on success.
  Error Invoke(const Context& ctx, const std::string& method, const Attempt& attempt) const;

 private:
  std::shared_ptr<grpc::Channel> channel_;
  Config settings_;
};

using ConnPtr = std::shared_ptr<const Conn>;

// Builds the channel without contacting the backend; it connects on its first call. Every
// connection gets subchannels of its own. Fails as "create grpc connection failed: ...".
Result<ConnPtr> NewConnByConfig(const std::vector<DialOption>& options, Config settings);

// A client of type T made by `make` on a new connection.
template <class T, class Make>
Result<T> NewClient(Make&& make, const std::vector<DialOption>& options, Config settings) {
  auto conn = NewConnByConfig(options, std::move(settings));
  if (!conn) return Fail(conn.error());
  return make(*conn);
}

}  // namespace velk::framework::rpc
