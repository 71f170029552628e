/*
 * Tests the response envelope: how an error becomes a code and message, how the context's language
 * picks the friendly text, and when a data member is written. Each test calls ParseError before
 * ParseLocale and then inspects the members or the JSON text. The default language is state shared
 * by the tests, and one of them changes it for a while.
 */
#include "pkg/entity/response.h"

#include <gtest/gtest.h>

#include "framework/errcode/error_code.h"
#include "framework/i18n/localized_text.h"
#include "framework/i18n/language.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/object_version.h"
#include "pkg/languages/languages.h"

namespace e = velk::entity;
using velk::Context;
using velk::Error;
using velk::ErrorCode;

namespace {
class Envelope : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the tests share the loaded languages and codes.
  static void SetUpTestSuite() { ASSERT_TRUE(velk::languages::InitI18nAndCodes()); }
  static std::string Write(const Error& err, const Context& ctx = {}) {
    e::CommonResponse r;
    r.ParseError(err).ParseLocale(ctx);
    return velk::framework::record::ToJson(r);
  }
};
// A minimal payload: the static field list is what lets the record writer turn the struct into
// JSON.
struct Item {
  std::string name;
  static constexpr auto fields = velk::framework::record::Fields(velk::framework::record::Field("name", &Item::name));
};
}  // namespace

TEST_F(Envelope, SuccessHasNoDataAndTheDefaultLanguageFriendlyText) {
  e::CommonResponse zh;
  zh.ParseError({}).ParseLocale(Context{});
  EXPECT_EQ(zh.Code, 0);
  EXPECT_EQ(zh.Message, "success");
  // Takes the friendly text from the response itself, so the comparison pins the keys, their order
  // and the absence of data whatever the language is.
  std::string want = "{\"code\":0,\"message\":\"success\",\"friendly_message\":" +
                     velk::framework::utils::JsonString(zh.FriendlyMessage) + "}";
  EXPECT_EQ(Write({}), want);
  // Without Accept-Language the configured default language answers.
  velk::framework::i18n::SetDefaultLanguage("zh-CN");
  e::CommonResponse dflt;
  dflt.ParseError({}).ParseLocale(Context{});
  EXPECT_EQ(dflt.FriendlyMessage, ErrorCode(0).Localized().LocalizedTextOfContext(Context{}.WithValue("lang", "zh-CN")));
  EXPECT_NE(dflt.FriendlyMessage, "success");
  // The setting outlives this test, so zh-CN would otherwise reach the tests that run after it.
  // The checks above use EXPECT, which does not return early, so this line is reached even when
  // they fail.
  velk::framework::i18n::SetDefaultLanguage("en");
}

TEST_F(Envelope, CodesFoundInTheChain) {
  // An error without a code gives 300000, a code two wraps deep is still found, and of two causes
  // the first one wins: 300001 over 300016.
  struct {
    Error err;
    int64_t code;
  } cases[] = {
      {Error::New("plain"), 300000},
      {Error::Wrap("outer", Error::Wrap("inner", e::BadRequestParameter)), 300016},
      {Error::WithCauses("two", {Error(e::ServerInternalDatabaseOperatorFailed), Error(e::BadRequestParameter)}),
       300001},
  };
  for (const auto& c : cases) {
    e::CommonResponse r;
    r.ParseError(c.err);
    EXPECT_EQ(r.Code, c.code) << c.err.Text();
  }
  e::CommonResponse unknown;
  // This code has no text of its own, so both messages fall back to one that names the number.
  unknown.ParseError(ErrorCode(300033)).ParseLocale(Context{}.WithValue("lang", "en"));
  EXPECT_EQ(unknown.Message, "server internal error: code = 300033");
  EXPECT_EQ(unknown.FriendlyMessage, "server internal error: code = 300033");
}

TEST_F(Envelope, DataIsWrittenFlatAndOnlyWhenPresent) {
  auto common = std::make_shared<e::CommonResponse>();
  e::DataResponse<Item> none(common);
  none.ParseError({}).ParseLocale(Context{}.WithValue("lang", "en"));
  EXPECT_EQ(none.ToJson(), "{\"code\":0,\"message\":\"success\",\"friendly_message\":\"success\"}");

  e::DataResponse<Item> with(std::make_shared<e::CommonResponse>());
  // Data is written next to an error code too: what decides is whether it was set, not success.
  with.SetData(Item{}).ParseError(e::BadRequestParameter).ParseLocale(Context{}.WithValue("lang", "en"));
  std::string j = with.ToJson();
  EXPECT_TRUE(j.starts_with("{\"code\":300016,")) << j;
  EXPECT_TRUE(j.ends_with(",\"data\":{\"name\":\"\"}}")) << j;

  // A list that was set counts as present even when empty and gives [], unlike the first response,
  // where the key is missing.
  e::DataResponse<std::vector<Item>> empty_list(std::make_shared<e::CommonResponse>());
  empty_list.SetData(std::vector<Item>{});
  EXPECT_TRUE(empty_list.ToJson().ends_with(",\"data\":[]}")) << empty_list.ToJson();
}

TEST_F(Envelope, StoredRecordsKeepTheirKeys) {
  auto v = e::NewDefaultGlobalTerminalFlushIntervalConfigVersion();
  v.VersionContent = "1709600000";
  EXPECT_EQ(velk::framework::record::ToJson(v),
            "{\"id\":\"6:3:global_terminal\",\"version_type\":6,\"object_type\":3,\"object_id\":\"global_terminal\","
            "\"version_content\":\"1709600000\",\"create_at\":\"0001-01-01T00:00:00Z\",\"update_at\":\"0001-01-01T00:00:00Z\"}");
  // Checks just that the token's text is gone, so the log form may drop or mask it.
  e::TerminalExitDomainToken tok{"SN", "secret-token", {}, {}, {}};
  EXPECT_EQ(velk::framework::record::ToLogJson(tok).find("secret-token"), std::string::npos);
}
