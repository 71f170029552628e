/*
 * Checks how batch results and single errors become API error records. Most tests build a backend
 * response, turn it into a batch with a function from pkg/convert and pass that to
 * EntityBatchError2API; the others feed the converters directly. The record exists only if there
 * is a failure to show, and its totals come from the batch, not from the backend's own numbers.
 */
#include "cmd/velkserver/internal/convert/batch.h"

#include <gtest/gtest.h>

#include "framework/errcode/error_code.h"
#include "framework/i18n/language.h"
#include "framework/record/record.h"
#include "pkg/convert/batch.h"
#include "pkg/entity/error_code.h"
#include "pkg/languages/languages.h"

namespace velk::apiconvert {
namespace {

// The language tables and error codes are loaded once, before the first test of the suite, because
// the expected texts are looked up in them. En and Zh build request contexts that differ only in
// language.
class BatchToApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(languages::InitI18nAndCodes()); }
  static Context En() { return framework::i18n::LanguageContext(Context{}, "en"); }
  static Context Zh() { return framework::i18n::LanguageContext(Context{}, "zh-CN"); }
};

// The casts let a test set codes by number, and the sub code travels beside the main code: Msg(0,
// 11) has main code 0 but is still a failure.
zel::common::ErrorMessage Msg(int32_t code, int32_t sub) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(code));
  m.set_sub_code(sub);
  return m;
}

TEST_F(BatchToApi, TerminalBatchFailuresReachTheApiRecord) {
  zel::svc::terminal::CommonBatchResponse resp;
  resp.set_total(7);
  (*resp.mutable_error_messages())["g1"] = Msg(0, 11);
  (*resp.mutable_error_messages())["g2"] = Msg(1, 0);
  auto batch = convert::ProtoMapPbErrorMessage2MapError(&resp);
  auto api = EntityBatchError2API(Zh(), batch.get());
  ASSERT_TRUE(api.has_value());
  // The response claimed a total of 7, yet only the two entries of its error map were added to the
  // batch.
  EXPECT_EQ(api->total, 2);
  EXPECT_EQ(api->success, 0);
  ASSERT_EQ(api->errors.size(), 2u);
  // Indexing by key keeps the checks free of the order in which the errors are listed.
  std::map<std::string, types::ErrorMessage> byKey;
  for (const auto& e : api->errors) byKey[e.key] = e.error;
  // The sub-code table maps 11 (group already exists) to 300042.
  EXPECT_EQ(byKey["g1"].code, 300042);
  EXPECT_EQ(byKey["g1"].message, ErrorCode(300042).Text());
  EXPECT_EQ(byKey["g1"].friendly_message, ErrorCode(300042).Localized().LocalizedTextOfContext(Zh()));
  EXPECT_NE(byKey["g1"].friendly_message, byKey["g1"].message);
  // A main code of 1 without a sub code ends in the general code 300000.
  EXPECT_EQ(byKey["g2"].code, 300000);
  const std::string json = framework::record::ToJson(*api);
  EXPECT_NE(json.find("\"successes\":null"), std::string::npos) << json;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(json.rfind("{\"total\":2,\"success\":0,", 0), 0u) << json;
}

TEST_F(BatchToApi, NothingFailedGivesNoRecord) {
  EXPECT_FALSE(EntityBatchError2API(En(), nullptr).has_value());
  zel::svc::terminal::CommonBatchResponse resp;
  resp.set_total(5);  // the backend's totals are not what decides
  auto batch = convert::ProtoMapPbErrorMessage2MapError(&resp);
  EXPECT_FALSE(EntityBatchError2API(En(), batch.get()).has_value());

  // Two deleted groups count as two successes, but successes alone still produce no record.
  zel::svc::user::BatchDeleteGroupsResponse groups;
  groups.add_groups()->set_name("a");
  groups.add_groups()->set_name("b");
  auto deleted = convert::ProtoTransaUserGroupResp2BatchResp(&groups);
  EXPECT_EQ(deleted->Success(), 2);
  EXPECT_FALSE(EntityBatchError2API(En(), deleted.get()).has_value());
}

// Both failures are filed under one shared key despite their different principals. The error list
// therefore has one entry, while the total still counts two.
TEST_F(BatchToApi, FailuresUnderOneKeyShowOnceButCountEach) {
  zel::svc::terminal_user::BatchDeallocateTerminalUserFromGroupsResponse resp;
  for (const char* p : {"a@R", "b@R"}) {
    auto* item = resp.add_fail_items();
    item->mutable_id()->set_principal(p);
    *item->mutable_error_detail() = Msg(0, 20);
  }
  auto batch = convert::ProtoMapUserPbErrorMessage2MapError(&resp);
  auto api = EntityBatchError2API(En(), batch.get());
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(api->total, 2);
  ASSERT_EQ(api->errors.size(), 1u);
  EXPECT_EQ(api->errors[0].key, "");
  EXPECT_EQ(api->errors[0].error.code, 300000);
}

// Three results give a total of 3, one success and one shown error. The result named zero is
// counted in the total only, and the successful key is not listed although it is counted.
TEST_F(BatchToApi, SuccessesAndFailuresMixed) {
  auto batch = entity::NewBatchResp();
  batch->AddResult("ok", Error{});
  batch->AddResult("bad", Error::Wrap("create group", entity::BadRequestParameter));
  batch->AddResult("zero", entity::Succeed);  // a bare success code is no failure to show
  auto api = EntityBatchError2API(En(), batch.get());
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(api->total, 3);
  EXPECT_EQ(api->success, 1);
  ASSERT_EQ(api->errors.size(), 1u);
  EXPECT_EQ(api->errors[0].key, "bad");
  EXPECT_EQ(api->errors[0].error.code, 300016);
  EXPECT_TRUE(api->successes.empty());
}

// The code is searched for inside the error: through two layers of wrapping, and in a join past a
// first member that has none. An error without a code becomes 300000, and a success gives no
// message at all.
TEST_F(BatchToApi, ErrorMessages) {
  struct {
    Error err;
    std::optional<int64_t> code;
  } cases[] = {
      {Error{}, std::nullopt},
      {entity::Succeed, std::nullopt},
      {Error::New("socket closed"), 300000},
      {Error::Wrap("outer", Error::Wrap("inner", entity::ServerInternalDatabaseOperatorFailed)), 300001},
      {Error::Join({Error::New("x"), entity::BadRequestParameter}), 300016},
  };
  for (const auto& c : cases) {
    auto m = EntityError2ApiErrorMessage(En(), c.err);
    ASSERT_EQ(m.has_value(), c.code.has_value()) << c.err.Text();
    if (!m) continue;
    EXPECT_EQ(m->code, *c.code);
    EXPECT_EQ(m->message, ErrorCode(*c.code).Text());
    EXPECT_EQ(m->friendly_message, m->message);  // English request
  }
}

}  // namespace
}  // namespace velk::apiconvert
