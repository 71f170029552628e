// The route-test frame: a server over a full context on the test database and Redis, with the
// arrange hook seeing the built context before anything is served.
#include <gtest/gtest.h>

#include "cmd/velkserver/internal/svc/service_context.h"
#include "cmd/velkserver/internal/svc/software_services.h"
#include "framework/database/database.h"
#include "pkg/repository/software/software_repository.h"
#include "pkg/service/software/software_management_service.h"
#include "tests/support/server/server_fixture.h"

namespace {

using velk::testing::TestServer;

TEST(Frame, FullContextBuildsTheAreasOverTheTestDatabase) {
  bool arranged = false;
  // The hook runs while the server is being built, so it only notes what it saw in a captured
  // local, which is judged once the server is known to have started.
  TestServer server({.arrange = [&](velk::svc::ServiceContext& ctx) {
    arranged = ctx.Software->SoftwareManagementService != nullptr && ctx.Software->SoftwareRepo != nullptr;
  }});
  ASSERT_TRUE(server.ok()) << server.error();
  EXPECT_TRUE(arranged);

  auto& ctx = server.Context();
  velk::entity::SoftwareIndex s{"frame-app", "1"};
  ASSERT_TRUE(ctx.Software->SoftwareRepo->CreateSoftwareIndex(velk::Context::Background(), &s));
  int64_t n = 0;
  // The row was written through the repository and is counted with plain SQL on the context's own
  // connection, so finding exactly one shows that both use the same database.
  ASSERT_TRUE(ctx.DB->QueryRowxContext(velk::Context::Background(),
                                       "SELECT COUNT(*) FROM software_app_index WHERE app_name = ?", {"frame-app"})
                  .Scan({&n}));
  EXPECT_EQ(n, 1);

  // The status is left open on purpose: anything but 404 or 500 shows that the route exists and
  // its services are wired.
  auto r = server.Post("/api/v2/software/record/list", "{}");
  EXPECT_NE(r.status, 404) << r.body;
  EXPECT_NE(r.status, 500) << r.body;
}

TEST(Frame, BareContextServesWithEveryAreaPresentButEmpty) {
  velk::testing::ServerOptions bare;
  bare.full_context = false;
  TestServer server(bare);
  ASSERT_TRUE(server.ok()) << server.error();
  // The area object itself must exist even here; only the services inside it are null, so reading
  // through the area stays valid.
  EXPECT_NE(server.Context().Software, nullptr);
  EXPECT_EQ(server.Context().Software->SoftwareManagementService, nullptr);
  EXPECT_NE(server.Context().Config, nullptr);
}

}  // namespace
