// Bounded random-input test of the loader: mutated and random YAML, JSON and TOML texts must only
// ever load or fail with an error, never crash, hang or throw.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "cmd/velkserver/internal/config/config.h"

namespace config = velk::config;
namespace record = velk::framework::record;

namespace {

constexpr int kRounds = 800;  // per seed; the run stays within a few seconds under the sanitizers

constexpr const char* kTomlSeed = R"(Name = "velkserver"
Port = 8888
[database-config]
database = "velk"
username = "velk"
password = "pw"
timeout = "10s"
[redis-config]
password = ""
[heartbeat-regulate]
Driver = "memory"
DefaultLimit = 200
[application]
auth-space-id = "1"
ds_wl = ["A", "B"]
[dependent-service]
terminal-user-grpc = {name = "terminal-user", target = "127.0.0.1:9102"}
organization-grpc = {name = "organization", target = "127.0.0.1:9103"}
usergroup-grpc = {name = "usergroup", target = "127.0.0.1:9104"}
authorization-grpc = {name = "authorization", target = "127.0.0.1:9105"}
quillserver-grpc = {name = "quillserver", target = "127.0.0.1:9106"}
application-grpc = {name = "application", target = "127.0.0.1:9107"}
krb5-grpc = {name = "krb5", target = "127.0.0.1:9108"}
quilluser-grpc = {name = "quilluser", target = "127.0.0.1:9109", checkConn = {}}
[dependent-service.terminal-grpc]
name = "terminal"
target = "127.0.0.1:9101"
retry = {retries = 2, interval = "5ms"}
[uuid]
machineId = 7
)";

std::string ReadShipped() {
  std::ifstream in("etc/velkservice.yaml");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Characters that steer the parsers into their less travelled paths.
constexpr std::string_view kSyntax = "{}[]:,\"'#&*!|>-?=.\\\n\t 0123456789eE+nulltrue~%@`";

std::string Mutate(std::string s, std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int edits = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < edits; ++i) {
    switch (pick(6)) {
      case 0:  // replace a byte with syntax
        if (!s.empty()) s[pick(s.size())] = kSyntax[pick(kSyntax.size())];
        break;
      case 1:  // insert syntax
        s.insert(pick(s.size() + 1), 1, kSyntax[pick(kSyntax.size())]);
        break;
      case 2: {  // delete a span
        if (s.empty()) break;
        std::size_t at = pick(s.size());
        s.erase(at, 1 + pick(16));
        break;
      }
      case 3: {  // duplicate a span elsewhere
        if (s.empty()) break;
        std::size_t at = pick(s.size());
        std::string span = s.substr(at, 1 + pick(64));
        s.insert(pick(s.size() + 1), span);
        break;
      }
      case 4:  // truncate
        s.resize(pick(s.size() + 1));
        break;
      default:  // any byte at all
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
    }
  }
  return s;
}

void Check(std::string_view text, record::Format f) {
  auto r = config::LoadText(text, f);
  if (!r) {
    EXPECT_FALSE(r.error().Text().empty());
  }
}

TEST(ConfigFuzz, MutatedDocumentsOnlyLoadOrFail) {
  std::string yaml = ReadShipped();
  ASSERT_FALSE(yaml.empty());
  auto tree = record::ParseYaml(yaml);
  ASSERT_TRUE(tree.has_value());
  std::string json = record::ToJson(*tree);
  ASSERT_TRUE(config::LoadText(kTomlSeed, record::Format::kToml).has_value());

  std::mt19937 rng(20240301);
  int loaded = 0;
  for (auto [seed, fmt] : {std::pair{yaml, record::Format::kYaml}, std::pair{json, record::Format::kJson},
                           std::pair{std::string(kTomlSeed), record::Format::kToml}}) {
    for (int i = 0; i < kRounds; ++i) {
      std::string text = Mutate(seed, rng);
      auto r = config::LoadText(text, fmt);
      if (r) {
        ++loaded;
      } else {
        ASSERT_FALSE(r.error().Text().empty());
      }
    }
  }
  // Some mutations land in comments or values and still load: the loader was really exercised.
  EXPECT_GT(loaded, 0);
}

TEST(ConfigFuzz, RandomBytesOnlyFail) {
  std::mt19937 rng(7);
  for (int i = 0; i < kRounds; ++i) {
    std::string text(std::uniform_int_distribution<int>(0, 256)(rng), '\0');
    for (char& ch : text) ch = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    for (auto f : {record::Format::kYaml, record::Format::kJson, record::Format::kToml}) Check(text, f);
  }
  // Deep nesting in each format.
  Check(std::string(100000, '['), record::Format::kJson);
  Check(std::string(5000, '[') + std::string(5000, ']'), record::Format::kYaml);
  Check(std::string(5000, '-') , record::Format::kYaml);
  Check("a = " + std::string(5000, '[') + std::string(5000, ']'), record::Format::kToml);
}

}  // namespace
