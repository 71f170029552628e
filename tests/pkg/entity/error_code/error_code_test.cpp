/*
 * Checks the texts of the program's error codes: the English ones, the Chinese ones, and how the
 * language is picked from a given name, a request header or the default. A fixture registers the
 * languages and codes before each test and afterwards restores the working directory and the
 * default language, since both belong to the whole process. The tests then compare rendered texts
 * with a table of registered codes and with short lists of code, language and expected text. Codes
 * without a text of their own must fall back to a generic one that carries the number.
 */
#include "pkg/entity/error_code.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "framework/i18n/language.h"
#include "pkg/languages/languages.h"

namespace i18n = velk::framework::i18n;
namespace entity = velk::entity;
using velk::ErrorCode;

namespace {

// Each case starts from a working directory without a "languages" folder.
class ProgramCodesTest : public ::testing::Test {
 protected:
  // The old directory is saved first, and InitI18nAndCodes runs only after the switch, so it has
  // to succeed without finding a "languages" folder in the current directory. A failed ASSERT ends
  // the setup early, and GoogleTest then skips the test body.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    // mkdtemp wants a template that ends in six X characters and overwrites them in place. That is
    // why tmpl is a writable string, and why it holds the real path after the call.
    std::string tmpl = (std::filesystem::temp_directory_path() / "velk-codes-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
    auto st = velk::languages::InitI18nAndCodes();
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }
  // GoogleTest calls this even when an assertion in the test has failed. The working directory is
  // put back before the removal, so the process is not left standing in a deleted folder.
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    // One test below switches the default to zh-CN. Without this reset, a later test in the same
    // process could get Chinese where it expects English.
    i18n::SetDefaultLanguage("en");
  }
  std::filesystem::path old_, dir_;
};

// Asks for the text in exactly one language, so no second choice in the list can stand in for a
// translation that is not there.
std::string In(ErrorCode c, const std::string& lang) { return c.Localized().Localize({lang}); }

// Every registered code with its English text.
const std::pair<int64_t, const char*> kEnglish[] = {
    {0, "success"},
    {300000, "server internal error"},
    {300001, "server internal database operator failed"},
    {300002, "request parameter incorrect"},
    {300003, "bad request: instruction id is required"},
    {300004, "bad result of map-reduce task"},
    {300016, "bad request because: request parameter invalid is required"},
    {300017, "bad request terminal id is required"},
    {300018, "bad request peripheral id is required"},
    {300019, "bad request group id is required"},
    {300020, "bad request group name is required"},
    {300021, "bad request PIDVID is required"},
    {300022, "bad request brand is required"},
    {300023, "bad request user acount is required"},
    {300024, "entity peripheral already exist"},
    {300025, "entity peripheral group already exist"},
    {300026, "entity peripheral group relation already exist"},
    {300028, "entity terminal hardware meta not exist"},
    {300029, "entity peripheral not exist"},
    {300030, "entity peripheral group not exist"},
    {300031, "entity peripheral group relation not exist"},
    {300032, "entity user instruction not exist"},
    {300036, "bad request because: Failed Compare Two Parameters"},
    {300037, "terminal not exist"},
    {300038, "terminal already exist"},
    {300039, "request terminal devsn incorrect"},
    {300040, "request terminal sn incorrect"},
    {300041, "request terminal hostname incorrect"},
    {300042, "terminal group already exist"},
    {300043, "terminal group not exist"},
    {300044, "terminal group name incorrect"},
    {300045, "terminal group id incorrect"},
    {300046, "created by user id incorrect"},
    {300047, "created by user name incorrect"},
    {300048, "request paging incorrect"},
    {300049, "request timeFilter incorrect"},
    {300050, "request ip incorrect"},
    {300051, "instruction not exist"},
    {300052, "instruction already exist"},
    {300053, "request instructionID incorrect"},
    {300055, "request instructionStatus incorrect"},
    {300056, "request instructionResult incorrect"},
    {300057, "request instructionContent incorrect"},
    {300058, "request instructionType incorrect"},
    {300059, "DatabaseRow2Entity failed"},
    {300060, "relationship not exist"},
    {300061, "relationship already exist"},
    {300062, "organization not exist"},
    {300063, "organization already exist"},
    {300064, "token not exist"},
    {300084, "apiInterface not exist"},
    {300085, "apiInterface already exist"},
    {300088, "apiInterface group not exist"},
    {300089, "api interface group already exist"},
    {300090, "application param incorrect"},
    {300091, "application can not remove"},
    {300092, "depend service error"},
    {300093, "authorization space name is required"},
    {300094, "authorization space code is required"},
    {300095, "authorization space name is required"},
    {300096, "authorization space is not found"},
    {300097, "authorization space is exist"},
    {300098, "data source not support"},
    {300099, "application name is required"},
    {300100, "login callback addr is required"},
    {300101, "application id is required"},
    {300102, "application app key is required"},
    {300103, "entity Id is required"},
    {300104, "application app key is required"},
    {300105, "application authentication failed"},
    {300106, "application auth access already exist"},
    {300107, "role id is required"},
    {300108, "role name is required"},
    {300109, "role code is required"},
    {300110, "role is not found"},
    {300111, "role already exist"},
    {300112, "role application id relation is not found"},
    {300113, "role application id relation is already exist"},
    {300114, "resource id is required"},
    {300115, "resource code is required"},
    {300116, "resource name is required"},
    {300117, "resource permission is not found"},
    {300118, "resource permission already exist"},
    {300119, "resource code is duplicated"},
    {300120, "apiInterface is in use,can not remove"},
    {300121, "apiInterfaceGroup is in use,can not remove"},
    {300122, "network storage already exist"},
    {300123, "network storage not exist"},
    {300125, "terminal user not exist"},
    {300126, "principal not exist"},
    {300127, "principal already exist"},
    {300128, "authorization failed"},
    {300129, "password is too short"},
    {300130, "password not contains upper character"},
    {300131, "password not contains lower character"},
    {300132, "password not contains special character"},
    {300133, "password not contains number"},
    {300134, "password not enough character classes"},
    {300135, "password duplicate from before"},
    {300136, "password is similar principal name"},
    {300137, "kerberos server internal error"},
    {300138, "password is expired"},
    {300139, "modify password forbidden"},
    {300140, "modify password too frequency"},
    {300141, "password is not comply default policy"},
    {300142, "password can not empty"},
    {300143, "principal can not empty"},
    {300144, "principal name is incorrect"},
    {300145, "password policy is not exist"},
    {300146, "password is in dictionary"},
    {300147, "password is palindrome"},
    {300148, "password contains seq characters"},
};

