/*
 * Prepares Lua script calls by digest and runs them in a pipeline, falling back to the full text.
 * Script computes the digest once, Call lays out the command, and RunScripts depends on that
 * layout when it rewrites a call.
 */
#include "framework/redis/script.h"

#include <boost/uuid/detail/sha1.hpp>

#include "framework/redis/client.h"
#include "framework/redis/errors.h"

namespace velk::framework::redis {

namespace {

std::string Sha1Hex(std::string_view text) {
  boost::uuids::detail::sha1 h;
  h.process_bytes(text.data(), text.size());
  unsigned int digest[5];
  h.get_digest(digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(40);
  for (unsigned int word : digest)
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(word >> shift) & 0xf]);
  return out;
}

bool NoScript(const Result<Reply>& r) {
  if (r) return false;
  const ReplyError* e = r.error().As<ReplyError>();
  return e != nullptr && e->Prefix() == "NOSCRIPT";
}

}  // namespace

Script::Script(std::string_view text) : text_(text), sha1_(Sha1Hex(text)) {}

Command Script::Call(const std::vector<std::string>& keys, const std::vector<std::string>& args) const {
  Command cmd;
  cmd.reserve(3 + keys.size() + args.size());
  cmd.push_back("EVALSHA");
  cmd.push_back(sha1_);
  // The count tells the server where keys end and arguments begin: keys a, b and argument 1 are
  // sent as 2 a b 1.
  cmd.push_back(std::to_string(keys.size()));
  cmd.insert(cmd.end(), keys.begin(), keys.end());
  cmd.insert(cmd.end(), args.begin(), args.end());
  return cmd;
}

std::vector<Result<Reply>> RunScripts(Client& client, const Context& ctx, const std::vector<ScriptCall>& calls) {
  if (calls.empty()) return {};
  std::vector<Command> cmds;
  cmds.reserve(calls.size());
  for (const auto& c : calls) cmds.push_back(c.command);
  auto replies = client.Pipeline(ctx, cmds);
  std::vector<size_t> again;
  for (size_t i = 0; i < replies.size(); ++i)
    if (NoScript(replies[i])) again.push_back(i);
  if (again.empty()) return replies;
  std::vector<Command> evals;
  evals.reserve(again.size());
  for (size_t i : again) {
    Command cmd = calls[i].command;
    // Only the first two words change. The script pointer must still be valid here.
    cmd[0] = "EVAL";
    cmd[1] = calls[i].script->Text();
    evals.push_back(std::move(cmd));
  }
  auto second = client.Pipeline(ctx, evals);
  // With again holding 1 and 3, second[0] replaces replies[1] and second[1] replaces replies[3].
  for (size_t k = 0; k < again.size() && k < second.size(); ++k) replies[again[k]] = std::move(second[k]);
  return replies;
}

}  // namespace velk::framework::redis
