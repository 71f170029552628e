// The policy configuration routes through the real server: defaults on an empty store, stamped and
// plain writes with their stored documents and versions, the cache around them, the identity
// server's domain settings and the combined read.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/quill_server/quill_server.pb.h"
#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/config_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/config/config_repository.h"
#include "pkg/service/config/config_management_service.h"
#include "tests/cmd/velkserver/config/route_fixture.h"

namespace {

namespace qpb = zel::svc::quill::server;
using velk::test_support::Answer;

// Prefix of the full gRPC method name. Tests append a method such as "QueryDomainConfig" to it,
// both to set the answer the fake backend gives and to fetch the calls it recorded, so both uses
// must spell the method alike.
const char* kQuill = "/zel.svc.quill.server.QuillServer/";

// Builds a failed call whose gRPC status is just UNKNOWN; what tells failures apart is the
// attached ErrorMessage. The pair (1, 1) reaches the client as 300016 and (1, 2) as 300037, so the
// sub code alone can change the resulting program code.
Answer QuillFailure(int main_code, int sub_code) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(main_code));
  m.set_sub_code(sub_code);
  m.set_message("identity server says no");
  return Answer::Fail(grpc::StatusCode::UNKNOWN, "failed", {&m});
}

// The version a stamped write stored in its policy document.
std::string VersionIn(const std::string& document) {
  std::smatch m;
  // The raw string needs its own delimiter because the pattern contains a parenthesis followed by
  // a quote, which would end a plain raw string early. Being static, the expression is compiled
  // once for all calls.
  static const std::regex re(R"re("version":"([0-9]*)")re");
  // An empty result has two causes: no version key at all, or a key with an empty value, since the
  // pattern also matches zero digits. Callers that need a real stamp therefore check the length as
  // well.
  if (!std::regex_search(document, m, re)) return "";
  return m[1];
}

// Starts the server with default options before each test. Tests that must change the
// configuration or the services before the start use ConfigRoutesArranged instead.
class ConfigRoutes : public velk::test::config::RouteTest {
 protected:
  void SetUp() override { Start(); }

};

TEST_F(ConfigRoutes, ReadsOfAnEmptyStoreAnswerTheBuiltInDefaults) {
  const std::string entry = R"({"low":50,"medium":70,"high":90})";
  // Expected answers when nothing is stored. They are compared as exact text, so key order counts,
  // and so does the difference between the file lists, which default to null, and the process
  // lists, which default to an empty array.
  const struct {
    const char* path;
    std::string data;
  } cases[] = {
      {"/api/v2/config/flushinterval", R"({"config":{"flush_interval_config":30}})"},
      {"/api/v2/config/threshold",
       R"({"threshold":{"cpu":)" + entry + R"(,"memory":)" + entry + R"(,"disk":)" + entry +
           R"(,"times":3,"frequency":0}})"},
      {"/api/v2/config/file/monitor", R"({"config":{"files":null}})"},
      {"/api/v2/config/file/protect", R"({"config":{"files":null}})"},
      {"/api/v2/config/process/monitor", R"({"config":{"datas":[]}})"},
      {"/api/v2/config/process/protect", R"({"config":{"datas":[]}})"},
      {"/api/v2/config/ntpserver", R"({"config":{"address":""}})"},
      {"/api/v2/config/remotedesktop", R"({"config":{"auto":false}})"},
      {"/api/v2/config/localuser", R"({"enable":true})"},
  };
  for (const auto& c : cases) {
    // The stray query parameter shows that these reads tolerate parameters they do not know.
    auto e = Read(Server().Get(std::string(c.path) + "?ignored=1"));
    EXPECT_EQ(e.code, 0) << c.path;
    EXPECT_EQ(e.data, c.data) << c.path;
  }
  // A missing row is nullopt here, so the default must have been made up while answering and not
  // saved by the read.
  EXPECT_EQ(Policy("flushinterval"), std::nullopt) << "a read writes no row";
}

TEST_F(ConfigRoutes, AFileMonitorWriteStoresItsVersionInBothRecordsAndClearsTheCache) {
  auto e = Read(Server().Post("/api/v2/config/file/monitor", R"({"config":{"files":["/etc/hosts"]}})"));
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.data, "{}");
  auto doc = Policy("filemonitor");
  ASSERT_TRUE(doc);
  // The version cannot be known beforehand, so it is taken from the stored document and then used
  // to build the expected text. The length check matters: without it an unstamped document would
  // yield "" and still match itself.
  std::string version = VersionIn(*doc);
  EXPECT_EQ(version.size(), 10u) << *doc;
  EXPECT_EQ(*doc, R"({"files":["/etc/hosts"],"version":")" + version + R"("})");
  // The same stamp must stand in the policy document and in the version row of this kind, here
  // kind 4. If the two were generated separately they could differ.
  EXPECT_EQ(Version("4:3:global_terminal"), version);
  EXPECT_FALSE(Cached("FileMonitor"));
  // Spot check of other kinds. An empty string means that the row exists but was not stamped; a
  // row that does not exist would give nullopt and fail here too.
  for (const char* other : {"1:3:global_terminal", "5:3:global_terminal", "8:3:global_terminal"})
    EXPECT_EQ(Version(other), "") << other;
}

