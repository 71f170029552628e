// The terminal policy version route: it stamps the version row of one terminal, never creates one.
#include <gtest/gtest.h>

#include "tests/cmd/velkserver/config/route_fixture.h"

namespace {

// Sends PUT requests to /api/v2/version/terminal/policy and then reads the stored rows back, so
// both the answer and its effect on object_version are checked. SetUp seeds three rows with the
// content 'old' and derives object_id by dropping the first four characters of the id, so 0:0:a:b
// gives a:b. A refused request must leave those rows as they were seeded.
class VersionRoutes : public velk::test::config::RouteTest {
 protected:
  void SetUp() override {
    Start();
    for (const char* id : {"0:0:SN-1", "0:0:SN-2", "0:0:a:b"})
      Exec("INSERT INTO object_version (id, version_type, object_type, object_id, version_content) "
           "VALUES (?, 0, 0, ?, 'old')",
           {id, std::string(id).substr(4)});
  }
};

// The serial a:b contains the separator used inside ids, and its empty content must overwrite
// 'old' instead of counting as left out.
TEST_F(VersionRoutes, AReportedVersionReplacesOnlyThatTerminalsContent) {
  const struct {
    const char* devsn;
    const char* content;
    const char* id;
  } cases[] = {{"SN-1", "v9", "0:0:SN-1"}, {"a:b", "", "0:0:a:b"}};
  for (const auto& c : cases) {
    auto e = Read(Server().Put("/api/v2/version/terminal/policy",
                               std::string(R"({"devsn":")") + c.devsn + R"(","version_content":")" + c.content + "\"}"));
    EXPECT_EQ(e.code, 0) << c.devsn;
    EXPECT_EQ(e.data, "{}") << c.devsn;
    EXPECT_EQ(Version(c.id), c.content) << c.id;
  }
  EXPECT_EQ(Version("0:0:SN-2"), "old");
  EXPECT_EQ(Version("1:3:global_terminal"), "");
}

TEST_F(VersionRoutes, AnUnknownTerminalAnswers300001AndCreatesNothing) {
  const int64_t before = VersionRows();
  // An empty devsn still binds, so it is answered like an unknown serial and not with the 300016
  // of a bad body.
  for (const char* body : {R"({"devsn":"SN-404","version_content":"v1"})", R"({"devsn":"","version_content":"v1"})"}) {
    auto e = Read(Server().Put("/api/v2/version/terminal/policy", body));
    EXPECT_EQ(e.code, 300001) << body;
    EXPECT_EQ(e.data, std::nullopt) << body;
  }
  EXPECT_EQ(VersionRows(), before);
}

TEST_F(VersionRoutes, ABodyThatDoesNotBindAnswers300016) {
  // The bodies lack version_content, lack devsn, and send devsn as a number, which is not
  // converted to a string.
  for (const char* body : {R"({"devsn":"SN-1"})", R"({"version_content":"v"})", R"({"devsn":1,"version_content":"v"})"}) {
    auto e = Read(Server().Put("/api/v2/version/terminal/policy", body));
    EXPECT_EQ(e.code, 300016) << body;
    EXPECT_EQ(e.data, std::nullopt) << body;
  }
  EXPECT_EQ(Version("0:0:SN-1"), "old");
}

}  // namespace
