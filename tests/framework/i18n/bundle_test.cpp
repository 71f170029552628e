/*
 * Checks how message catalogs from three sources, tried in turn, end up in one bundle: the
 * built-in set, a directory tree and a list of outer file systems. Cases either hand the sources
 * to BuildBundle directly or write files under a temporary working directory and let InitBundle
 * find them. Outcomes are read back as language names, rendered texts and log lines caught in
 * memory. The working directory belongs to the whole process, so cases must run one at a time
 * within it.
 */
#include "framework/i18n/bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/i18n/localized_text.h"
#include "framework/logger/logger.h"

namespace i18n = velk::framework::i18n;
namespace lg = velk::framework::logger;
namespace fs = std::filesystem;
using velk::Result;

namespace {

using Files = std::vector<i18n::LocaleFile>;

// The lambda holds its own copy of the files, so the result outlives the argument and gives the
// same list, in the same order, on each call.
i18n::LocaleFileSystem FsOf(Files files) {
  return [files]() -> Result<Files> { return files; };
}

// A temporary working directory and a memory log for each case.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "velk-i18n-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real directory name only after this
    // call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    // Saved before the memory logger takes its place, so that TearDown can put it back.
    old_log_ = lg::Default();
    sink_ = std::make_shared<lg::MemorySink>();
    lg::SetDefault(lg::Logger(sink_, lg::Level::Debug));
  }
  void TearDown() override {
    lg::SetDefault(old_log_);
    // Leave the temporary directory before deleting it, so the process is not left in a directory
    // that no longer exists.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    i18n::SetDefaultLanguage("en");
  }

  void Write(const fs::path& rel, const std::string& content) {
    fs::create_directories((dir_ / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // any load starts.
    std::ofstream(dir_ / rel) << content;
  }
  // Log lines holding every fragment.
  size_t Logged(std::initializer_list<std::string> fragments) const {
    // Counts lines, not matches: a line counts once, and only if it holds all fragments, in
    // whatever order they appear.
    size_t n = 0;
    for (const auto& line : sink_->Lines()) {
      bool all = true;
      for (const auto& f : fragments) all = all && line.find(f) != std::string::npos;
      n += all ? 1 : 0;
    }
    return n;
  }
  std::shared_ptr<const i18n::Bundle> Build(i18n::BundleSources src) {
    auto b = i18n::BuildBundle(src);
    // The streamed text is evaluated only when the expectation fails, so error() is not touched on
    // success. On failure the caller gets null, hence the ASSERT_TRUE before each use.
    EXPECT_TRUE(b.has_value()) << b.error().Text();
    return b ? *b : nullptr;
  }

  fs::path old_cwd_, dir_;
  lg::Logger old_log_;
  std::shared_ptr<lg::MemorySink> sink_;
};

std::string Render(const std::shared_ptr<const i18n::Bundle>& b, const std::string& id, const std::string& lang) {
  // Localize takes no bundle, so the one under test has to be installed first. It stays installed
  // after the call. The code argument is 1, so "{{.code}}" renders as "1".
  i18n::InstallBundle(b);
  return i18n::NewLocalizedText(id, i18n::WithTemplateData{"code", 1}).Localize({lang});
}

TEST_F(BundleTest, BuiltInCatalogsLoadInNameOrder) {
  auto b = Build({i18n::BuiltinLocaleFileSystem(), {}, {}});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->LanguageNames(), (std::vector<std::string>{"en", "zh-Hans", "zh-Hant"}));
  // Pins the size of each built-in catalog: adding or removing a message means changing this
  // number, and doing so in every language.
  for (const auto& l : b->Languages()) EXPECT_EQ(l.messages.size(), 45u) << l.tag.text;
  EXPECT_EQ(Logged({"load locale file succeed", "\"filename\":\"locale.en.toml\""}), 1u);
  EXPECT_EQ(Logged({"now application has this languages", "\"languages\":[\"en\",\"zh-Hans\",\"zh-Hant\"]"}), 1u);
}