TEST_F(ConfigRoutes, ReadsFromTheCacheAndAfterAWriteBothAnswerTheWrittenPolicy) {
  ASSERT_EQ(Read(Server().Post("/api/v2/config/ntpserver", R"({"config":{"address":"ntp.one"}})")).code, 0);
  const std::string one = R"({"config":{"address":"ntp.one"}})";
  EXPECT_EQ(Read(Server().Get("/api/v2/config/ntpserver")).data, one);
  // The write leaves no cached copy, so it is the read just above that put the document into the
  // cache.
  EXPECT_TRUE(Cached("OstrelNtpAddress"));
  // Behind the cache's back: the cached document still answers.
  Exec("UPDATE velk_config SET content = ? WHERE id = 'ntpserver'", {R"({"address":"elsewhere","version":""})"});
  EXPECT_EQ(Read(Server().Get("/api/v2/config/ntpserver")).data, one);

  // This write has to drop the cached "ntp.one". If it only updated the table, the next read would
  // still answer the old address, just as it did after the direct UPDATE.
  ASSERT_EQ(Read(Server().Post("/api/v2/config/ntpserver", R"({"config":{"address":"ntp.two"}})")).code, 0);
  const std::string two = R"({"config":{"address":"ntp.two"}})";
  // The first read after the write has to go to the table and fills the cache again; the second
  // one checks that the refilled copy gives the same answer.
  EXPECT_EQ(Read(Server().Get("/api/v2/config/ntpserver")).data, two);
  EXPECT_EQ(Read(Server().Get("/api/v2/config/ntpserver")).data, two) << "now from the cache";
}

TEST_F(ConfigRoutes, EachStampedWriteStoresItsDocumentAndStampsItsOwnVersion) {
  // One row per stamped kind except file monitor, which has its own test. An absent data value is
  // an expectation too: the threshold and ntpserver writes answer without data, while the others
  // answer "{}". Some rows also pin conversions: times 1.0 is stored as 1, auto true as
  // auto_vnc_status 1, and a flush interval of 0 is accepted as a given value.
  const struct {
    const char* path;
    const char* body;
    const char* row;
    const char* version_id;
    std::string document;  // with V for the version
    std::optional<std::string> data;
    const char* read_path;
    std::string read_data;
  } cases[] = {
      {"/api/v2/config/threshold",
       R"({"threshold":{"cpu":{"low":1,"medium":2,"high":3},"times":1.0,"frequency":5}})", "threshold",
       "1:3:global_terminal", R"({"cpu":{"low":1,"medium":2,"high":3},"times":1,"frequency":5,"version":"V"})",
       std::nullopt, "/api/v2/config/threshold",
       R"({"threshold":{"cpu":{"low":1,"medium":2,"high":3},"times":1,"frequency":5}})"},
      {"/api/v2/config/process/monitor", R"({"config":{"datas":["nginx","sshd"]}})", "process", "2:3:global_terminal",
       R"({"processes":["nginx","sshd"],"version":"V"})", "{}", "/api/v2/config/process/monitor",
       R"({"config":{"datas":["nginx","sshd"]}})"},
      {"/api/v2/config/process/protect", R"({"config":{"datas":[]}})", "processprotect", "3:3:global_terminal",
       R"({"processes":[],"version":"V"})", "{}", "/api/v2/config/process/protect", R"({"config":{"datas":[]}})"},
      {"/api/v2/config/file/protect", R"({"config":{"files":["/etc/passwd"]}})", "fileprotect",
       "5:3:global_terminal", R"({"files":["/etc/passwd"],"version":"V"})", "{}", "/api/v2/config/file/protect",
       R"({"config":{"files":["/etc/passwd"]}})"},
      {"/api/v2/config/flushinterval", R"({"config":{"flush_interval_config":0}})", "flushinterval",
       "6:3:global_terminal", R"({"flush_interval":0,"version":"V"})", "{}", "/api/v2/config/flushinterval",
       R"({"config":{"flush_interval_config":0}})"},
      {"/api/v2/config/ntpserver", R"({"config":{"address":"ntp.example"}})", "ntpserver", "7:3:global_terminal",
       R"({"address":"ntp.example","version":"V"})", std::nullopt, "/api/v2/config/ntpserver",
       R"({"config":{"address":"ntp.example"}})"},
      {"/api/v2/config/remotedesktop", R"({"config":{"auto":true}})", "autovnc", "8:3:global_terminal",
       R"({"auto_vnc_status":1,"version":"V"})", "{}", "/api/v2/config/remotedesktop", R"({"config":{"auto":true}})"},
  };
  // The writes share one store and are not undone between rounds, which is what makes the two
  // checks after the loop meaningful.
  for (const auto& c : cases) {
    auto e = Read(Server().Post(c.path, c.body));
    EXPECT_EQ(e.code, 0) << c.path;
    EXPECT_EQ(e.data, c.data) << c.path;
    auto doc = Policy(c.row);
    ASSERT_TRUE(doc) << c.row;
    std::string version = VersionIn(*doc);
    EXPECT_EQ(version.size(), 10u) << *doc;
    // The pattern includes the quotes, so only the placeholder value "V" is replaced and not a
    // letter elsewhere in the document. With version 1234567890, "version":"V" becomes
    // "version":"1234567890".
    EXPECT_EQ(*doc, std::regex_replace(c.document, std::regex("\"V\""), "\"" + version + "\"")) << c.row;
    EXPECT_EQ(Version(c.version_id), version) << c.version_id;
    // The version is internal to the stored document: the expected read data has no version key.
    EXPECT_EQ(Read(Server().Get(c.read_path)).data, c.read_data) << c.read_path;
  }
  // The seven writes stamp kinds 1, 2, 3, 5, 6, 7 and 8. Kind 4 is the one left over, so a write
  // that stamped the wrong row would show up here.
  EXPECT_EQ(Version("4:3:global_terminal"), "") << "no other kind was stamped";
  // The eight rows exist before the writes. A stamp that inserted a row instead of updating one
  // would raise this count.
  EXPECT_EQ(VersionRows(), 8) << "stamps never create a version";
}

