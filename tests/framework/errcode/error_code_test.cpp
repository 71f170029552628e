/*
 * Checks how numeric error codes turn into text and how a code is found again inside an error
 * chain. Rendering goes from the code through a registered constructor to a localized string,
 * which the installed message bundle resolves for the requested language. The bundle, the default
 * language and the code dictionary are process-wide state, so the fixture sets all three again
 * before each of its tests. The chain and option tests use plain TEST because they compare numbers
 * and fields and render no localized text.
 */
#include "framework/errcode/error_code.h"

#include <gtest/gtest.h>

#include "framework/errcode/options.h"
#include "framework/i18n/bundle.h"
#include "framework/i18n/language.h"

namespace ec = velk::framework::errcode;
namespace i18n = velk::framework::i18n;
using velk::Error;
using velk::ErrorCode;

namespace {

// The framework's catalogs only; the application's catalogs are tested with the program codes.
class ErrorCodeTest : public ::testing::Test {
 protected:
  // The order matters for a readable failure: the bundle is built and checked before it is
  // installed. Resetting the language and dictionary here undoes what an earlier test changed,
  // such as the zh-CN default or the replaced code.
  void SetUp() override {
    i18n::BundleSources src;
    src.inner = i18n::BuiltinLocaleFileSystem();
    auto b = i18n::BuildBundle(src);
    ASSERT_TRUE(b.has_value()) << b.error().Text();
    i18n::InstallBundle(*b);
    i18n::SetDefaultLanguage("en");
    ec::InitErrCodeDictionary();
  }
};

// Renders a code in one explicitly named language, independent of the default language and of any
// context.
std::string In(ErrorCode c, const std::string& lang) { return c.Localized().Localize({lang}); }

TEST_F(ErrorCodeTest, FrameworkCodesRender) {
  struct Case {
    int64_t code;
    std::string en, zh_cn, zh_tw;
  } cases[] = {
      {10000, "succeed", "成功", "成功"},
      {10001, "server internal error", "服务内部错误", "服務內部錯誤"},
      {10002, "database operation failed", "数据库操作失败", "數據庫操作失敗"},
      {10003, "no access permission", "无访问权限", "無訪問權限"},
      {10004, "unimplemented method", "未实现的功能", "未實現的功能"},
      // No catalog has these two: every language shows the default text.
      {10005, "file access error", "file access error", "file access error"},
      {10006, "file write error", "file write error", "file write error"},
      {12345, "server internal error: code = 12345", "服务内部错误：错误码 = 12345", "服務內部錯誤：錯誤碼 = 12345"},
      {-7, "server internal error: code = -7", "服务内部错误：错误码 = -7", "服務內部錯誤：錯誤碼 = -7"},
  };
  // Codes with no dictionary entry, such as 12345 and -7, fall back to the internal error text
  // with the number appended. Wrapping a code in an Error must not alter its text.
  for (const auto& c : cases) {
    ErrorCode code(c.code);
    EXPECT_EQ(code.Text(), c.en) << c.code;
    EXPECT_EQ(Error(code).Text(), c.en) << c.code;
    EXPECT_EQ(In(code, "zh-CN"), c.zh_cn) << c.code;
    EXPECT_EQ(In(code, "zh-TW"), c.zh_tw) << c.code;
  }
}

TEST_F(ErrorCodeTest, TextIsEnglishWhateverTheDefaultLanguage) {
  i18n::SetDefaultLanguage("zh-CN");
  EXPECT_EQ(ErrorCode(10001).Text(), "server internal error");
  // A context without a language uses the default, here zh-CN, while Text() above stays English.
  EXPECT_EQ(ErrorCode(10001).Localized().LocalizedTextOfContext(velk::Context()), "服务内部错误");
  // zh-HK has no expected column of its own in the table above; it resolves to the traditional
  // Chinese text.
  auto ctx = i18n::LanguageContext(velk::Context(), "zh-HK");
  EXPECT_EQ(ErrorCode(10001).Localized().LocalizedTextOfContext(ctx), "服務內部錯誤");
}

TEST_F(ErrorCodeTest, SecondRegistrationWinsAndInitResets) {
  ec::RegisterErrCodeDictionary(ErrorCode(42), [] { return i18n::Stringer("first"); });
  ec::RegisterErrCodeDictionary(ErrorCode(42), [] { return i18n::Stringer("second"); });
  EXPECT_EQ(ErrorCode(42).Text(), "second");
  ec::RegisterErrCodeDictionary(ec::ServerInternalError, [] { return i18n::Stringer("replaced"); });
  EXPECT_EQ(ec::ServerInternalError.Text(), "replaced");
  // Initializing again drops the added code 42, which returns to the numbered fallback, and
  // restores the replaced built-in entry.
  ec::InitErrCodeDictionary();
  EXPECT_EQ(ErrorCode(42).Text(), "server internal error: code = 42");
  EXPECT_EQ(ec::ServerInternalError.Text(), "server internal error");
}

TEST_F(ErrorCodeTest, ConstructorIsCalledForEveryRendering) {
  int calls = 0;
  // The counter makes caching visible: a stored result would give "1" twice.
  ec::RegisterErrCodeDictionary(ErrorCode(43), [&calls] { return i18n::Stringer(std::to_string(++calls)); });
  EXPECT_EQ(ErrorCode(43).Text(), "1");
  EXPECT_EQ(ErrorCode(43).Text(), "2");
}

// The search runs depth first in the order of the causes. In the "depth first" row, code 1 lies
// one wrap deeper than code 2 but sits under the first cause, so it wins. Without a code in the
// chain the first default is taken, 300000 from {300000, 300016}, and without defaults the result
// is 10001. An empty error follows the same fallback.
TEST(AsOrDefault, FindsTheFirstCodeInTheChain) {
  const Error db = Error::New("connection refused");
  const Error plain = Error::New("no code here");
  struct Case {
    const char* name;
    Error err;
    std::initializer_list<ErrorCode> defaults;
    int64_t want;
  } cases[] = {
      {"bare code", ErrorCode(300037), {}, 300037},
      {"wrapped", Error::Wrap("load terminal", Error::Wrap("query", ErrorCode(300037))), {300000}, 300037},
      {"code before db error", Error::WithCauses("both", {ErrorCode(300002), db}), {300000}, 300002},
      {"db error before code", Error::WithCauses("both", {db, ErrorCode(300002)}), {300000}, 300002},
      {"two codes: first met wins", Error::Join({Error::Wrap("a", ErrorCode(300043)), ErrorCode(300037)}), {}, 300043},
      {"depth first", Error::WithCauses("x", {Error::Wrap("deep", ErrorCode(1)), ErrorCode(2)}), {}, 1},
      {"no code, no default", plain, {}, 10001},
      {"no code, defaults", plain, {300000, 300016}, 300000},
      {"no error at all", Error(), {300000}, 300000},
      {"no error, no default", Error(), {}, 10001},
  };
  for (const auto& c : cases) EXPECT_EQ(ec::AsOrDefault(c.err, c.defaults).Code(), c.want) << c.name;
  EXPECT_EQ(ec::AsOrDefault(plain, ErrorCode(300000)).Code(), 300000);
}

TEST(ErrorCodeValue, ComparesByNumberThroughTheChain) {
  Error e = Error::Wrap("verify", Error::Wrap("invoke", ErrorCode(300124)));
  EXPECT_TRUE(e.Is(ErrorCode(300124)));
  EXPECT_FALSE(e.Is(ErrorCode(300105)));
  // An error whose text happens to be the digits is no match; the code itself must be in the
  // chain.
  EXPECT_FALSE(Error::New("300124").Is(ErrorCode(300124)));
  EXPECT_EQ(ErrorCode(5), ErrorCode(5));
  EXPECT_NE(ErrorCode(5), ErrorCode(6));
  // A code passed through Fail keeps its number in the Status, so the caller can recover it.
  velk::Status st = velk::Fail(ErrorCode(300016));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(ec::AsOrDefault(st.error()).Code(), 300016);
}

TEST(Options, AppliedInOrderLaterWins) {
  ec::Options o;
  EXPECT_EQ(o.localized_text, "");
  EXPECT_EQ(o.raw_error, "");
  EXPECT_EQ(o.internal_code, 0);
  // Options run left to right and each overwrites its own field: the text goes from "a" to "b" and
  // the code from 7 to 9, while the raw error between them stays.
  o.Apply({ec::WithLocalizedText("a"), ec::WithServerInternalErrorCode(7), ec::WithRawError("raw"),
           ec::WithLocalizedText("b"), ec::WithServerInternalErrorCode(9)});
  EXPECT_EQ(o.localized_text, "b");
  EXPECT_EQ(o.raw_error, "raw");
  EXPECT_EQ(o.internal_code, 9);
}

}  // namespace
