#pragma once
// What the create probes share: requests to the servers and what they answered, and what the
// backend's resources and the database's rows say of each other.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/apiinterface/resource_backend.h"
#include "bench/support/bench_support.h"
#include "framework/database/database.h"

namespace velk::bench::probe {

namespace db = framework::database;

// "0" for code 0 in an envelope, the HTTP status otherwise ("503"), or "code N".
inline std::string Outcome(const Reply& r) {
  if (r.status != 200) return std::to_string(r.status);
  const auto at = r.body.find("\"code\":");
  if (at == std::string::npos) return "200 without a code";
  const long code = std::atol(r.body.c_str() + at + 7);
  return code == 0 ? "0" : fmt::format("code {}", code);
}

// Seconds since `start`.
inline double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline std::string Counted(const std::vector<std::string>& outcomes) {
  std::map<std::string, int> n;
  for (const auto& o : outcomes) ++n[o];
  std::string out;
  for (const auto& [o, c] : n) out += fmt::format("{}{}: {}", out.empty() ? "" : ", ", o, c);
  return out;
}

inline Reply Post(uint16_t port, const std::string& target, const std::string& body) {
  try {
    return Fetch(port, "POST", target, body);
  } catch (const std::exception& e) {
    return {0, e.what()};
  }
}

// Runs n requests at once, one thread and connection each; returns their outcomes in order.
inline std::vector<std::string> AtOnce(int n, const std::function<Reply(int)>& send) {
  std::vector<std::string> out(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { out[static_cast<size_t>(i)] = Outcome(send(i)); });
  for (auto& t : threads) t.join();
  return out;
}

inline std::string CreateBody(const std::string& name) {
  return fmt::format(R"({{"name":"{}","api_path":"/{}","api_method":"GET","create_by_user_id":7,)"
                     R"("create_by_user_name":"probe"}})",
                     name, name);
}

inline std::set<std::string> RowIds(db::DB& sampler) {
  std::set<std::string> out;
  auto rows = sampler.QueryContext(Context::Background(), "SELECT id FROM api_interface");
  if (!rows) Die("rows: " + rows.error().Text());
  while (rows->Next()) {
    std::string id;
    (void)rows->Scan({&id});
    out.insert(id);
  }
  return out;
}

// "N resources without their row, M rows without their resource".
inline std::string Orphans(Resources& resources, db::DB& sampler) {
  const auto rows = RowIds(sampler);
  size_t lone_resources = 0, lone_rows = 0;
  std::set<std::string> ids;
  for (const auto& id : resources.Ids()) {
    ids.insert(id);
    if (!rows.contains(id)) ++lone_resources;
  }
  for (const auto& id : rows)
    if (!ids.contains(id)) ++lone_rows;
  return fmt::format("{} resources without their row, {} rows without their resource", lone_resources, lone_rows);
}

inline int64_t Count(db::DB& sampler, const std::string& sql) {
  int64_t n = -1;
  (void)sampler.QueryRowxContext(Context::Background(), sql).Scan({&n});
  return n;
}

// Connections the database holds now (every client's, this probe's sampler included).
inline int64_t Connected(db::DB& sampler) {
  std::string name;
  int64_t n = -1;
  (void)sampler.QueryRowxContext(Context::Background(), "SHOW GLOBAL STATUS LIKE 'Threads_connected'")
      .Scan({&name, &n});
  return n;
}

// A database of the probe's own with the server's tables, named after the probe and its process.
inline std::string MakeDatabase(const std::string& probe) {
  const std::string database = fmt::format("velk_bench_{}_{}", probe, ::getpid());
  RunScript("", fmt::format("CREATE DATABASE `{}`", database));
  RunScript(database, ReadFile(std::string(VELK_SOURCE_DIR) + "/db/schema.sql"));
  return database;
}

// One connection to the probe's database, for what the probe reads beside the servers.
inline std::shared_ptr<db::DB> OpenSampler(const std::string& database) {
  db::Config cfg;
  cfg.Host = Env("VELK_TEST_MYSQL_HOST");
  cfg.Port = static_cast<uint16_t>(std::atoi(Env("VELK_TEST_MYSQL_PORT").c_str()));
  cfg.Username = Env("VELK_TEST_MYSQL_USER");
  cfg.Password = Env("VELK_TEST_MYSQL_PASSWORD");
  cfg.Database = database;
  cfg.Conn.Maximum = 1;
  cfg.Conn.Idle = 1;
  auto opened = db::NewDatabase(cfg);
  if (!opened) Die("sampler: " + opened.error().Text());
  return *opened;
}

}  // namespace velk::bench::probe