// A file list sent empty is stored and read back empty, from the table and from the cache; null is
// for a policy stored without one. A request must hold the list.
TEST_F(ConfigRoutes, AnEmptyFileListIsStoredAndReadBackAsSent) {
  for (const auto& [path, row] : {std::pair{"/api/v2/config/file/monitor", "filemonitor"},
                                 std::pair{"/api/v2/config/file/protect", "fileprotect"}}) {
    // Adds the path to failure messages, since the assertions below are the same for both routes.
    SCOPED_TRACE(path);
    auto e = Read(Server().Post(path, R"({"config":{"files":[]}})"));
    EXPECT_EQ(e.code, 0);
    auto doc = Policy(row);
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc, R"({"files":[],"version":")" + VersionIn(*doc) + R"("})");
    EXPECT_EQ(Read(Server().Get(path)).data, R"({"config":{"files":[]}})");
    EXPECT_EQ(Read(Server().Get(path)).data, R"({"config":{"files":[]}})") << "from the cache";
    // A missing list and a null list are both refused, unlike an empty one. The comparison after
    // the loop covers the whole document with its version, so the refusal has to come before the
    // policy is written or stamped again.
    for (const char* body : {R"({"config":{}})", R"({"config":{"files":null}})"}) {
      EXPECT_EQ(Read(Server().Post(path, body)).code, 300016) << body;
    }
    EXPECT_EQ(Policy(row), doc);
  }
  auto multi = Read(Server().Post("/api/v2/config/multi",
                                  R"({"need_file_monitor_config":true,"need_file_protect_config":true})"));
  EXPECT_EQ(multi.data, R"({"file_monitor_config":{"files":[]},"file_protect_config":{"files":[]}})");
  // A null list cannot be posted, so the row is edited directly. The cache must then be cleared by
  // hand: the reads above left the empty list there, and it would be answered in place of the
  // edited row.
  Exec("UPDATE velk_config SET content = ? WHERE id = 'filemonitor'", {R"({"files":null,"version":"1"})"});
  (void)Cache().Clear(ctx_, "FileMonitor");
  EXPECT_EQ(Read(Server().Get("/api/v2/config/file/monitor")).data, R"({"config":{"files":null}})");
}

TEST_F(ConfigRoutes, ThresholdTimesBelowOneIsRefusedWith300002AndNothingChanges) {
  // 0.99 lies just under the limit; the table of stamped writes covers the limit itself, where
  // times 1.0 is accepted. A value that is present but too small has its own code, 300002, while a
  // missing one gives 300016.
  auto e = Read(Server().Post("/api/v2/config/threshold",
                              R"({"threshold":{"disk":{"low":1,"medium":2,"high":3},"times":0.99,"frequency":1}})"));
  EXPECT_EQ(e.code, 300002);
  EXPECT_EQ(e.data, "{}");
  // Neither the policy nor its version row changed, so the range check runs before both writes.
  EXPECT_EQ(Policy("threshold"), std::nullopt);
  EXPECT_EQ(Version("1:3:global_terminal"), "");

  // Binding: "times" and "frequency" are required, the entries are not.
  EXPECT_EQ(Read(Server().Post("/api/v2/config/threshold", R"({"threshold":{"frequency":1}})")).code, 300016);
  EXPECT_EQ(Read(Server().Post("/api/v2/config/threshold", R"({"threshold":{"times":2}})")).code, 300016);
  // Frequency must be present but has no lower bound of zero: -1 is accepted, stored and read back
  // unchanged.
  EXPECT_EQ(Read(Server().Post("/api/v2/config/threshold", R"({"threshold":{"times":2,"frequency":-1}})")).code, 0);
  EXPECT_EQ(Read(Server().Get("/api/v2/config/threshold")).data, R"({"threshold":{"times":2,"frequency":-1}})")
      << "a threshold stored without entries reads back without them";
}

