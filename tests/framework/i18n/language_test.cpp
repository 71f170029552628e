#include "framework/i18n/language.h"

#include <gtest/gtest.h>

namespace i18n = velk::framework::i18n;

namespace {

std::string Texts(const std::vector<i18n::LanguageTag>& tags) {
  std::string out;
  for (const auto& t : tags) out += (out.empty() ? "" : " ") + t.text;
  return out;
}

TEST(AcceptLanguage, ParsesWeightsAndOrdersBestFirst) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"zh-CN,zh;q=0.9,en;q=0.8", "zh-CN zh en"},
      {"en;q=0.5, fr , de;q=0.7", "fr de en"},
      {"en;q=0.8,zh-TW;q=0.8", "en zh-TW"},  // equal weights keep their order
      {"EN-us", "en-US"},
      {"zh_hant_tw", "zh-Hant-TW"},
      {"en;q=0,fr", "fr"},
      {" de ; q = 0.5 ", "de"},
      {"es-419", "es-419"},
      {"*", "mul"},
      {",,", ""},
      {"", ""},
      // One malformed entry or weight spoils the whole value.
      {"zh-CN,not a tag", ""},
      {"en;q=abc", ""},
      {"en;x=1", ""},
      {"e", ""},
      {"en-", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Texts(i18n::ParseAcceptLanguage(c.value)), c.want) << c.value;
}

TEST(AcceptLanguage, MatchesWithScriptAndRegionInference) {
  std::vector<i18n::LanguageTag> supported;
  for (const char* s : {"en", "zh-Hans", "zh-Hant", "fr"}) supported.push_back(*i18n::ParseLanguageTag(s));
  struct Case {
    const char* value;
    const char* want;  // "" = no match
  } cases[] = {
      {"zh-CN,zh;q=0.9,en;q=0.8", "zh-Hans"},
      {"zh", "zh-Hans"},
      {"zh-SG", "zh-Hans"},
      {"zh-TW", "zh-Hant"},
      {"zh-HK", "zh-Hant"},
      {"zh-MO", "zh-Hant"},
      {"zh-Hant", "zh-Hant"},
      {"zh-Hans-HK", "zh-Hans"},
      {"en-US", "en"},
      {"en-GB,zh-CN", "en"},
      {"de,fr-CA", "fr"},  // the first desired language with a match wins
      {"ja,zh-HK", "zh-Hant"},
      {"de", ""},
      {"sr-Latn", ""},
      {"*", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto i = i18n::MatchLanguage(i18n::ParseAcceptLanguage(c.value), supported);
    EXPECT_EQ(i ? supported[*i].text : "", c.want) << c.value;
  }
}

TEST(AcceptLanguage, PrefersTheSameRegion) {
  std::vector<i18n::LanguageTag> supported;
  for (const char* s : {"en", "en-GB"}) supported.push_back(*i18n::ParseLanguageTag(s));
  EXPECT_EQ(*i18n::MatchLanguage(i18n::ParseAcceptLanguage("en-GB"), supported), 1u);
  EXPECT_EQ(*i18n::MatchLanguage(i18n::ParseAcceptLanguage("en-AU"), supported), 0u);
}

// A hostile header costs a bounded parse: only its first entries and bytes are read, and a
// whole value past the byte bound still yields its leading entries rather than nothing.
TEST(AcceptLanguage, ReadsABoundedPart) {
  std::string huge = "fr;q=0.5,zh-CN";
  while (huge.size() < 60 * 1024) huge += ",en;q=0.1";
  auto tags = i18n::ParseAcceptLanguage(huge);
  ASSERT_EQ(tags.size(), i18n::kAcceptLanguageMaxEntries);
  EXPECT_EQ(tags[0].text, "zh-CN");
  EXPECT_EQ(tags[1].text, "fr");
  EXPECT_LE(i18n::BoundedAcceptLanguage(huge).size(), i18n::kAcceptLanguageMaxBytes);
  EXPECT_EQ(i18n::BoundedAcceptLanguage("de,en"), "de,en");
  // One entry longer than the bound is not read at all.
  EXPECT_TRUE(i18n::ParseAcceptLanguage(std::string(4096, 'a')).empty());
  std::string wide = "ja," + std::string(2000, ' ') + "ko";
  EXPECT_EQ(Texts(i18n::ParseAcceptLanguage(wide)), "ja");
}

TEST(LanguageContext, StoresTheValueUnderLangCutToThePartRead) {
  velk::Context root;
  EXPECT_EQ(i18n::ParseLanguage(root), "");
  auto ctx = i18n::LanguageContext(root, "zh-CN,zh;q=0.9");
  EXPECT_EQ(i18n::ParseLanguage(ctx), "zh-CN,zh;q=0.9");
  EXPECT_EQ(ctx.ValueOr("lang"), "zh-CN,zh;q=0.9");
  EXPECT_EQ(i18n::ParseLanguage(i18n::LanguageContext(root, "")), "");

  std::string huge = "de";
  while (huge.size() < 60 * 1024) huge += ",en;q=0.5";
  EXPECT_EQ(i18n::ParseLanguage(i18n::LanguageContext(root, huge)), i18n::BoundedAcceptLanguage(huge));
  // Of one entry past the bound nothing is read; what is kept names no language but is not empty.
  auto none = i18n::ParseLanguage(i18n::LanguageContext(root, "de" + std::string(2000, ' ')));
  EXPECT_EQ(none, "*;q=0");
  EXPECT_TRUE(i18n::ParseAcceptLanguage(none).empty());
}

}  // namespace
