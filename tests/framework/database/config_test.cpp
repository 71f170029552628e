/*
 * Pins the default settings and the connection texts that db::Config builds for its two drivers.
 * Each case starts from the same small configuration, changes one or two settings and compares the
 * whole text, so the order of the parameters counts as well. Dsn writes the MySQL form itself and
 * hands over to DmDsn when the driver is "dm".
 */
#include "framework/database/config.h"

#include <gtest/gtest.h>

namespace db = velk::framework::database;
using namespace std::chrono_literals;

namespace {

// Starts from the defaults and has no password, so a case that wants one sets it. Port 3306,
// charset utf8 and the 10 s timeout in the expected texts come from DefaultConfig.
db::Config AppDb() {
  db::Config c = db::DefaultConfig();
  c.Username = "app";
  c.Host = "db1";
  c.Database = "appdb";
  return c;
}

TEST(Config, DefaultsMatchTheSettingsTable) {
  const db::Config c = db::DefaultConfig();
  EXPECT_EQ(c.Port, 3306);
  EXPECT_EQ(c.Timeout, 10s);
  EXPECT_EQ(c.Driver, "mysql");
  EXPECT_EQ(c.Host, "127.0.0.1");
  EXPECT_EQ(c.Charset, "utf8");
  EXPECT_TRUE(c.Database.empty() && c.Username.empty() && c.Password.empty());
  EXPECT_FALSE(c.CompatibleMode);
  EXPECT_EQ(c.Conn.Idle, 10u);
  EXPECT_EQ(c.Conn.Maximum, 50u);
  EXPECT_EQ(c.Conn.Life, 3h);
  EXPECT_EQ(c.Conn.IdleLife, 30min);
  EXPECT_FALSE(c.Conn.AllowPublicKeyRetrieval);
}

TEST(Config, MySqlConnectionText) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(db::Config&);
    const char* want;
  };
  // An empty part takes its punctuation along: no user drops the password and the @ too, port 0
  // drops the colon, and no host drops the parentheses. One timeout fills three parameters, and
  // zero or less leaves all three out. In the database name the space and / ; , ? are
  // percent-escaped, while $ & + : = @ ~ stay. Durations are split into units, so 90 s reads 1m30s
  // and 3 h reads 3h0m0s. The driver name is compared with its case: "DM" gives the MySQL text.
  const Case cases[] = {
      {"defaults", [](db::Config&) {},
       "app@tcp(db1:3306)/appdb?charset=utf8&timeout=10s&readTimeout=10s&writeTimeout=10s&parseTime=true&loc=Local"},
      {"password", [](db::Config& c) { c.Password = "pw"; },
       "app:pw@tcp(db1:3306)/appdb?charset=utf8&timeout=10s&readTimeout=10s&writeTimeout=10s&parseTime=true&loc=Local"},
      {"password without user", [](db::Config& c) { c.Username.clear(); c.Password = "pw"; },
       "tcp(db1:3306)/appdb?charset=utf8&timeout=10s&readTimeout=10s&writeTimeout=10s&parseTime=true&loc=Local"},
      {"port 0", [](db::Config& c) { c.Port = 0; },
       "app@tcp(db1)/appdb?charset=utf8&timeout=10s&readTimeout=10s&writeTimeout=10s&parseTime=true&loc=Local"},
      {"no host", [](db::Config& c) { c.Host.clear(); },
       "app@tcp/appdb?charset=utf8&timeout=10s&readTimeout=10s&writeTimeout=10s&parseTime=true&loc=Local"},
      {"escaped database", [](db::Config& c) { c.Database = "my db/x;y,z?$&+:=@~"; },
       "app@tcp(db1:3306)/my%20db%2Fx%3By%2Cz%3F$&+:=@~?charset=utf8&timeout=10s&readTimeout=10s&writeTimeout=10s&parseTime=true&loc=Local"},
      {"no charset", [](db::Config& c) { c.Charset.clear(); },
       "app@tcp(db1:3306)/appdb?timeout=10s&readTimeout=10s&writeTimeout=10s&parseTime=true&loc=Local"},
      {"zero timeout", [](db::Config& c) { c.Timeout = 0s; },
       "app@tcp(db1:3306)/appdb?charset=utf8&parseTime=true&loc=Local"},
      {"negative timeout", [](db::Config& c) { c.Timeout = -1s; },
       "app@tcp(db1:3306)/appdb?charset=utf8&parseTime=true&loc=Local"},
      {"minutes", [](db::Config& c) { c.Timeout = 90s; c.Charset.clear(); },
       "app@tcp(db1:3306)/appdb?timeout=1m30s&readTimeout=1m30s&writeTimeout=1m30s&parseTime=true&loc=Local"},
      {"fraction", [](db::Config& c) { c.Timeout = 1500ms; c.Charset.clear(); },
       "app@tcp(db1:3306)/appdb?timeout=1.5s&readTimeout=1.5s&writeTimeout=1.5s&parseTime=true&loc=Local"},
      {"below a second", [](db::Config& c) { c.Timeout = 500ms; c.Charset.clear(); },
       "app@tcp(db1:3306)/appdb?timeout=500ms&readTimeout=500ms&writeTimeout=500ms&parseTime=true&loc=Local"},
      {"hours", [](db::Config& c) { c.Timeout = 3h; c.Charset.clear(); },
       "app@tcp(db1:3306)/appdb?timeout=3h0m0s&readTimeout=3h0m0s&writeTimeout=3h0m0s&parseTime=true&loc=Local"},
      {"driver DM in capitals is MySQL", [](db::Config& c) { c.Driver = "DM"; c.CompatibleMode = true; },
       "app@tcp(db1:3306)/appdb?charset=utf8&timeout=10s&readTimeout=10s&writeTimeout=10s&parseTime=true&loc=Local"},
  };
  for (const auto& tc : cases) {
    // A fresh configuration for each case, so that no change carries over to the next.
    db::Config c = AppDb();
    tc.change(c);
    EXPECT_EQ(c.Dsn(), tc.want) << tc.name;
  }
}