TEST_F(ConfigRoutes, AMissingVersionRowFailsTheStampAfterThePolicyWasWritten) {
  // Takes away the row that a flush interval write stamps, so the policy write succeeds and the
  // step after it fails.
  Exec("DELETE FROM object_version WHERE id = '6:3:global_terminal'");
  auto e = Read(Server().Post("/api/v2/config/flushinterval", R"({"config":{"flush_interval_config":45}})"));
  EXPECT_EQ(e.code, 300001);
  // A store failure answers with no data at all, whereas the refused threshold above answers with
  // "{}".
  EXPECT_EQ(e.data, std::nullopt);
  ASSERT_TRUE(Policy("flushinterval"));
  // The policy is written first and stays in place when the stamp fails. It already holds its
  // ten-digit version, because the version is put into the document before the document is saved.
  EXPECT_EQ(VersionIn(*Policy("flushinterval")).size(), 10u);
  EXPECT_EQ(Version("6:3:global_terminal"), std::nullopt) << "a stamp never creates its row";
}

TEST_F(ConfigRoutes, AFailedPolicyWriteIsNotStamped) {
  // Renaming the table makes the policy write fail while the version table stays reachable. The
  // name is restored right after the request, before anything is checked, because later tests need
  // the table.
  Exec("RENAME TABLE velk_config TO velk_config_saved");
  auto e = Read(Server().Post("/api/v2/config/ntpserver", R"({"config":{"address":"ntp.example"}})"));
  Exec("RENAME TABLE velk_config_saved TO velk_config");
  EXPECT_EQ(e.code, 300001);
  EXPECT_EQ(e.data, std::nullopt);
  // The mirror image of the previous test: when the first step fails, the second is not run. The
  // row is still there with its empty version, hence "" and not nullopt.
  EXPECT_EQ(Version("7:3:global_terminal"), "");
}

TEST_F(ConfigRoutes, PlainWritesStoreTheirSettingWithoutAVersion) {
  // An empty string counts as missing for this required setting, but a single space is accepted
  // and stored as sent, so the value is not trimmed before the check.
  auto empty = Read(Server().Post("/api/v2/config/agent", R"({"config":{"config_json":""}})"));
  EXPECT_EQ(empty.code, 300016);
  EXPECT_EQ(empty.data, "{}");
  EXPECT_EQ(Policy("agentjson"), std::nullopt);
  EXPECT_EQ(Read(Server().Post("/api/v2/config/agent", R"({"config":{"config_json":" "}})")).data, "{}");
  // Plain settings still have a version key in their document; it just stays empty.
  EXPECT_EQ(Policy("agentjson"), R"({"config_json":" ","version":""})");

  auto velk = Read(Server().Post("/api/v2/config/velk", R"({"config":{"velk_type":""}})"));
  EXPECT_EQ(velk.code, 300016);
  EXPECT_EQ(velk.data, "{}");
  EXPECT_EQ(Read(Server().Post("/api/v2/config/velk", R"({"config":{"velk_type":"server"}})")).code, 0);
  EXPECT_EQ(Policy("velktype"), R"({"velk_type":"server","version":""})");

  EXPECT_EQ(Read(Server().Post("/api/v2/config/localuser", R"({"enable":false})")).data, "{}");
  // This setting is stored as a bare number and not as a JSON document, so code that reads the
  // table directly must not expect an object here.
  EXPECT_EQ(Policy("localuserstatus"), "0");
  EXPECT_EQ(Read(Server().Get("/api/v2/config/localuser")).data, R"({"enable":false})");
  // Edits the row to a value other than 0 or 1; it reads as enabled. The cache has to be cleared
  // afterwards because the read above stored the disabled state in it.
  Exec("UPDATE velk_config SET content = '2' WHERE id = 'localuserstatus'");
  (void)Cache().Clear(ctx_, "LocalUserStatus");
  EXPECT_EQ(Read(Server().Get("/api/v2/config/localuser")).data, R"({"enable":true})");

  // Checked after the agent, velk and localuser writes together: none of the eight version rows
  // received a stamp.
  for (int v = 1; v <= 8; ++v) EXPECT_EQ(Version(std::to_string(v) + ":3:global_terminal"), "");
  EXPECT_EQ(Read(Server().Post("/api/v2/config/ntpserver", R"({"config":{}})")).code, 300016);
}