// Each code is built from its bare number, so the table does not depend on the named constants.
// Some texts occur twice, as with 300093 and 300095, so a text cannot be traced back to a single
// code.
TEST_F(ProgramCodesTest, EveryRegisteredCodeHasItsEnglishText) {
  std::set<int64_t> seen;
  for (const auto& [code, text] : kEnglish) {
    EXPECT_EQ(ErrorCode(code).Text(), text) << code;
    seen.insert(code);
  }
  // The set drops repeats, so an entry lost from the table, or one number typed in place of
  // another already listed, brings the count below 112. Adding a code to the table means raising
  // this number too.
  EXPECT_EQ(seen.size(), 112u);
}

// Named constants stand here beside the bare 12345, which shows that declaring a constant does not
// give a code a text; it has to be registered as well.
TEST_F(ProgramCodesTest, UnregisteredCodesRenderTheGenericText) {
  for (ErrorCode c : {entity::BadRequestTerminalActivateCodeIncorrect, entity::ApprovalNotExist,
                      entity::RemoveOrganizationHasChildOrganizationForbidden, entity::UserNotExists,
                      entity::ApplicationNotExist, entity::ApplicationApiInterfaceAuthenticationFailed,
                      ErrorCode(12345)}) {
    const auto n = std::to_string(c.Code());
    // Only the number varies, so 12345 renders as "server internal error: code = 12345" and can
    // still be identified by whoever reads it.
    EXPECT_EQ(c.Text(), "server internal error: code = " + n);
    // The fallback is translated as well, in Simplified characters for zh-CN and Traditional ones
    // for zh-TW.
    EXPECT_EQ(In(c, "zh-CN"), "服务内部错误：错误码 = " + n);
    EXPECT_EQ(In(c, "zh-TW"), "服務內部錯誤：錯誤碼 = " + n);
  }
}

