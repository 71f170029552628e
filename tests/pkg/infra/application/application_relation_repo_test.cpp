// The grants of interfaces to applications as the local relation rows hold them.
#include "pkg/infra/application/application_relation_repo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkg/entity/error_code.h"
#include "tests/pkg/infra/application/repo_fixture.h"

namespace {

class ApplicationRelationRepo : public velk::test::application::RepoTest {};

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(ApplicationRelationRepo, ReadsGrantsFromEitherSide) {
  Exec("INSERT INTO api_interface_application_relation (id, application_id, api_interface_id) VALUES "
       "('a1i1', 'a1', 'i1'), ('a1i2', 'a1', 'i2'), ('a2i1', 'a2', 'i1')");
  auto apps = relations_->GetApplicationByApiInterfaceId(ctx_, "i1");
  ASSERT_TRUE(apps);
  EXPECT_EQ(Sorted(*apps), (std::vector<std::string>{"a1", "a2"}));
  auto apis = relations_->GetApiInterfaceByApplicationId(ctx_, "a1");
  ASSERT_TRUE(apis);
  EXPECT_EQ(Sorted(*apis), (std::vector<std::string>{"i1", "i2"}));
  for (auto none : {relations_->GetApplicationByApiInterfaceId(ctx_, "i9"),
                    relations_->GetApiInterfaceByApplicationId(ctx_, "")}) {
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
}

TEST_F(ApplicationRelationRepo, AFailedQueryIs300001) {
  Exec("DROP TABLE IF EXISTS rel_saved; RENAME TABLE api_interface_application_relation TO rel_saved");
  auto apps = relations_->GetApplicationByApiInterfaceId(ctx_, "i1");
  auto apis = relations_->GetApiInterfaceByApplicationId(ctx_, "a1");
  Exec("RENAME TABLE rel_saved TO api_interface_application_relation");
  for (const auto& r : {apps, apis}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(velk::entity::ServerInternalDatabaseOperatorFailed));
  }
}

}  // namespace