TEST_F(ConfigRoutes, TheCombinedReadAnswersOnlyWhatWasAskedFor) {
  // With no flag set the answer is an empty object and the identity server is not called, so its
  // settings are fetched on demand.
  auto none = Read(Server().Post("/api/v2/config/multi", "{}"));
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.data, "{}");
  EXPECT_TRUE(backends_->Calls().empty());

  auto two = Read(Server().Post("/api/v2/config/multi",
                                R"({"need_flushinterval_config":true,"need_velktype_config":true,)"
                                R"("need_process_monitor_config":false,"need_file_protect_config":true})"));
  EXPECT_EQ(two.code, 0);
  // The order of the sections is fixed by the answer and not by the request: file protect comes
  // first although it was asked for last. A flag set to false has the same effect as one left out,
  // so there is no process section.
  EXPECT_EQ(two.data, R"({"file_protect_config":{"files":null},"velktype_config":{"velk_type":""},)"
                      R"("flush_interval_config":{"flush_interval_config":30}})");
  EXPECT_EQ(Read(Server().Post("/api/v2/config/multi", R"({"need_velktype_config":"yes"})")).code, 300016);
}

TEST_F(ConfigRoutes, DomainSettingsComeFromTheIdentityServer) {
  qpb::DomainConfig cfg;
  cfg.set_abbr("EX");
  cfg.set_offline_login_validity_hours(72);
  cfg.set_auto_join_domain_account("joiner");
  cfg.set_exit_domain_token_validity_days(7);
  cfg.set_add_terminal_access_rule_for_join_domain_account_groups(true);
  cfg.set_save_user_login_info(true);
  // Set to true although the answer below has no key for it, which shows that this setting is not
  // passed on to the client. Fields not set here, such as use_client_ip, do appear, with the value
  // false.
  cfg.set_ad_migrate_enabled(true);
  backends_->SetAnswer(std::string(kQuill) + "QueryDomainConfig", Answer::Reply(cfg));
  auto global = Read(Server().Get("/api/v2/config/domain/global"));
  EXPECT_EQ(global.code, 0);
  // Some keys differ from the identity server's field names:
  // add_terminal_access_rule_for_join_domain_account_groups is answered as
  // add_hbac_to_terminaluser_group.
  EXPECT_EQ(global.data, R"({"config":{"abbr":"EX","offline_login_validity_hours":72,)"
                         R"("auto_join_domain_account":"joiner","exit_domain_token_validity_days":7,)"
                         R"("add_hbac_to_terminaluser_group":true,"allow_repeat_join_domain":false,)"
                         R"("save_user_login_info":true,"use_client_ip":false}})");

  qpb::UserDomainControlPermissionConfig perm;
  perm.set_join_domain_permission_global_allowed(true);
  perm.set_join_domain_number_times_limit(3);
  backends_->SetAnswer(std::string(kQuill) + "QueryUserDomainControlPermissionConfig", Answer::Reply(perm));
  EXPECT_EQ(Read(Server().Get("/api/v2/config/domain/permission/user")).data,
            R"({"config":{"join_domain_permission":true,"join_domain_times":3,)"
            R"("exit_domain_permission":false,"exit_domain_times":0}})");
}

TEST_F(ConfigRoutes, DomainWritesSendOnlyTheGivenSettings) {
  backends_->SetAnswer(std::string(kQuill) + "ModifyUserDomainControlPermissionConfig",
                       Answer::Reply(qpb::UserDomainControlPermissionConfig()));
  backends_->SetAnswer(std::string(kQuill) + "ModifyDomainConfig", Answer::Reply(qpb::DomainConfig()));

  // Zero is the telling value: it is also what an unset number reads as, so a converter that
  // skipped zeros would lose a limit the client gave. The has_ checks below separate "set to 0"
  // from "not given".
  auto e = Read(Server().Post("/api/v2/config/domain/permission/user", R"({"join_domain_times":0})"));
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.data, "{}");
  auto calls = backends_->Calls(std::string(kQuill) + "ModifyUserDomainControlPermissionConfig");
  ASSERT_EQ(calls.size(), 1u);
  auto req = calls[0].Request<qpb::ModifyUserDomainControlPermissionConfigRequest>();
  EXPECT_TRUE(req.has_join_domain_number_times_limit());
  EXPECT_EQ(req.join_domain_number_times_limit().number(), 0);
  EXPECT_FALSE(req.has_join_domain_permission_global_allowed());
  EXPECT_FALSE(req.has_exit_domain_permission_global_allowed());
  EXPECT_FALSE(req.has_exit_domain_number_times_limit());

  // The same distinction for a boolean: use_client_ip false must arrive as a field that is present
  // and false.
  EXPECT_EQ(Read(Server().Post("/api/v2/config/domain/global", R"({"abbr":"EX","use_client_ip":false})")).data, "{}");
  // An empty body is still forwarded, which is why two calls are expected below. The second one
  // serializes to zero bytes, because no field is present in it.
  EXPECT_EQ(Read(Server().Post("/api/v2/config/domain/global", "{}")).data, "{}");
  auto global = backends_->Calls(std::string(kQuill) + "ModifyDomainConfig");
  ASSERT_EQ(global.size(), 2u);
  auto first = global[0].Request<qpb::ModifyDomainConfigRequest>();
  EXPECT_EQ(first.abbr().value(), "EX");
  EXPECT_TRUE(first.has_use_client_ip());
  EXPECT_FALSE(first.use_client_ip().value());
  EXPECT_FALSE(first.has_offline_login_validity_hours());
  EXPECT_FALSE(first.has_ad_migrate_enabled());
  EXPECT_EQ(global[1].request, "") << "no key given: no field set";
}

