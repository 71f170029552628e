#pragma once
// A Lua script sent by its SHA1 digest (EVALSHA), so its text crosses the wire and is compiled only
// when a server does not hold it yet: after a restart, a SCRIPT FLUSH, or on another cluster node.
#include <string>
#include <string_view>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/redis/reply.h"

namespace velk::framework::redis {

class Client;

class Script {
 public:
  explicit Script(std::string_view text);
  const std::string& Text() const { return text_; }
  // Lower-case hex, as SCRIPT LOAD answers it.
  const std::string& Sha1() const { return sha1_; }
  // EVALSHA <sha1> <number of keys> <keys...> <args...>
  Command Call(const std::vector<std::string>& keys, const std::vector<std::string>& args) const;

 private:
  std::string text_;
  std::string sha1_;
};

struct ScriptCall {
  const Script* script = nullptr;
  Command command;  // made by script->Call
};

// Runs the calls in one pipeline; each one answered NOSCRIPT goes again with the script's text
// (EVAL, which also stores it on that server), the retries in one further pipeline. One answer per
// call, in order.
std::vector<Result<Reply>> RunScripts(Client& client, const Context& ctx, const std::vector<ScriptCall>& calls);

}  // namespace velk::framework::redis
