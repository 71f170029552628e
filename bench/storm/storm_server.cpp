// The HTTP server alone, for the memory storm: the route paths read from a file ("METHOD PATH" per
// line, as storm.py --routes prints them), each handler parsing its body into a JSON document,
// logging the request (cut, as every line is) and answering an envelope that copies part of it.
//
//   storm_server <port> <routes file>
// Runs until SIGINT or SIGTERM.
#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"

namespace hs = velk::framework::httpserver;
namespace lg = velk::framework::logger;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: storm_server <port> <routes file>\n");
    return 2;
  }
  hs::BlockTerminationSignals();

  lg::SetDefault(lg::Logger(std::make_shared<lg::MemorySink>(), lg::Level::Error));
  std::vector<hs::Route> routes;
  std::ifstream in(argv[2]);
  std::string method, path;
  while (in >> method >> path) {
    routes.push_back({method, path, [](const hs::Request& req, hs::Response& res) {
                        boost::system::error_code ec;
                        boost::json::value doc = boost::json::parse(req.body, ec);
                        std::string copy = ec ? std::string() : boost::json::serialize(doc);
                        lg::Default().Info("handle", {lg::Raw("req", copy)});
                        res.SetHeader("Content-Type", "application/json; charset=utf-8");
                        res.body = R"({"code":)" + std::to_string(ec ? 300001 : 0) + R"(,"message":")" +
                                   std::to_string(copy.size()) + R"("})";
                      }});
  }
  hs::ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Port = static_cast<uint16_t>(std::atoi(argv[1]));
  hs::Server server(cfg);
  // Several groups share a prefix and a few routes a path: the first registration of a path stays.
  std::vector<hs::Route> unique;
  for (auto& r : routes) {
    bool dup = false;
    for (const auto& u : unique) dup = dup || (u.method == r.method && u.path == r.path);
    if (!dup) unique.push_back(std::move(r));
  }
  if (auto st = server.AddRoutes(unique); !st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  if (auto st = server.Start(); !st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("ready %zu routes\n", unique.size());
  std::fflush(stdout);
  hs::WaitForTerminationSignal();
  server.Stop();
  return 0;
}