TEST_F(ConfigRoutes, SixtyFourBitSettingsTravelWhole) {
  // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0, so a narrow type
  // anywhere on the way shows at once.
  auto t = Read(Server().Post("/api/v2/config/threshold", R"({"threshold":{"times":2,"frequency":4294967296}})"));
  EXPECT_EQ(t.code, 0);
  // The comma belongs to the searched text: it makes sure the number ends there and is not the
  // start of a longer one. A search is used because the version that follows varies.
  EXPECT_NE(Policy("threshold").value_or("").find(R"("frequency":4294967296,)"), std::string::npos);
  EXPECT_EQ(Read(Server().Get("/api/v2/config/threshold")).data, R"({"threshold":{"times":2,"frequency":4294967296}})");
  (void)Cache().Clear(ctx_, "OstrelHardwareConfig");
  EXPECT_EQ(Read(Server().Get("/api/v2/config/threshold")).data, R"({"threshold":{"times":2,"frequency":4294967296}})")
      << "from the table";

  backends_->SetAnswer(std::string(kQuill) + "ModifyUserDomainControlPermissionConfig",
                       Answer::Reply(qpb::UserDomainControlPermissionConfig()));
  backends_->SetAnswer(std::string(kQuill) + "ModifyDomainConfig", Answer::Reply(qpb::DomainConfig()));
  // The negative value checks the sign as well: -4294967297 cut to 32 bits would arrive as -1.
  EXPECT_EQ(Read(Server().Post("/api/v2/config/domain/permission/user",
                               R"({"join_domain_times":4294967296,"exit_domain_times":-4294967297})"))
                .code,
            0);
  auto perm = backends_->Calls(std::string(kQuill) + "ModifyUserDomainControlPermissionConfig");
  ASSERT_EQ(perm.size(), 1u);
  auto preq = perm[0].Request<qpb::ModifyUserDomainControlPermissionConfigRequest>();
  EXPECT_EQ(preq.join_domain_number_times_limit().number(), 4294967296);
  EXPECT_EQ(preq.exit_domain_number_times_limit().number(), -4294967297);
  // 9223372036854775807 is the largest signed 64-bit number. A double cannot hold it exactly and
  // would round it up by one, so this also fails if the JSON number passes through floating point.
  EXPECT_EQ(Read(Server().Post("/api/v2/config/domain/global",
                               R"({"offline_login_validity_hours":4294967296,)"
                               R"("exit_domain_token_validity_days":9223372036854775807})"))
                .code,
            0);
  auto global = backends_->Calls(std::string(kQuill) + "ModifyDomainConfig");
  ASSERT_EQ(global.size(), 1u);
  auto greq = global[0].Request<qpb::ModifyDomainConfigRequest>();
  EXPECT_EQ(greq.offline_login_validity_hours().number(), 4294967296);
  EXPECT_EQ(greq.exit_domain_token_validity_days().number(), 9223372036854775807);

  // The identity server answers its own widths: 64-bit times, unsigned 32-bit hours and days.
  qpb::UserDomainControlPermissionConfig p;
  p.set_join_domain_number_times_limit(4294967296);
  p.set_exit_domain_number_times_limit(-4294967297);
  backends_->SetAnswer(std::string(kQuill) + "QueryUserDomainControlPermissionConfig", Answer::Reply(p));
  EXPECT_EQ(Read(Server().Get("/api/v2/config/domain/permission/user")).data,
            R"({"config":{"join_domain_permission":false,"join_domain_times":4294967296,)"
            R"("exit_domain_permission":false,"exit_domain_times":-4294967297}})");
  qpb::DomainConfig g;
  // 4294967295 would turn into -1 in a signed 32-bit integer, and 2147483648 into -2147483648.
  // Both have to be widened as unsigned values.
  g.set_offline_login_validity_hours(4294967295u);
  g.set_exit_domain_token_validity_days(2147483648u);
  backends_->SetAnswer(std::string(kQuill) + "QueryDomainConfig", Answer::Reply(g));
  // The combined read has to keep the same widths as the single routes, so both sections are
  // requested from it too.
  auto multi = Read(Server().Post("/api/v2/config/multi",
                                  R"({"need_user_domain_permission_config":true,"need_global_domain_config":true})"));
  EXPECT_EQ(multi.code, 0);
  EXPECT_NE(multi.data.value_or("").find(R"("join_domain_times":4294967296,)"), std::string::npos) << *multi.data;
  EXPECT_NE(multi.data.value_or("").find(R"("offline_login_validity_hours":4294967295,)"), std::string::npos);
  EXPECT_NE(multi.data.value_or("").find(R"("exit_domain_token_validity_days":2147483648,)"), std::string::npos);
  EXPECT_NE(Read(Server().Get("/api/v2/config/domain/global")).data.value_or("").find(
                R"("offline_login_validity_hours":4294967295,"auto_join_domain_account":"","exit_domain_token_validity_days":2147483648,)"),
            std::string::npos);
}

