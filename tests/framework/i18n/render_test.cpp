/*
 * Checks how localized messages turn into text: template filling, fallback, plural choice, joined
 * texts, the default language and the language kept in a context. The fixture builds a bundle from
 * the built-in catalogs plus three small test catalogs and installs it for the whole process, so
 * the texts under test find it without being handed it. The default language is process-wide too,
 * which is why the fixture sets it before and after each test. Most tests are tables that compare
 * one rendered string per row. The last ones call the template, sentence and Base64 helpers
 * directly and need no bundle.
 */
#include <gtest/gtest.h>

#include "framework/i18n/bundle.h"
#include "framework/i18n/format.h"
#include "framework/i18n/language.h"
#include "framework/i18n/localized_text.h"
#include "framework/i18n/text_util.h"

namespace i18n = velk::framework::i18n;
using i18n::LocalizedText;
using i18n::NewLocalizedText;
using i18n::WithDefaultText;
using i18n::WithPluralCount;
using i18n::WithTemplateData;

namespace {

// Several entries are wrong or incomplete on purpose: Broken never closes its action, Unsupported
// uses an action other than a plain key, and OnlyOne lacks the "other" form. Correcting them would
// empty the fallback cases below.
const char* kEnglish = R"(
Plain = "plain text"
Hello = "hello {{.Name}}"
Spaced = "a{{ .X }}b {{- .X -}} c"
Broken = "oops {{.Name"
Unsupported = "{{if .Name}}yes{{end}}"
OnlyEnglish = "only english"
[Items]
description = "a count of items"
one = "{{.PluralCount}} item"
other = "{{.PluralCount}} items"
[OnlyOne]
one = "just one"
)";
// Plain is left out so that a Chinese rendering of it must fall back. Items has only "other", the
// single plural category of Chinese, so even a count of 1 uses it.
const char* kChinese = R"(
Hello = "你好 {{.Name}}"
[Items]
other = "{{.PluralCount}} 个"
)";
// The four forms match the Russian plural categories; "few" and "other" share one wording, so the
// rows for 3 and 1.5 expect the same noun.
const char* kRussian = R"(
[Items]
one = "{{.PluralCount}} файл"
few = "{{.PluralCount}} файла"
many = "{{.PluralCount}} файлов"
other = "{{.PluralCount}} файла"
)";

// The framework's catalogs plus a few test messages.
class RenderTest : public ::testing::Test {
 protected:
  // Runs before each test and builds a fresh bundle, so no test depends on what an earlier one
  // installed.
  void SetUp() override {
    i18n::BundleSources src;
    src.inner = i18n::BuiltinLocaleFileSystem();
    // An outer source is a callable that yields files or an error. The language of each catalog
    // stands in its file name, as in locale.zh-Hans.toml, which then serves a request for zh-CN.
    src.outer.push_back([]() -> velk::Result<std::vector<i18n::LocaleFile>> {
      return std::vector<i18n::LocaleFile>{
          {"locale.en.toml", kEnglish}, {"locale.zh-Hans.toml", kChinese}, {"locale.ru.toml", kRussian}};
    });
    // A fatal failure here makes GoogleTest skip the test body, so a catalog that does not build
    // is reported once with its error text and not as many wrong strings.
    auto b = i18n::BuildBundle(src);
    ASSERT_TRUE(b.has_value()) << b.error().Text();
    i18n::InstallBundle(*b);
    i18n::SetDefaultLanguage("en");
  }
  // Some tests switch the default to zh-TW; without this reset, later tests in the same process
  // that render without a language would see it.
  void TearDown() override { i18n::SetDefaultLanguage("en"); }
};