TEST_F(BundleTest, BrokenBuiltInCatalogStopsTheBuild) {
  // One valid file does not save the build: the second has a key without a value, and the error
  // names that file and the line.
  auto broken = i18n::BuildBundle({FsOf({{"locale.en.toml", "A = \"ok\""}, {"locale.zh-Hans.toml", "A = "}}), {}, {}});
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().Text().starts_with("load locale file \"locale.zh-Hans.toml\" failed: toml: line 1"))
      << broken.error().Text();

  auto unlisted = i18n::BuildBundle(
      {[]() -> Result<Files> { return velk::Fail("embedded files are missing"); }, {}, {}});
  ASSERT_FALSE(unlisted.has_value());
  EXPECT_EQ(unlisted.error().Text(), "load inner locale file failed: embedded files are missing");

  auto bad_tag = i18n::BuildBundle({FsOf({{"locale.e1.toml", "A = \"x\""}}), {}, {}});
  ASSERT_FALSE(bad_tag.has_value());
  EXPECT_EQ(bad_tag.error().Text(), "load locale file \"locale.e1.toml\" failed: invalid language tag \"e1\"");
}

TEST_F(BundleTest, DirectoryCatalogsAddLanguagesAndSkipOtherFiles) {
  Write("languages/locale.fr.toml", "ServerInternalErrorWithSubCode = \"erreur interne : code = {{.code}}\"\n");
  // The table form with "other" defines the same message as the plain string form used for French.
  Write("languages/nested/deeper/locale.de.toml", "[ServerInternalErrorWithSubCode]\nother = \"interner Fehler {{.code}}\"\n");
  Write("languages/README.md", "not a catalog");
  Write("languages/locale.ja.toml", "this is = = not toml");
  Write("languages/locale.es.yaml", "ServerInternalErrorWithSubCode: x");

  ASSERT_TRUE(i18n::InitBundle().has_value());
  auto b = i18n::CurrentBundle();
  // The broken ja file adds no language. The expected order, fr before de, follows the paths:
  // "locale.fr.toml" sorts before "nested/".
  EXPECT_EQ(b->LanguageNames(), (std::vector<std::string>{"en", "zh-Hans", "zh-Hant", "fr", "de"}));
  // A regional tag falls back to its base language, fr-CA to fr, while ja, which did not load,
  // falls back to English.
  EXPECT_EQ(i18n::ServerInternalErrorWithSubCode(5).Localize({"fr-CA"}), "erreur interne : code = 5");
  EXPECT_EQ(i18n::ServerInternalErrorWithSubCode(5).Localize({"de"}), "interner Fehler 5");
  EXPECT_EQ(i18n::ServerInternalErrorWithSubCode(5).Localize({"ja"}), "server internal error: code = 5");

  // Taken from the working directory rather than dir_, since the system reports it with symbolic
  // links resolved.
  const std::string langs = (fs::current_path() / "languages").string();
  EXPECT_EQ(Logged({"found language file directory exists, scan files ...", "\"directory\":\"" + langs + "\""}), 1u);
  EXPECT_EQ(Logged({"found language file, try load ...", "\"filename\":\"" + langs + "/locale.fr.toml\""}), 1u);
  EXPECT_EQ(Logged({"load language file succeed", "nested/deeper/locale.de.toml"}), 1u);
  EXPECT_EQ(Logged({"\"level\":\"ERROR\"", "load language file failed", "locale.ja.toml", "\"error\":\"toml: line 1"}), 1u);
  EXPECT_EQ(Logged({"[ignored]scan language file is not language]", "\"filename\":\"README.md\""}), 1u);
  EXPECT_EQ(Logged({"[ignored]scan language file is not language]", "\"filename\":\"locale.es.yaml\""}), 1u);
}

TEST_F(BundleTest, MissingDirectoryIsSkippedSilently) {
  ASSERT_TRUE(i18n::InitBundle().has_value());
  EXPECT_EQ(Logged({"found language file directory exists"}), 0u);
  EXPECT_EQ(i18n::CurrentBundle()->LanguageNames(), (std::vector<std::string>{"en", "zh-Hans", "zh-Hant"}));
}