TEST_F(ConfigRoutes, IdentityServerFailuresBecomeOneProgramCode) {
  backends_->SetAnswer(std::string(kQuill) + "QueryDomainConfig", QuillFailure(1, 1));
  auto global = Read(Server().Get("/api/v2/config/domain/global"));
  EXPECT_EQ(global.code, 300016);
  // A failed read keeps the config key with null, while the failed write below answers with an
  // empty object.
  EXPECT_EQ(global.data, R"({"config":null})");

  backends_->SetAnswer(std::string(kQuill) + "QueryUserDomainControlPermissionConfig", QuillFailure(1, 2));
  EXPECT_EQ(Read(Server().Get("/api/v2/config/domain/permission/user")).code, 300037);

  backends_->SetAnswer(std::string(kQuill) + "ModifyDomainConfig", QuillFailure(1, 1));
  auto set = Read(Server().Post("/api/v2/config/domain/global", R"({"abbr":"EX"})"));
  EXPECT_EQ(set.code, 300016);
  EXPECT_EQ(set.data, "{}");

  // Relies on the failing permission answer set earlier in this test, which is still in force. The
  // ntpserver setting could be read, yet the request fails as a whole with the permission
  // failure's code, 300037.
  auto multi = Read(Server().Post("/api/v2/config/multi",
                                  R"({"need_ntpserver_config":true,"need_user_domain_permission_config":true})"));
  EXPECT_EQ(multi.code, 300037);
  EXPECT_EQ(multi.data, std::nullopt) << "no partial answer";
}

// The real store, except that the remote-desktop read fails.
class FailingAutoVncRepo final : public velk::repository::ConfigRepository {
 public:
  // Shares ownership of the real store, which must not be null: the forwarding methods use it
  // without a check.
  explicit FailingAutoVncRepo(std::shared_ptr<velk::repository::ConfigRepository> real) : r_(std::move(real)) {}
  using C = velk::Context;
  template <class T>
  using R = velk::Result<T>;
  using S = velk::Status;
  using AgentJsonConfig = velk::entity::AgentJsonConfig;
  using AutoVncConfig = velk::entity::AutoVncConfig;
  using FileMonitorConfig = velk::entity::FileMonitorConfig;
  using FileProtectConfig = velk::entity::FileProtectConfig;
  using FlushIntervalConfig = velk::entity::FlushIntervalConfig;
  using VelkTypeConfig = velk::entity::VelkTypeConfig;
  using UserStatus = velk::entity::UserStatus;
  using NTPServerConfig = velk::entity::NTPServerConfig;
  using ProcessMonitorConfig = velk::entity::ProcessMonitorConfig;
  using ProcessProtectConfig = velk::entity::ProcessProtectConfig;
  using TerminalHardwareThresholdConfig = velk::entity::TerminalHardwareThresholdConfig;
  using UserLoginTerminalLimitConfig = velk::entity::UserLoginTerminalLimitConfig;

