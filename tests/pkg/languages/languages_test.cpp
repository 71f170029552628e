/*
 * Checks the message catalogs and the start-up step that merges them. ParseAll turns a set of
 * locale files into maps by file name and message id, and the first two tests compare those maps
 * by size, ids and text. The InitTest cases run the real initialisation in a temporary directory,
 * then read messages back through error codes and inspect the captured log. Working directory,
 * default logger and language bundle belong to the whole process, so these cases must not run side
 * by side in one process.
 */
#include "pkg/languages/languages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <toml++/toml.h>

#include "framework/i18n/language.h"
#include "framework/i18n/localized_text.h"
#include "framework/logger/logger.h"
#include "pkg/entity/error_code.h"

namespace i18n = velk::framework::i18n;
namespace lg = velk::framework::logger;
namespace fs = std::filesystem;
namespace entity = velk::entity;

namespace {

// A message is either a plain string, which fills only other, or a table with its own description
// and plural forms.
struct Entry {
  bool table = false;
  std::string description, other;
  bool has_one = false;
};
using Catalog = std::map<std::string, Entry>;

// Keyed by file name, then by message id. Malformed TOML throws from the parser, and the exception
// fails the calling test.
std::map<std::string, Catalog> ParseAll(const i18n::LocaleFileSystem& lfs) {
  std::map<std::string, Catalog> out;
  auto files = lfs();
  EXPECT_TRUE(files.has_value());
  for (const auto& f : *files) {
    auto table = toml::parse(f.content);
    Catalog& c = out[f.name];
    for (auto&& [k, v] : table) {
      Entry e;
      // Only strings yield a value here; everything else is read as a table, so these are the two
      // shapes a catalog entry may have.
      if (auto s = v.value<std::string>()) {
        e.other = *s;
      } else {
        const auto& t = *v.as_table();
        e.table = true;
        // A missing key becomes an empty string, so it surfaces in the comparisons instead of
        // stopping the parse.
        e.description = t["description"].value_or(std::string());
        e.other = t["other"].value_or(std::string());
        e.has_one = t.contains("one");
      }
      // The key is a view into the parsed table, which ends with this file's iteration, so it is
      // copied into a string of its own.
      c[std::string(k.str())] = e;
    }
  }
  return out;
}

// Counts the bytes that don't continue a UTF-8 sequence, whose continuation bytes all start with
// the bits 10. "数据" is six bytes and counts as 2.
size_t CodePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(ApplicationCatalogs, ShapeOfTheThreeFiles) {
  auto all = ParseAll(velk::languages::LocaleFs());
  ASSERT_EQ(all.size(), 3u);
  const Catalog& en = all["locale.en.toml"];
  const Catalog& hans = all["locale.zh-Hans.toml"];
  const Catalog& hant = all["locale.zh-Hant.toml"];
  // The sizes are exact, so adding a message means changing them. Together with the containment
  // checks below they say more: English lacks just one Simplified id, and Traditional has one
  // further id of its own.
  EXPECT_EQ(en.size(), 128u);
  EXPECT_EQ(hans.size(), 129u);
  EXPECT_EQ(hant.size(), 130u);
  size_t top_level = 0;
  for (const auto& [id, e] : en) {
    top_level += e.table ? 0 : 1;
    EXPECT_TRUE(hans.contains(id)) << id;
    // In table entries description and text agree, except for the one whose text adds a
    // placeholder for the detail.
    if (id != "RequestParameterIncorrectWithDetail" && e.table) { EXPECT_EQ(e.description, e.other) << id; }
  }
  EXPECT_EQ(top_level, 1u);
  EXPECT_FALSE(en.at("DemoHello").table);
  EXPECT_FALSE(en.contains("ServerInternalDatabaseOperatorFailed"));
  EXPECT_EQ(hans.at("ServerInternalDatabaseOperatorFailed").other, "数据库操作错误");
  EXPECT_EQ(hant.at("InvokeCascadingError").other, "調用級聯服務報錯[{{.Detail}}]");
  EXPECT_EQ(hant.at("InvokeCascadingError").description, "調用級聯服務報錯");
  EXPECT_EQ(en.at("RequestParameterIncorrectWithDetail").description, "request parameter incorrect");
  EXPECT_EQ(en.at("RequestParameterIncorrectWithDetail").other, "request parameter incorrect: {{.Detail}}");
  // The Traditional file is the Simplified one converted character by character.
  for (const auto& [id, e] : hans) {
    ASSERT_TRUE(hant.contains(id)) << id;
    // Lengths are compared in characters. Equal lengths don't prove the wording, but they catch a
    // dropped or added character.
    EXPECT_EQ(CodePoints(hant.at(id).other), CodePoints(e.other)) << id;
  }
  // None of these ids may appear in the application's catalogs. For ServerInternalErrorWithSubCode
  // this is what lets a text from the directory take effect in the override test below.
  for (const char* id : {"FailedParametersCompare", "FileAccessError", "FileWriteError", "ServerInternalErrorWithSubCode",
                         "IsRequired", "BadRequestBecause", "ApiInterfaceGroupAlreadyExist"}) {
    EXPECT_FALSE(hant.contains(id) || hans.contains(id) || en.contains(id)) << id;
  }
}

TEST(FrameworkCatalogs, SameFortyFiveMessagesInEachLanguage) {
  auto all = ParseAll(i18n::BuiltinLocaleFileSystem());
  ASSERT_EQ(all.size(), 3u);
  std::set<std::string> ids;
  for (const auto& [id, e] : all["locale.en.toml"]) ids.insert(id);
  for (const auto& [name, catalog] : all) {
    EXPECT_EQ(catalog.size(), 45u) << name;
    size_t tables = 0;
    std::set<std::string> with_one;
    for (const auto& [id, e] : catalog) {
      // Every catalog has 45 ids and each must be among the 45 English ones, so the three sets are
      // equal.
      EXPECT_TRUE(ids.contains(id)) << name << " " << id;
      tables += e.table ? 1 : 0;
      if (e.has_one) with_one.insert(id);
    }
    EXPECT_EQ(tables, 12u) << name;
    EXPECT_EQ(with_one, (std::set<std::string>{"TooLong", "TooShort"})) << name;
  }
  EXPECT_EQ(all["locale.en.toml"].at("TooLong").other, "too long, can not more than {{.PluralCount}}");
}

// Process initialisation from a working directory of the test's own.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "velk-languages-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // buffer, and dir_ can be taken from it only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Initialisation looks for "languages" relative to the working directory, so moving here
    // decides which directory catalogs it finds.
    fs::current_path(dir_);
    old_log_ = lg::Default();
    sink_ = std::make_shared<lg::MemorySink>();
    // At Debug level the sink also keeps the low-level lines that the tests count.
    lg::SetDefault(lg::Logger(sink_, lg::Level::Debug));
  }
  // The process leaves the temporary directory before it is deleted, so it never stands in a
  // directory that no longer exists.
  void TearDown() override {
    lg::SetDefault(old_log_);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    i18n::SetDefaultLanguage("en");
  }
  void Write(const fs::path& rel, const std::string& content) {
    fs::create_directories((dir_ / rel).parent_path());
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before Init reads it.
    std::ofstream(dir_ / rel) << content;
  }
  // A failed ASSERT in a helper returns only from the helper; the calling test records the failure
  // and goes on.
  void Init() {
    auto st = velk::languages::InitI18nAndCodes();
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }
  fs::path old_cwd_, dir_;
  lg::Logger old_log_;
  std::shared_ptr<lg::MemorySink> sink_;
};

