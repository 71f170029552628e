// Request binding without a server: the rules for bodies, query strings and field tables.
#include "cmd/velkserver/internal/handler/binding.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/config_authorization.h"
#include "cmd/velkserver/internal/types/software.h"

namespace {

namespace hs = velk::framework::httpserver;
namespace rec = velk::framework::record;
namespace types = velk::types;
using velk::handler::Parse;

// Header names are stored in lower case. The length is taken before the body is moved away, and an
// empty content type leaves the header out altogether instead of sending a blank one.
hs::Request JsonRequest(std::string body, std::string content_type = "application/json") {
  hs::Request r;
  r.method = "POST";
  r.headers.emplace("content-length", std::to_string(body.size()));
  if (!content_type.empty()) r.headers.emplace("content-type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

// The flag is not marked Optional, but its std::optional type lets it be absent, so an empty
// object binds.
struct Options {
  std::optional<bool> flag;
  std::string note;
  static constexpr auto fields =
      rec::Fields(rec::Field("flag", &Options::flag), rec::Field("note", &Options::note).Optional());
};

// The allowed kinds are written as text although the member is an integer. The weight is 32 bits
// wide to give the range checks a limit to hit.
struct Item {
  std::string name;
  int64_t kind = 0;
  uint32_t weight = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &Item::name), rec::Field("kind", &Item::kind).OneOf("4", "5", "6"),
                  rec::Field("weight", &Item::weight).Optional());
};

struct Sample {
  std::string protocol;
  std::optional<std::string> alias;  // nullable
  Options options;                   // required, but all its members may be left out
  std::vector<Item> items;
  static constexpr auto fields = rec::Fields(
      rec::Field("protocol", &Sample::protocol).OneOf("NFS", "SMB"), rec::Field("alias", &Sample::alias).Optional(),
      rec::Field("options", &Sample::options), rec::Field("items", &Sample::items).Optional());
};

// The Form mark makes these fields bind from the query string or a form body instead of JSON. Only
// the tags list accepts a repeated key.
struct Lookup {
  std::string user_id;
  bool active = false;
  int64_t page = 0;
  std::vector<std::string> tags;
  static constexpr auto fields = rec::Fields(
      rec::Field("user_id", &Lookup::user_id).Form(), rec::Field("active", &Lookup::active).Form().Optional(),
      rec::Field("page", &Lookup::page).Form().Optional(), rec::Field("tags", &Lookup::tags).Form().Optional());
};

// Success comes back as an empty string, which lets a table row state either outcome with a single
// text. The bound record is thrown away.
std::string Fault(const hs::Request& r) {
  Sample s;
  auto st = Parse(r, s);
  return st ? std::string() : st.error().Text();
}

TEST(Binding, FieldRules) {
  // A null for a required member counts as not set. Faults name the full path with list positions
  // from zero, so a bad kind in the second item reads items[1].kind. The weights -1 and 4294967296
  // (2^32) lie just outside either end of uint32.
  struct Case {
    std::string body;
    std::string fault;  // empty: binds
  } cases[] = {
      {R"({"protocol":"NFS"})", ""},
      {R"({"protocol":"nfs"})", R"(value of field "protocol" is not defined in options [NFS SMB])"},
      {R"({})", R"(field "protocol" is not set)"},
      {R"({"protocol":null})", R"(field "protocol" is not set)"},
      {R"({"protocol":"SMB","alias":null,"options":null})", ""},
      {R"({"protocol":"SMB","options":{"flag":"yes"}})", R"(type mismatch for field "options.flag", expected bool)"},
      {R"({"protocol":"SMB","items":[{"name":"a","kind":4},{"name":"b","kind":1}]})",
       R"(value of field "items[1].kind" is not defined in options [4 5 6])"},
      {R"({"protocol":"SMB","items":[{"name":"a","kind":5,"weight":-1}]})",
       R"(value of field "items[0].weight" does not fit uint32)"},
      {R"({"protocol":"SMB","items":[{"name":"a","kind":5,"weight":4294967296}]})",
       R"(value of field "items[0].weight" does not fit uint32)"},
      {R"({"protocol":"SMB","items":[{"kind":6}]})", R"(field "items[0].name" is not set)"},
      {R"({"protocol":"SMB","items":{}})", R"(type mismatch for field "items", expected array)"},
      {R"([1])", "type mismatch, expected object"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fault(JsonRequest(c.body)), c.fault) << c.body;
}

TEST(Binding, AbsentAndNullMembers) {
  Sample s;
  // An old value is planted first, since an explicit null has to clear the member and not just
  // leave it alone.
  s.alias = "stale";
  ASSERT_TRUE(Parse(JsonRequest(R"({"protocol":"NFS","alias":null})"), s));
  EXPECT_FALSE(s.alias.has_value());
  EXPECT_FALSE(s.options.flag.has_value());  // the absent record was bound as an empty one
  EXPECT_TRUE(s.items.empty());

  // The same record is bound again. An empty string and false are real values, distinct from
  // absent ones, and the unknown key "x" is ignored.
  ASSERT_TRUE(Parse(JsonRequest(R"({"protocol":"NFS","alias":"","options":{"flag":false},"x":1})"), s));
  EXPECT_EQ(s.alias, std::optional<std::string>(""));
  EXPECT_EQ(s.options.flag, std::optional<bool>(false));
}

TEST(Binding, BodyIsReadOnlyWhenDeclaredJson) {
  const std::string body = R"({"protocol":"NFS"})";
  EXPECT_EQ(Fault(JsonRequest(body)), "");
  EXPECT_EQ(Fault(JsonRequest(body, "application/json;charset=UTF-8")), "");
  EXPECT_EQ(Fault(JsonRequest(body, "text/plain")), R"(field "protocol" is not set)");
  EXPECT_EQ(Fault(JsonRequest(body, "")), R"(field "protocol" is not set)");

  hs::Request undeclared = JsonRequest(body);
  // Without a declared length the body counts as absent, so the fault is the first missing field
  // and not a decoding error.
  undeclared.headers.erase("content-length");
  EXPECT_EQ(Fault(undeclared), R"(field "protocol" is not set)");
  // A body that came in chunks declares no length, and is read as with one.
  hs::Request chunked = undeclared;
  chunked.headers.emplace("transfer-encoding", "chunked");
  EXPECT_EQ(Fault(chunked), "");
  // The existing entry is overwritten through find, because emplace would not replace it.
  chunked.headers.find("content-type")->second = "text/plain";
  EXPECT_EQ(Fault(chunked), R"(field "protocol" is not set)");
  chunked.headers.find("content-type")->second = "application/json";
  // A chunked request that delivered nothing behaves like one without a body: the missing field is
  // reported.
  chunked.body.clear();
  EXPECT_EQ(Fault(chunked), R"(field "protocol" is not set)");
  hs::Request zero = JsonRequest(body);
  // The declared length decides: at zero, the body is ignored although its bytes are there.
  zero.headers.find("content-length")->second = "0";
  EXPECT_EQ(Fault(zero), R"(field "protocol" is not set)");

  // A record whose members may all be absent binds from a body that is not read.
  types::RoleInfoResponseOption opt;
  // The body asks for true but is declared as plain text, so binding succeeds and the flag keeps
  // its false.
  EXPECT_TRUE(Parse(JsonRequest(R"({"include_role_permissions":true})", "text/plain"), opt));
  EXPECT_FALSE(opt.include_role_permissions);
}

TEST(Binding, OnlyTheFirst8MiBAreDecoded) {
  std::string pad(velk::handler::kMaxJsonBody, ' ');
  // The object closes within its first 18 bytes and only blanks run past the limit, so cutting
  // them off does no harm.
  EXPECT_EQ(Fault(JsonRequest(R"({"protocol":"NFS"})" + pad)), "");
  // Here the closing brace comes after a full limit's worth of blanks, so the decoder sees an
  // object that never ends.
  std::string cut = R"({"protocol":"NFS")" + pad + "}";
  EXPECT_NE(Fault(JsonRequest(cut)), "");
}

TEST(Binding, QueryRecords) {
  // Returns the fault text together with the record, so a test can look at either.
  auto parse = [](std::string query) {
    hs::Request r;
    r.method = "GET";
    r.query = std::move(query);
    Lookup l;
    auto st = Parse(r, l);
    return std::make_pair(st ? std::string() : st.error().Text(), l);
  };
  // Escapes are decoded, with %2F giving a slash and a plus sign giving a space. Repeated tags
  // keep their order, and the unknown key is ignored.
  auto [fault, l] = parse("user_id=a%2Fb+c&active=true&page=3&tags=x&tags=y&unknown=1");
  EXPECT_EQ(fault, "");
  EXPECT_EQ(l.user_id, "a/b c");
  EXPECT_TRUE(l.active);
  EXPECT_EQ(l.page, 3);
  EXPECT_EQ(l.tags, (std::vector<std::string>{"x", "y"}));

  EXPECT_EQ(parse("").first, R"(field "user_id" is not set)");
  // An empty value for a required field is treated the same as a missing key.
  EXPECT_EQ(parse("user_id=").first, R"(field "user_id" is not set)");
  EXPECT_EQ(parse("user_id=a&page=x").first, R"(type mismatch for field "page", expected int64)");
  // A repeated key for a single-valued field is refused; neither the first nor the last value
  // wins.
  EXPECT_EQ(parse("user_id=a&user_id=b").first, R"(type mismatch for field "user_id", expected string)");
  EXPECT_EQ(parse("user_id=%zz").first, "malformed query string");

  // A JSON body plays no part in a query record.
  hs::Request r = JsonRequest(R"({"user_id":"body"})");
  // Both places offer a user_id, so the bound value tells which one was used.
  r.query = "user_id=query";
  Lookup q;
  ASSERT_TRUE(Parse(r, q));
  EXPECT_EQ(q.user_id, "query");
}

// A form body is read whatever the case of its media type, as a JSON body is; another media type
// leaves it unread.
TEST(Binding, AFormBodyIsReadInAnyCaseOfItsMediaType) {
  // No content-length is set, and the form body is still expected to bind, unlike a JSON body.
  auto bound = [](std::string type) {
    hs::Request r;
    r.method = "POST";
    r.headers.emplace("content-type", std::move(type));
    r.body = "user_id=u1&page=2";
    Lookup l;
    auto st = Parse(r, l);
    return st ? l.user_id + "," + std::to_string(l.page) : st.error().Text();
  };
  for (const char* type : {"application/x-www-form-urlencoded", "Application/X-WWW-Form-Urlencoded",
                           "APPLICATION/X-WWW-FORM-URLENCODED; charset=UTF-8", "application/x-www-form-URLENCODED"}) {
    EXPECT_EQ(bound(type), "u1,2") << type;
  }
  for (const char* type : {"text/plain", "application/json", ""}) {
    EXPECT_EQ(bound(type), R"(field "user_id" is not set)") << type;
  }
}

TEST(Binding, SoftwareFilterNeedsBothKeys) {
  types::ListTerminalSoftwareRecordByFilterRequest req;
  // An empty string satisfies a required key. The loop below shows that leaving the key out, or
  // sending null, does not.
  EXPECT_TRUE(Parse(
      JsonRequest(R"({"filter":{"devsn_filter":"","app_name_filter":"a"},"paging":{"offset":0,"limit":1}})"), req));
  for (std::string filter :
       {R"({"devsn_filter":"d"})", R"({"app_name_filter":"a"})", R"({"devsn_filter":null,"app_name_filter":"a"})"}) {
    EXPECT_FALSE(Parse(JsonRequest(R"({"filter":)" + filter + R"(,"paging":{"offset":0,"limit":1}})"), req)) << filter;
  }
}

// Random bodies around a valid one: binding never crashes, and a fault's text never repeats a
// value from the body (every text value below holds the marker).
TEST(Binding, RandomBodiesNeverCrashOrEchoValues) {
  const std::string marker = "Zq9";
  const std::vector<std::string> seeds = {
      R"({"name":"Zq9a","comment":"Zq9b","create_by_user_id":7,"create_by_user_name":"Zq9c","commands":["Zq9d"]})",
      R"({"filter":{"id_filter":["Zq9e"]},"paging":{"offset":1,"limit":2},"response_option":{"include_role_permissions":true}})",
  };
  const std::string alphabet = "{}[]\":,0123456789-.eEtrufalsn \\Zq9";
  // The fixed seed makes every run produce the same bodies, so a failure can be repeated.
  std::mt19937 rng(20240611);
  int bound = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string body = seeds[i % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    // The loop stops once the body is empty, since picking a position would otherwise take a
    // remainder by zero.
    for (int e = 0; e < edits && !body.empty(); ++e) {
      size_t at = rng() % body.size();
      // An edit removes up to three bytes, inserts a character that is likely to matter to JSON,
      // or overwrites one byte with any value, including bytes that are not valid text.
      switch (rng() % 3) {
        case 0:
          body.erase(at, 1 + rng() % 3);
          break;
        case 1:
          body.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          body[at] = static_cast<char>(rng() % 256);
      }
    }
    // Each body is bound to both records, so every seed also meets a type it was not written for.
    types::CreatePermissionRequest create;
    types::ListPermissionByFilterRequest list;
    auto a = Parse(JsonRequest(body), create);
    auto b = Parse(JsonRequest(body), list);
    bound += a.has_value() + b.has_value();
    for (const auto* st : {&a, &b}) {
      if (!st->has_value()) {
        EXPECT_EQ(st->error().Text().find(marker), std::string::npos) << body << " -> " << st->error().Text();
      }
    }
  }
  // Guards the test itself: if every body were refused, the loop would exercise only the failure
  // path.
  EXPECT_GT(bound, 0);
}

}  // namespace