TEST(Config, DmConnectionText) {
  struct Case {
    const char* name;
    void (*change)(db::Config&);
    const char* want;
  };
  // Here the timeout is in whole microseconds: 10 s becomes 10000000, and 1500 us plus 999 ns
  // becomes 1500. The schema goes in unescaped and is written even when empty, while a zero
  // timeout leaves connectTimeout out. The serverOption part appears only in compatible mode and
  // must come last. Unlike the MySQL form, a user without a host keeps the @.
  const Case cases[] = {
      {"defaults", [](db::Config&) {},
       "dm://app@db1:3306?schema=appdb&connectTimeout=10000000&compatibleMode=2&escapeProcess=true&parseTime=true&loc=Local"},
      {"compatible mode last", [](db::Config& c) { c.CompatibleMode = true; },
       "dm://app@db1:3306?schema=appdb&connectTimeout=10000000&compatibleMode=2&escapeProcess=true&parseTime=true&loc=Local&serverOption={parse_type=MYSQL}"},
      {"password", [](db::Config& c) { c.Password = "pw"; },
       "dm://app:pw@db1:3306?schema=appdb&connectTimeout=10000000&compatibleMode=2&escapeProcess=true&parseTime=true&loc=Local"},
      {"port 0", [](db::Config& c) { c.Port = 0; },
       "dm://app@db1?schema=appdb&connectTimeout=10000000&compatibleMode=2&escapeProcess=true&parseTime=true&loc=Local"},
      {"no host", [](db::Config& c) { c.Host.clear(); },
       "dm://app@?schema=appdb&connectTimeout=10000000&compatibleMode=2&escapeProcess=true&parseTime=true&loc=Local"},
      {"no user no host", [](db::Config& c) { c.Host.clear(); c.Username.clear(); c.Password = "pw"; },
       "dm://?schema=appdb&connectTimeout=10000000&compatibleMode=2&escapeProcess=true&parseTime=true&loc=Local"},
      {"schema unescaped and empty", [](db::Config& c) { c.Database = "my db/x"; },
       "dm://app@db1:3306?schema=my db/x&connectTimeout=10000000&compatibleMode=2&escapeProcess=true&parseTime=true&loc=Local"},
      {"empty schema still written", [](db::Config& c) { c.Database.clear(); c.Timeout = 0s; },
       "dm://app@db1:3306?schema=&compatibleMode=2&escapeProcess=true&parseTime=true&loc=Local"},
      {"microseconds, remainder dropped", [](db::Config& c) { c.Timeout = 1500us + 999ns; },
       "dm://app@db1:3306?schema=appdb&connectTimeout=1500&compatibleMode=2&escapeProcess=true&parseTime=true&loc=Local"},
  };
  for (const auto& tc : cases) {
    db::Config c = AppDb();
    // Set before the change, and needed for the Dsn check below: without it Dsn would build the
    // MySQL text.
    c.Driver = "dm";
    tc.change(c);
    EXPECT_EQ(c.DmDsn(), tc.want) << tc.name;
    EXPECT_EQ(c.Dsn(), tc.want) << tc.name << " (Dsn hands over to DmDsn)";
  }
}

// The flag belongs to the caller and must be passed on from call to call: it starts false, the
// first call writes ? and sets it, and later calls write &. Values are added as they are, so
// escaping is up to the caller, as "&=" shows.
TEST(Config, WriteDsnParamStartsWithQuestionMarkThenAmpersand) {
  std::string s = "x";
  bool has = false;
  db::WriteDsnParam(s, has, "a", "1");
  db::WriteDsnParam(s, has, "b", "&=");
  EXPECT_EQ(s, "x?a=1&b=&=");
  EXPECT_TRUE(has);
}

}  // namespace