std::string In(const i18n::LocalizedText& t, const std::string& lang) { return t.Localize({lang}); }

TEST_F(InitTest, ApplicationCatalogsOverrideTheFrameworkAndTheDirectory) {
  // A directory catalog may add messages and languages, but cannot change the application's.
  Write("languages/locale.en.toml",
        "Succeed = \"directory success\"\nServerInternalErrorWithSubCode = \"internal failure #{{.code}}\"\n");
  Write("languages/locale.zh-Hans.toml", "ServerInternalError = \"目录里的错误\"\n");
  Write("languages/locale.fr.toml", "Succeed = \"succès\"\nTerminalNotExist = \"terminal inexistant\"\n");
  Write("languages/notes.txt", "hello");
  Init();

  // The extra directory language joins after the three built-in ones.
  EXPECT_EQ(i18n::CurrentBundle()->LanguageNames(), (std::vector<std::string>{"en", "zh-Hans", "zh-Hant", "fr"}));
  // Directory texts fill gaps only: Succeed stays "success" in English, while code 12345 puts its
  // number into the directory's sub-code text. The language tag is matched to a catalog as well:
  // zh-CN uses zh-Hans, zh-TW uses zh-Hant and fr-FR uses fr.
  struct Case {
    velk::ErrorCode code;
    const char* lang;
    const char* want;
  } cases[] = {
      {entity::Succeed, "en", "success"},
      {velk::ErrorCode(10000), "en", "success"},
      {entity::ServerInternalError, "zh-CN", "服务器内部错误"},
      {velk::ErrorCode(12345), "en", "internal failure #12345"},
      {velk::ErrorCode(12345), "zh-CN", "服务内部错误：错误码 = 12345"},
      {entity::Succeed, "fr-FR", "succès"},
      {entity::TerminalNotExist, "fr", "terminal inexistant"},
      // fr has no message for it: the sentence, not the English catalog text.
      {entity::TerminalGroupNotExist, "fr", "terminal group not exist"},
      {entity::ServerInternalDatabaseOperatorFailed, "zh-TW", "數據庫操作錯誤"},
      {entity::ServerInternalDatabaseOperatorFailed, "en", "server internal database operator failed"},
      {entity::BadRequestParameter, "en", "bad request because: request parameter invalid is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(In(c.code.Localized(), c.lang), c.want) << c.code.Code() << " " << c.lang;

  EXPECT_EQ(sink_->Lines().size() > 0, true);
  size_t skipped = 0, outer = 0;
  for (const auto& l : sink_->Lines()) {
    // Both parts must be on the same line, which ties the skip to notes.txt.
    skipped += l.find("[ignored]scan language file is not language]") != std::string::npos &&
               l.find("\"filename\":\"notes.txt\"") != std::string::npos;
    outer += l.find("found language outer fs load ...") != std::string::npos;
  }
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(outer, 1u);
}

TEST_F(InitTest, RepeatedInitialisationRegistersTheCatalogsOnce) {
  Init();
  Init();
  size_t outer = 0;
  // Each Init logs one such line, hence two in all. The count must be 1 both times; a second
  // registration of the same catalogs would raise it.
  for (const auto& l : sink_->Lines()) outer += l.find("found language outer fs load ...\",\"count\":1") != std::string::npos;
  EXPECT_EQ(outer, 2u);
  EXPECT_EQ(entity::Succeed.Text(), "success");
  EXPECT_EQ(entity::AuthorizationFailure.Text(), "authorization failed");
}

}  // namespace
