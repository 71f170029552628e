/*
 * Checks how batch responses from the backend turn into one result holding errors and successes by
 * key. Terminal errors are keyed by the response's own map, user errors by user id, and deleted
 * groups become successes under their names. An absent response gives an absent result in each
 * converter.
 */
#include "pkg/convert/batch.h"

#include <gtest/gtest.h>

#include "framework/errcode/error_code.h"

namespace velk::convert {
namespace {

// An error that holds no ErrorCode yields -1, which matches none of the expected codes, so the
// check fails visibly.
int64_t CodeOf(const Error& err) { return AsOrDefault(err, ErrorCode{-1}).Code(); }

// Takes plain integers so that cases can use codes with no named enum value.
zel::common::ErrorMessage Msg(int32_t code, int32_t sub) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(code));
  m.set_sub_code(sub);
  return m;
}

TEST(TerminalBatch, AbsentGivesAbsent) { EXPECT_EQ(ProtoMapPbErrorMessage2MapError(nullptr), nullptr); }

TEST(TerminalBatch, SubCodesTranslateThroughTerminalTable) {
  zel::svc::terminal::CommonBatchResponse resp;
  resp.set_total(5);
  resp.set_success(3);
  (*resp.mutable_success_result())["ok"] = "x";
  (*resp.mutable_error_messages())["g1"] = Msg(0, 11);
  (*resp.mutable_error_messages())["g2"] = Msg(1, 0);  // main code alone is never consulted
  (*resp.mutable_error_messages())["g3"] = Msg(0, 35);  // no entry in the terminal table
  auto b = ProtoMapPbErrorMessage2MapError(&resp);
  ASSERT_NE(b, nullptr);
  auto errs = b->Errors();
  ASSERT_EQ(errs.size(), 3u);
  EXPECT_EQ(CodeOf(errs["g1"]), 300042);  // TerminalGroupAlreadyExist
  // 300000 is the fallback, reached both by sub code 0 with a main code set and by sub code 35,
  // which has no entry.
  EXPECT_EQ(CodeOf(errs["g2"]), 300000);
  EXPECT_EQ(CodeOf(errs["g3"]), 300000);
  // The counts come from the three errors, not from the response's own total of 5 and success of
  // 3, and its success map is dropped as well.
  EXPECT_EQ(b->Total(), 3);
  EXPECT_EQ(b->Success(), 0);
  EXPECT_TRUE(b->Successes().empty());
}

TEST(TerminalBatch, NoErrorsGivesEmptyResultWhateverTheTotals) {
  zel::svc::terminal::CommonBatchResponse resp;
  resp.set_total(5);
  auto b = ProtoMapPbErrorMessage2MapError(&resp);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->HasError());
  EXPECT_EQ(b->Total(), 0);
}

TEST(TerminalUserBatch, KeysAreUserIdsOrEmpty) {
  zel::svc::terminal_user::BatchAllocateTerminalUserToGroupsResponse resp;
  auto* a = resp.add_fail_items();
  a->mutable_id()->set_user_id("u1");
  *a->mutable_error_detail() = Msg(0, 20);
  auto* b = resp.add_fail_items();
  b->mutable_id()->set_principal("p@R");
  *b->mutable_error_detail() = Msg(0, 11);
  auto* c = resp.add_fail_items();  // no identity at all
  *c->mutable_error_detail() = Msg(3, 0);
  auto out = ProtoMapUserPbErrorMessage2MapError(&resp);
  ASSERT_NE(out, nullptr);
  auto errs = out->Errors();
  ASSERT_EQ(errs.size(), 2u);  // the principal and the anonymous item share the empty key
  // Sub code 11, which the terminal table translates, gives the general code for users.
  EXPECT_EQ(CodeOf(errs["u1"]), 300000);
  EXPECT_EQ(CodeOf(errs[""]), 300000);
  // Total counts failed items, not distinct keys: three items collapse into two map entries, so it
  // can exceed the size of Errors().
  EXPECT_EQ(out->Total(), 3);
  // The typed null selects the converter for this response type; a bare nullptr would not say
  // which one is meant.
  const zel::svc::terminal_user::BatchDeallocateTerminalUserFromGroupsResponse* none = nullptr;
  EXPECT_EQ(ProtoMapUserPbErrorMessage2MapError(none), nullptr);
}

TEST(UserGroupBatch, GroupNamesAreSuccesses) {
  zel::svc::user::BatchDeleteGroupsResponse resp;
  resp.add_groups()->set_name("a");
  resp.add_groups()->set_name("b");
  auto out = ProtoTransaUserGroupResp2BatchResp(&resp);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->HasError());
  EXPECT_EQ(out->Success(), 2);
  // The name is the key and the value stays empty, so equal names would share one entry.
  EXPECT_EQ(out->Successes(), (std::map<std::string, std::string>{{"a", ""}, {"b", ""}}));
  const zel::svc::user::BatchDeleteGroupsResponse* none = nullptr;
  EXPECT_EQ(ProtoTransaUserGroupResp2BatchResp(none), nullptr);
}

}  // namespace
}  // namespace velk::convert