// Substituted data is output and never scanned again, so a name of "{{.Name}}" comes out as typed.
// A template that can't be executed counts as no message: Broken gives its default text, and
// Unsupported, having none, gives the sentence made from its id. For Spaced with X = 1, the plain
// action keeps its surroundings ("a1b ") while the trim markers remove the space on either side of
// the second one, giving "a1b1c".
TEST_F(RenderTest, TemplatesAreFilledLiterallyInOnePass) {
  struct Case {
    const char* name;
    LocalizedText text;
    const char* lang;
    const char* want;
  } cases[] = {
      {"english", NewLocalizedText("Hello", WithTemplateData{"Name", "Bob"}), "en", "hello Bob"},
      {"chinese", NewLocalizedText("Hello", WithTemplateData{"Name", "Bob"}), "zh-CN", "你好 Bob"},
      {"number", NewLocalizedText("Hello", WithTemplateData{"Name", 42}), "en", "hello 42"},
      {"data is not re-read", NewLocalizedText("Hello", WithTemplateData{"Name", "{{.Name}}"}), "en", "hello {{.Name}}"},
      {"text value is rendered in the same language", NewLocalizedText("Hello", WithTemplateData{"Name", NewLocalizedText("Plain")}),
       "en", "hello plain text"},
      {"text value falls back alone", NewLocalizedText("Hello", WithTemplateData{"Name", NewLocalizedText("Plain")}), "zh-CN",
       "你好 plain"},
      {"missing key", NewLocalizedText("Hello", WithTemplateData{"Other", "x"}), "en", "hello <no value>"},
      {"no data", NewLocalizedText("Hello"), "en", "hello <no value>"},
      {"spaces and trim markers", NewLocalizedText("Spaced", WithTemplateData{"X", "1"}), "en", "a1b1c"},
      {"malformed template", NewLocalizedText("Broken", WithDefaultText{"fallback"}), "en", "fallback"},
      {"unsupported action", NewLocalizedText("Unsupported", WithTemplateData{"Name", "x"}), "en", "unsupported"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text.Localize({c.lang}), c.want) << c.name;
}

// The order is the message in the chosen language, then the default text, then the id as a
// sentence. English stands in only when the requested language matches no catalog: "fr" gives
// "plain text", but a Chinese request for an id that Chinese lacks goes on to the default text or
// the sentence.
TEST_F(RenderTest, MissingMessagesFallBackToDefaultTextThenSentence) {
  struct Case {
    const char* name;
    LocalizedText text;
    const char* lang;
    const char* want;
  } cases[] = {
      {"english message not used for chinese", NewLocalizedText("OnlyEnglish"), "zh-CN", "only english"},
      {"default text wins over the sentence", NewLocalizedText("OnlyEnglish", WithDefaultText{"dflt"}), "zh-TW", "dflt"},
      {"sentence from the id", NewLocalizedText("ServerInternalDatabaseOperatorFailed"), "en",
       "server internal database operator failed"},
      {"lower-case id stays as is", NewLocalizedText("lowercaseId"), "en", "lowercaseId"},
      {"empty id", NewLocalizedText(""), "en", ""},
      {"empty text", LocalizedText(), "en", ""},
      {"unknown language gives english", NewLocalizedText("Plain"), "fr", "plain text"},
      {"unparseable language gives english", NewLocalizedText("Plain"), "%%%", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text.Localize({c.lang}), c.want) << c.name;
}

// The count selects the form by the rules of the language and also fills PluralCount. In Russian
// 21 takes "one" because it ends in 1, 12 takes "many" although it ends in 2, and a fraction takes
// "other". A text count keeps its written digits, so "1.0" is not the English singular and prints
// as "1.0 items".
TEST_F(RenderTest, PluralForms) {
  struct Case {
    const char* id;
    i18n::TemplateValue count;
    const char* lang;
    const char* want;
  } cases[] = {
      {"Items", 1, "en", "1 item"},
      {"Items", 2, "en", "2 items"},
      {"Items", 0, "en", "0 items"},
      {"Items", "1", "en", "1 item"},
      {"Items", "1.0", "en", "1.0 items"},
      {"Items", 1, "zh-CN", "1 个"},
      {"Items", 1, "ru", "1 файл"},
      {"Items", 21, "ru", "21 файл"},
      {"Items", 3, "ru", "3 файла"},
      {"Items", 5, "ru", "5 файлов"},
      {"Items", 12, "ru", "12 файлов"},
      {"Items", "1.5", "ru", "1.5 файла"},
      {"Items", "abc", "en", "items"},   // not a number: the sentence from the id
      {"OnlyOne", 2, "en", "only one"},  // no "other" form
      {"TooLong", 1, "en", "too long"},
      {"TooLong", 5, "en", "too long, can not more than 5"},
      {"TooLong", 1, "zh-CN", "太长，不能超过 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewLocalizedText(c.id, WithPluralCount{c.count}).Localize({c.lang}), c.want)
        << c.id << " " << c.count.String() << " " << c.lang;
  }
  // Without a count the "one" form is not used either: the result is the sentence from the id, not
  // "just one".
  EXPECT_EQ(NewLocalizedText("OnlyOne").Localize({"en"}), "only one");
}

// Parts are joined with nothing between them, so " & " followed by " is required" leaves two
// spaces.
TEST_F(RenderTest, CombinedTextsAndTheBadRequestFrame) {
  auto combined = i18n::CombinedLocalizedText({NewLocalizedText("Plain"), i18n::Stringer(" & "), i18n::IsRequired()});
  EXPECT_EQ(combined.Localize({"en"}), "plain text &  is required");
  // String() takes no language and reads no catalog message: Plain becomes "plain", its id as a
  // sentence, where English gives "plain text".
  EXPECT_EQ(combined.String(), "plain &  is required");

  // The id has no message in the languages tried, so its default text carries the parameter's name
  // unchanged into each of them while the words around it are translated.
  auto reason = i18n::CombinedLocalizedText(
      {NewLocalizedText("BadRequestParameter", WithDefaultText{"terminal id"}), i18n::IsRequired()});
  auto bad = i18n::BadRequestBecause(reason);
  EXPECT_EQ(bad.String(), "bad request because: terminal id is required");
  EXPECT_EQ(bad.Localize({"en"}), "bad request because: terminal id is required");
  EXPECT_EQ(bad.Localize({"zh-CN"}), "请求参数错误，因为: terminal id必须提供");
  EXPECT_EQ(bad.Localize({"zh-TW"}), "請求參數錯誤，因爲: terminal id必須提供");
  EXPECT_EQ(i18n::BadRequestBecause("plain reason").Localize({"en"}), "bad request because: plain reason");
}

// An empty list, an empty string and a context without a language all count as no language given,
// and only then is the default used.
TEST_F(RenderTest, DefaultLanguageAppliesOnlyWithoutALanguage) {
  auto text = i18n::ServerInternalError();
  EXPECT_EQ(text.Localize({}), "server internal error");
  i18n::SetDefaultLanguage("zh-TW");
  EXPECT_EQ(text.Localize({}), "服務內部錯誤");
  EXPECT_EQ(text.Localize({""}), "服務內部錯誤");
  EXPECT_EQ(text.LocalizedTextOfContext(velk::Context()), "服務內部錯誤");
  EXPECT_EQ(text.Localize({"en"}), "server internal error");
  // A language that is given but matches nothing gives English, not the default.
  EXPECT_EQ(text.Localize({"fr"}), "server internal error");
  EXPECT_EQ(text.Localize({"!!"}), "server internal error");
  // Every string of the list counts.
  EXPECT_EQ(text.Localize({"fr", "zh-CN"}), "服务内部错误");
}

// A request's language is read once, when its context is made, and cut there: every text still
// comes out as the whole header value would have chosen it.
TEST_F(RenderTest, AContextsLanguageChoosesAsItsWholeValue) {
  auto text = i18n::ServerInternalError();
  // Makes the three outcomes distinguishable: traditional Chinese means the default was used,
  // simplified means zh-CN was matched, and English means a language was given but none matched.
  i18n::SetDefaultLanguage("zh-TW");
  std::string list = "zh-CN";
  while (list.size() < 60 * 1024) list += ",en;q=0.5";
  struct Case {
    const char* name;
    std::string value;
    const char* want;
  } cases[] = {
      {"absent", "", "服務內部錯誤"},
      {"short", "zh-CN,en;q=0.5", "服务内部错误"},
      {"60 KB list", list, "服务内部错误"},
      {"list past the bound, best entry beyond it", "fr," + std::string(2000, ' ') + ",zh-CN", "server internal error"},
      // Nothing of these is read, yet a language was given: not the default language.
      {"one entry longer than the bound", "zh-CN" + std::string(2000, ' '), "server internal error"},
      {"first entry empty, then past the bound", "," + std::string(2000, 'a'), "server internal error"},
  };
  for (const auto& c : cases) {
    auto ctx = i18n::LanguageContext(velk::Context(), c.value);
    // The context must hold the shortened value, not the whole header; the next two checks show
    // that the shortening does not change which text is chosen.
    EXPECT_LE(ctx.ValueOr("lang").size(), i18n::kAcceptLanguageMaxBytes) << c.name;
    EXPECT_EQ(text.LocalizedTextOfContext(ctx), c.want) << c.name;
    EXPECT_EQ(text.Localize({c.value}), c.want) << c.name;
  }
}

// The string column shows what String() gives without a language: the sub code case loses its
// number there because only the id is used. The two file errors read the same in Chinese as in
// English, which is the sentence fallback at work.
TEST_F(RenderTest, FrameworkMessages) {
  struct Case {
    LocalizedText text;
    const char* en;
    const char* zh;
    const char* string;
  } cases[] = {
      {i18n::Succeed(), "succeed", "成功", "succeed"},
      {i18n::ServerInternalErrorWithSubCode(7), "server internal error: code = 7", "服务内部错误：错误码 = 7",
       "server internal error with sub code"},
      {i18n::DatabaseOperationError(), "database operation failed", "数据库操作失败", "database operation failed"},
      {i18n::NoAccessPermissionError(), "no access permission", "无访问权限", "no access permission"},
      {i18n::UnimplementedMethodError(), "unimplemented method", "未实现的功能", "unimplemented method"},
      {i18n::IsRequired(), " is required", "必须提供", " is required"},
      {i18n::FileAccessError(), "file access error", "file access error", "file access error"},
      {i18n::FileWriteError(), "file write error", "file write error", "file write error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text.Localize({"en"}), c.en) << c.text.Id();
    EXPECT_EQ(c.text.Localize({"zh"}), c.zh) << c.text.Id();
    EXPECT_EQ(c.text.String(), c.string) << c.text.Id();
  }
  auto sub = i18n::ServerInternalErrorWithSubCode(9);
  // Data() returns a pointer, so it is checked before it is followed; the code must still be an
  // integer there and not text already formatted.
  ASSERT_NE(sub.Data(), nullptr);
  EXPECT_EQ(*sub.Data()->at("code").AsInt(), 9);
}

// nullopt means the template could not be executed, which differs from a missing key: that
// succeeds and prints "<no value>". Only a single key is accepted, so an empty action, a bare dot,
// a nested path and a function call are all refused.
TEST(Template, ExecuteTable) {
  // The value of b looks like an action on a, so a second pass over the output would show up as
  // "AA" instead of "A{{.a}}".
  i18n::detail::RenderedData data = {{"a", "A"}, {"b", "{{.a}}"}};
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"no actions", "no actions"},
      {"{{.a}}{{.b}}", "A{{.a}}"},
      {"x {{ .a }} y", "x A y"},
      {"{{.missing}}", "<no value>"},
      {"x  {{- .a -}}  y", "xAy"},
      {"{{.a", std::nullopt},
      {"{{}}", std::nullopt},
      {"{{.}}", std::nullopt},
      {"{{.a.b}}", std::nullopt},
      {"{{printf \"%d\" 1}}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::detail::ExecuteTemplate(c.text, &data), c.want) << c.text;
  // Null data behaves like data without the key.
  EXPECT_EQ(i18n::detail::ExecuteTemplate("{{.a}}", nullptr), "<no value>");
}

// Every capital starts a new word, so abbreviations fall apart into letters, while digits stay
// with the word before them ("Row2Entity" becomes "row2 entity"). A capital at the very start gets
// no space in front.
TEST(TextUtil, CamelCase2Sentence) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"ServerInternalDatabaseOperatorFailed", "server internal database operator failed"},
      {"BadRequestPIDVIDIsRequired", "bad request p i d v i d is required"},
      {"DatabaseRow2EntityFailed", "database row2 entity failed"},
      {"IPIncorrect", "i p incorrect"},
      {"already lower", "already lower"},
      {"a_B", "a_ b"},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::CamelCase2Sentence(c.in), c.want) << c.in;
}

// Covers each padding length and the standard alphabet: bytes ff fe split into the six-bit values
// 63, 63 and 56, which are "/", "/" and "4", plus one "=".
TEST(TextUtil, Base64Encode) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},       {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"/api/v2/x?", "L2FwaS92Mi94Pw=="}, {"\xff\xfe", "//4="},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::Base64Encode(c.in), c.want) << c.in;
}

}  // namespace