// Regional names resolve to a shared set of texts: zh-TW, zh-HK and zh-Hant give Traditional
// characters, en-US gives English, and fr falls back to English. ApiInterfaceGroupAlreadyExist
// reads in English even for the two Chinese languages, so a Chinese request does not guarantee a
// Chinese text.
TEST_F(ProgramCodesTest, TextsPerLanguage) {
  struct Case {
    ErrorCode code;
    const char* lang;
    const char* want;
  } cases[] = {
      {entity::Succeed, "zh-CN", "成功"},
      {entity::ServerInternalError, "zh-CN", "服务器内部错误"},
      {entity::ServerInternalError, "zh-HK", "服務器內部錯誤"},
      {entity::ServerInternalDatabaseOperatorFailed, "zh-CN", "数据库操作错误"},
      {entity::ServerInternalDatabaseOperatorFailed, "zh-TW", "數據庫操作錯誤"},
      {entity::ServerInternalDatabaseOperatorFailed, "en-US", "server internal database operator failed"},
      {entity::ApiInterfaceGroupAlreadyExist, "zh-CN", "api interface group already exist"},
      {entity::ApiInterfaceGroupAlreadyExist, "zh-TW", "api interface group already exist"},
      {entity::TerminalNotExist, "zh-CN", "终端不存在"},
      {entity::TerminalNotExist, "zh-TW", "終端不存在"},
      {entity::KerberosServerInternalError, "zh-Hant", "kerberos服務內部錯誤"},
      {entity::BadRequestParameter, "zh-CN", "请求参数错误，因为: 请求参数为空或无效必须提供"},
      {entity::BadRequestParameter, "zh-TW", "請求參數錯誤，因爲: 请求参数为空或无效必須提供"},
      {entity::FailedParametersCompare, "zh-CN", "请求参数错误，因为: Failed Compare Two Parameters"},
      {entity::Succeed, "fr", "success"},
      // The framework's own 10000 takes the application's English text too.
      {ErrorCode(10000), "en", "success"},
  };
  // Where a text contains a reason, the reason keeps its own wording. BadRequestParameter in zh-TW
  // puts a Simplified reason inside a Traditional sentence, and FailedParametersCompare in zh-CN
  // ends in English.
  for (const auto& c : cases) EXPECT_EQ(In(c.code, c.lang), c.want) << c.code.Code() << " " << c.lang;
}

// The first row is a weighted list as browsers send it, and its top choice wins. A header that
// names no usable language is not an error and leads to the English text.
TEST_F(ProgramCodesTest, AcceptLanguageAndDefaultLanguage) {
  struct Case {
    const char* header;
    const char* want;
  } cases[] = {
      {"zh-CN,zh;q=0.9,en;q=0.8", "成功"},
      {"zh-HK", "成功"},
      {"zh-TW", "成功"},
      {"fr", "success"},
      {"en-US,en;q=0.9", "success"},
      {"not a language!", "success"},
  };
  for (const auto& c : cases) {
    // The language travels inside the returned context, so one row cannot affect the next and no
    // global setting changes here.
    auto ctx = i18n::LanguageContext(velk::Context(), c.header);
    EXPECT_EQ(entity::Succeed.Localized().LocalizedTextOfContext(ctx), c.want) << c.header;
  }
  // "Succeed" reads the same in Simplified and Traditional characters, so the rows above tell only
  // Chinese from English. The terminal text differs between the two scripts and shows that zh-HK
  // picks the Traditional one.
  auto hk = i18n::LanguageContext(velk::Context(), "zh-HK");
  EXPECT_EQ(entity::TerminalNotExist.Localized().LocalizedTextOfContext(hk), "終端不存在");

  // Before the configured language is set, texts without a language are English.
  EXPECT_EQ(entity::TerminalNotExist.Localized().LocalizedTextOfContext(velk::Context()), "terminal not exist");
  // This changes a process-wide setting, which TearDown puts back to "en".
  i18n::SetDefaultLanguage("zh-CN");
  // The same call gave English just before the switch, so the default is looked up when the text
  // is rendered and not fixed when the codes are registered.
  EXPECT_EQ(entity::TerminalNotExist.Localized().LocalizedTextOfContext(velk::Context()), "终端不存在");
  EXPECT_EQ(entity::TerminalNotExist.Localized().LocalizedTextOfContext(i18n::LanguageContext(velk::Context(), "")),
            "终端不存在");
  // The error text stays English.
  EXPECT_EQ(entity::TerminalNotExist.Text(), "terminal not exist");
}

}  // namespace
