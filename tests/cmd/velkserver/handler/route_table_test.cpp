// The whole route table: every group's routes registered once, in the documented counts, and every
// route reachable (whatever it answers to an empty request, it is never "no such route").
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "cmd/velkserver/internal/handler/routes.h"
#include "tests/cmd/velkserver/handler/fixture.h"

namespace {

using velk::testing::HttpClient;
using velk::testing::HttpReply;
using velk::testing::RunningServer;

struct Listed {
  std::string method;
  std::string path;
};

std::vector<Listed> AllRoutes(const velk::svc::ServiceContext& ctx) {
  std::vector<Listed> all;
  for (const auto& def : velk::handler::Groups()) {
    velk::handler::Group g(std::string(def.prefix), ctx);
    def.add_routes(g);
    for (const auto& r : g.Routes()) all.push_back({r.method, std::string(def.prefix) + r.path});
  }
  return all;
}

TEST(RouteTable, TwoHundredElevenRoutesInTheirMethodsWithoutDuplicates) {
  velk::svc::ServiceContext ctx;
  auto all = AllRoutes(ctx);
  std::map<std::string, int> per_method;
  std::set<std::string> seen;
  for (const auto& r : all) {
    ++per_method[r.method];
    EXPECT_TRUE(seen.insert(r.method + " " + r.path).second) << "registered twice: " << r.method << " " << r.path;
  }
  EXPECT_EQ(velk::handler::Groups().size(), 23u);
  EXPECT_EQ(all.size(), 211u);
  EXPECT_EQ(per_method["POST"], 111);
  EXPECT_EQ(per_method["DELETE"], 45);
  EXPECT_EQ(per_method["PUT"], 36);
  EXPECT_EQ(per_method["GET"], 19);
}

// Over a context with no backend, database or service behind it: each route still answers as a
// route (a refusal, an error or a success), and the server survives every one of them.
TEST(RouteTable, EveryRouteAnswersAsARoute) {
  RunningServer server(velk::handler::RegisterHandlers);
  HttpClient client(server.Port());
  velk::svc::ServiceContext ctx;
  for (const auto& r : AllRoutes(ctx)) {
    SCOPED_TRACE(r.method + " " + r.path);
    HttpReply reply = r.method == "GET" ? client.Do("GET", r.path)
                                        : client.Do(r.method, r.path, "{}", {{"Content-Type", "application/json"}});
    EXPECT_NE(reply.status, 404) << reply.body;
    EXPECT_NE(reply.status, 405) << reply.body;
    EXPECT_NE(reply.status, 0);
  }
}

}  // namespace