TEST_F(BundleTest, LaterSourcesOverrideEarlierOnesMessageByMessage) {
  Write("languages/locale.en.toml", "Shared = \"directory\"\nDirOnly = \"directory only\"\nSucceed = \"from directory\"\n");
  auto outer = FsOf({{"locale.en.toml", "Shared = \"outer\"\n"}});
  auto b = Build({i18n::BuiltinLocaleFileSystem(), dir_ / "languages", {outer}});
  ASSERT_TRUE(b);
  EXPECT_EQ(Render(b, "Shared", "en"), "outer");
  EXPECT_EQ(Render(b, "DirOnly", "en"), "directory only");
  EXPECT_EQ(Render(b, "Succeed", "en"), "from directory");
  // Set by neither later source, so the built-in text survives: overriding en replaces single
  // messages, not the whole catalog.
  EXPECT_EQ(Render(b, "ServerInternalErrorWithSubCode", "en"), "server internal error: code = 1");
}

TEST_F(BundleTest, OuterFailuresAreLoggedAndLoadingGoesOn) {
  auto unlisted = []() -> Result<Files> { return velk::Fail("cannot list"); };
  auto partly = FsOf({{"locale.en.toml", "A = \"a\""}, {"locale.fr.toml", "B = "}, {"locale.zh-Hans.toml", "C = \"c\""}});
  auto later = FsOf({{"locale.en.toml", "D = \"d\""}});
  auto b = Build({i18n::BuiltinLocaleFileSystem(), {}, {unlisted, partly, later}});
  ASSERT_TRUE(b);
  // One line for each of the three file systems, the unlistable one included, and each line
  // carries the total of 3.
  EXPECT_EQ(Logged({"found language outer fs load ...", "\"count\":3"}), 3u);
  EXPECT_EQ(Logged({"\"level\":\"ERROR\"", "load outer fs failed", "\"error\":\"cannot list\""}), 1u);
  // The file name's quotes sit inside a JSON string in the log, so the fragment must hold a
  // backslash before each.
  EXPECT_EQ(Logged({"\"level\":\"ERROR\"", "load outer entries failed", "load locale file \\\"locale.fr.toml\\\" failed"}), 1u);
  EXPECT_EQ(Render(b, "A", "en"), "a");  // loaded before the broken file
  EXPECT_EQ(Render(b, "C", "zh-CN"), "c");  // after it in name order: skipped
  EXPECT_EQ(Render(b, "D", "en"), "d");  // the next file system still loads
  EXPECT_EQ(b->LanguageNames(), (std::vector<std::string>{"en", "zh-Hans", "zh-Hant"}));
}

TEST_F(BundleTest, CatalogShapes) {
  i18n::Bundle b;
  // Directories before the file name are ignored, and nested tables join into a dotted id, here
  // "group.Inner".
  EXPECT_TRUE(b.AddCatalog("x/locale.en.toml", "[group]\n[group.Inner]\nother = \"nested\"\n").has_value());
  EXPECT_TRUE(b.AddCatalog("locale.en.toml", "").has_value());
  // Message values must be strings; a number is refused both as a plain value and under "other".
  EXPECT_FALSE(b.AddCatalog("locale.en.toml", "A = 1").has_value());
  EXPECT_FALSE(b.AddCatalog("locale.en.toml", "[A]\nother = 2").has_value());
  EXPECT_FALSE(b.AddCatalog("locale.en.json", "{}").has_value());
  EXPECT_FALSE(b.AddCatalog("en.toml", "A = \"x\"").has_value());
  EXPECT_EQ(b.Languages().at(0).messages.count("group.Inner"), 1u);
  // A failing file adds nothing, not even its valid messages.
  EXPECT_FALSE(b.AddCatalog("locale.en.toml", "Good = \"g\"\nBad = 3\n").has_value());
  EXPECT_EQ(b.Languages().at(0).messages.count("Good"), 0u);
}

}  // namespace