  R<AgentJsonConfig> GetAgentJsonConfig(const C& c) override { return r_->GetAgentJsonConfig(c); }
  R<bool> GetApiDataInit(const C& c) override { return r_->GetApiDataInit(c); }
  // The one method that is not forwarded. It fails without touching the store, whatever is saved
  // there; SetAutoVncConfig still writes to the real store.
  R<AutoVncConfig> GetAutoVncConfig(const C&) override { return velk::Fail(velk::entity::ServerInternalError); }
  R<FileMonitorConfig> GetFileMonitorConfig(const C& c) override { return r_->GetFileMonitorConfig(c); }
  R<FileProtectConfig> GetFileProtectConfig(const C& c) override { return r_->GetFileProtectConfig(c); }
  R<FlushIntervalConfig> GetFlushIntervalConfig(const C& c) override { return r_->GetFlushIntervalConfig(c); }
  R<VelkTypeConfig> GetVelkTypeConfig(const C& c) override { return r_->GetVelkTypeConfig(c); }
  R<UserStatus> GetLocalUserStatusConfig(const C& c) override { return r_->GetLocalUserStatusConfig(c); }
  R<NTPServerConfig> GetNTPServerConfig(const C& c) override { return r_->GetNTPServerConfig(c); }
  R<ProcessMonitorConfig> GetProcessConfig(const C& c) override { return r_->GetProcessConfig(c); }
  R<ProcessProtectConfig> GetProcessProtectConfig(const C& c) override { return r_->GetProcessProtectConfig(c); }
  R<TerminalHardwareThresholdConfig> GetTerminalHardwareThresholdConfig(const C& c) override {
    return r_->GetTerminalHardwareThresholdConfig(c);
  }
  R<UserLoginTerminalLimitConfig> GetUserLoginTerminalLimit(const C& c) override {
    return r_->GetUserLoginTerminalLimit(c);
  }
  S SetAgentJsonConfig(const C& c, const AgentJsonConfig& v) override { return r_->SetAgentJsonConfig(c, v); }
  S SetApiDataInit(const C& c) override { return r_->SetApiDataInit(c); }
  S SetAutoVncConfig(const C& c, const AutoVncConfig& v) override { return r_->SetAutoVncConfig(c, v); }
  S SetFileMonitorConfig(const C& c, const FileMonitorConfig& v) override { return r_->SetFileMonitorConfig(c, v); }
  S SetFileProtectConfig(const C& c, const FileProtectConfig& v) override { return r_->SetFileProtectConfig(c, v); }
  S SetFlushIntervalConfig(const C& c, const FlushIntervalConfig& v) override {
    return r_->SetFlushIntervalConfig(c, v);
  }
  S SetVelkTypeConfig(const C& c, const VelkTypeConfig& v) override { return r_->SetVelkTypeConfig(c, v); }
  S SetLocalUserStatusConfig(const C& c, UserStatus v) override { return r_->SetLocalUserStatusConfig(c, v); }
  S SetNTPServerConfig(const C& c, const NTPServerConfig& v) override { return r_->SetNTPServerConfig(c, v); }
  S SetProcessConfig(const C& c, const ProcessMonitorConfig& v) override { return r_->SetProcessConfig(c, v); }
  S SetProcessProtectConfig(const C& c, const ProcessProtectConfig& v) override {
    return r_->SetProcessProtectConfig(c, v);
  }
  S SetTerminalHardwareThresholdConfig(const C& c, const TerminalHardwareThresholdConfig& v) override {
    return r_->SetTerminalHardwareThresholdConfig(c, v);
  }
  S SetUserLoginTerminalLimit(const C& c, const UserLoginTerminalLimitConfig& v) override {
    return r_->SetUserLoginTerminalLimit(c, v);
  }
  // Returns the real store's transaction repository without wrapping it again, so a remote-desktop
  // read made through that one would not fail on purpose.
  std::shared_ptr<velk::repository::ConfigRepository> UseTransaction(
      std::shared_ptr<velk::framework::database::ExtContext> tx) override {
    return r_->UseTransaction(std::move(tx));
  }

 private:
  std::shared_ptr<velk::repository::ConfigRepository> r_;
};

// Has no SetUp that starts the server, so each test must call Start itself, with the options it
// needs, before its first request.
class ConfigRoutesArranged : public velk::test::config::RouteTest {};

TEST_F(ConfigRoutesArranged, AFailedRemoteDesktopReadOnlyLeavesItOutOfTheCombinedRead) {
  // Runs on a service context that already has its repository and clients. Only the management
  // service is rebuilt around the failing repository; ctx.Configs->ConfigRepo itself stays the
  // real one.
  Start({.arrange = [](velk::svc::ServiceContext& ctx) {
    auto repo = std::make_shared<FailingAutoVncRepo>(ctx.Configs->ConfigRepo);
    ctx.Configs->ConfigManagementService = velk::service::NewConfigManagementService(repo, ctx.Clients.QuillServer);
  }});
  auto e = Read(Server().Post("/api/v2/config/multi",
                              R"({"need_autovnc_config":true,"need_ntpserver_config":true})"));
  EXPECT_EQ(e.code, 0);
  // Unlike an identity server failure, which fails the combined read, a failed remote-desktop read
  // just drops its section: the code stays 0 and the other setting is answered.
  EXPECT_EQ(e.data, R"({"ntpserver_config":{"address":""}})");
  // The single route does report the failure, which also proves that the failing repository was in
  // use during the combined read.
  auto single = Read(Server().Get("/api/v2/config/remotedesktop"));
  EXPECT_EQ(single.code, 300000);
  EXPECT_EQ(single.data, R"({"config":null})");
}

// The schema's own rows: a stamped write on a database nothing else prepared succeeds.
TEST_F(ConfigRoutesArranged, TheFirstStampedWriteOnAFreshDatabaseFindsItsVersionRow) {
  // Leaves out the fixture's reset, so the version row that is stamped here must come from the
  // schema itself and not from test preparation.
  Start({}, /*reset=*/false);
  auto e = Read(Server().Post("/api/v2/config/file/monitor", R"({"config":{"files":["/srv"]}})"));
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.data, "{}");
  ASSERT_TRUE(Policy("filemonitor"));
  EXPECT_EQ(Version("4:3:global_terminal"), VersionIn(*Policy("filemonitor")));
}

TEST_F(ConfigRoutesArranged, TheLocalUserDefaultFollowsTheConfiguration) {
  // No status is stored, so the read falls back to the configured default. With the default start
  // the same read answers true, as the first test of ConfigRoutes expects.
  Start({.configure = [](velk::config::Config& cfg) { cfg.Application.LocalUserEnable = false; }});
  EXPECT_EQ(Read(Server().Get("/api/v2/config/localuser")).data, R"({"enable":false})");
}

}  // namespace
