/*
 * Checks a library that binds JSON-like trees to C++ structs through compile-time field tables,
 * and writes the structs back as text. The sample types each carry a table of keys and rules,
 * which the binder and the writer both follow. Text in JSON, YAML or TOML is first parsed to one
 * common tree form, then bound, with faults reported as a kind plus a key path. Most binding tests
 * start from one complete document and change a single thing in it. The last tests compare
 * piecewise JSON reading with Boost's own parser, and check that the memory estimate grows with
 * what a record holds.
 */
#include "framework/record/record.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/logger/logger.h"
#include "framework/record/held.h"
#include "framework/record/log.h"

using namespace std::chrono_literals;
namespace record = velk::framework::record;
namespace utils = velk::framework::utils;

namespace sample {

// The gap between the values makes the stored number visible: kBlue binds from 2 and is written as
// 2, not as its position in the list.
enum class Color : int32_t { kRed = 0, kBlue = 2 };

// The name is required and the weight is not, so this type serves wherever a test needs a nested
// record that can fail on a missing member.
struct Item {
  std::string name;
  int32_t weight = 0;
  static constexpr auto fields = record::Fields(record::Field("name", &Item::name),
                                                record::Field("weight", &Item::weight).Optional());
};

// Neither member has to be present: one is a std::optional and the other is marked Optional. That
// makes the whole record one that a document may leave out.
struct Loose {
  std::optional<std::string> note;
  bool flag = false;
  static constexpr auto fields =
      record::Fields(record::Field("note", &Loose::note), record::Field("flag", &Loose::flag).Optional());
};

// Has one member for each kind of type the binder handles. The loose member is required by its
// table entry but can still be left out, because its own members all can.
struct Everything {
  std::string name;
  bool on = false;
  int8_t i8 = 0;
  uint16_t u16 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::chrono::nanoseconds wait{};
  utils::Time at;
  Color color = Color::kRed;
  std::optional<int32_t> maybe;
  std::vector<std::string> tags;
  std::map<std::string, int> counts;
  Item item;
  std::optional<Item> extra;
  std::vector<Item> items;
  boost::json::value any;
  Loose loose;

  static constexpr auto fields = record::Fields(
      record::Field("name", &Everything::name), record::Field("on", &Everything::on),
      record::Field("i8", &Everything::i8), record::Field("u16", &Everything::u16),
      record::Field("i64", &Everything::i64), record::Field("u64", &Everything::u64),
      record::Field("f32", &Everything::f32), record::Field("f64", &Everything::f64),
      record::Field("wait", &Everything::wait), record::Field("at", &Everything::at),
      record::Field("color", &Everything::color), record::Field("maybe", &Everything::maybe),
      record::Field("tags", &Everything::tags), record::Field("counts", &Everything::counts),
      record::Field("item", &Everything::item), record::Field("extra", &Everything::extra),
      record::Field("items", &Everything::items), record::Field("any", &Everything::any),
      record::Field("loose", &Everything::loose));
};

// Carries the field rules: allowed values, ranges, defaults and redaction. Allowed values, ranges
// and defaults are written as text even for numbers, so level 1 is matched against "1". Square
// brackets include the end of a range and round ones exclude it.
struct Rules {
  std::string method;
  int32_t level = 0;
  int64_t limit = 0;
  double ratio = 0;
  std::vector<std::string> kinds;
  std::chrono::nanoseconds timeout{};
  // Starts as true so that a false seen after binding can have come only from the binder.
  bool enabled = true;
  std::vector<std::string> lists;
  std::string password;
  std::optional<Item> section;
  static constexpr auto fields = record::Fields(
      record::Field("method", &Rules::method).OneOf("POST", "DELETE", "PUT", "GET"),
      record::Field("level", &Rules::level).OneOf("0", "1").Optional(),
      record::Field("limit", &Rules::limit).Default("100").Range("[100:9999]"),
      record::Field("ratio", &Rules::ratio).Optional().Range("(0:1)"),
      record::Field("kinds", &Rules::kinds).Optional().OneOf("a", "b"),
      record::Field("timeout", &Rules::timeout).Default("1h30m"),
      record::Field("enabled", &Rules::enabled).Optional(),
      record::Field("lists", &Rules::lists).Default("VELK"),
      record::Field("password", &Rules::password).Optional().Redact(),
      record::Field("section", &Rules::section));
};

// A record owned elsewhere, given its table from outside.
struct Foreign {
  std::string host;
  uint16_t port = 0;
};

// With no fields there is nothing a document could fail to supply, so the record counts as one
// that can be absent, and it is written as an empty object.
struct Empty {
  static constexpr auto fields = record::Fields();
};

// The keys are capitalised while the members are not, which shows that a document is matched
// against the table's keys and not against the C++ names.
struct Base {
  std::string name;
  int32_t port = 0;
  static constexpr auto fields =
      record::Fields(record::Field("Name", &Base::name), record::Field("Port", &Base::port).Default("8080"));
};

// Inline takes no key of its own, so Name and Port are read and written at the same level as
// extra.
struct Embedding {
  Base base;
  std::string extra;
  static constexpr auto fields =
      record::Fields(record::Inline(&Embedding::base), record::Field("extra", &Embedding::extra).Optional());
};

}  // namespace sample

// This specialization has to be seen before the first use of the table for Foreign, the assertion
// below included; C++ does not allow one to be declared after the general template has been
// instantiated for that type.
template <>
struct record::Table<sample::Foreign> {
  static constexpr auto fields = record::Fields(record::Field("host", &sample::Foreign::host).Default("127.0.0.1"),
                                                record::Field("port", &sample::Foreign::port));
};

static_assert(record::CanBeAbsent<sample::Loose>());
// One required member is enough: name has neither a default nor the Optional mark, so Item cannot
// be left out.
static_assert(!record::CanBeAbsent<sample::Item>());
static_assert(!record::CanBeAbsent<sample::Everything>());
static_assert(record::CanBeAbsent<sample::Empty>());
static_assert(record::Record<sample::Foreign>);
static_assert(!record::Record<int>);

namespace {

// A parse failure marks the test as failed but does not stop it, and the caller goes on with a
// null value. The conditional in the message keeps error() from being read on a successful parse.
boost::json::value J(std::string_view text) {
  auto v = record::ParseJson(text);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().Text());
  return v ? *v : boost::json::value();
}

// The integers sit at the edges of their types, such as -128 for int8 and 65535 for uint16. The
// key "unknown" has no field and must be ignored, "loose" is left out on purpose, and the counts
// are given out of key order.
constexpr const char* kEverything = R"({
  "name": "n1", "on": true, "i8": -128, "u16": 65535, "i64": -9223372036854775808,
  "u64": 18446744073709551615, "f32": 0.1, "f64": 2.5, "wait": "1h30m",
  "at": "2024-03-01T08:30:00.25+08:00", "color": 2, "maybe": 7,
  "tags": ["x", "y"], "counts": {"b": 2, "a": 1}, "item": {"name": "i"},
  "extra": {"name": "e", "weight": 3}, "items": [{"name": "p"}, {"name": "q", "weight": 9}],
  "any": {"k": [1, 1.5, "s", null]}, "unknown": 1})";

TEST(RecordBind, FillsEveryMemberType) {
  auto r = record::Bind<sample::Everything>(J(kEverything));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  const auto& e = *r;
  EXPECT_EQ(e.name, "n1");
  EXPECT_TRUE(e.on);
  EXPECT_EQ(e.i8, -128);
  EXPECT_EQ(e.u16, 65535);
  EXPECT_EQ(e.i64, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(e.u64, std::numeric_limits<uint64_t>::max());
  // 0.1 has no exact binary form, so the float is compared with a small tolerance, while 2.5 can
  // be compared exactly.
  EXPECT_FLOAT_EQ(e.f32, 0.1f);
  EXPECT_EQ(e.f64, 2.5);
  EXPECT_EQ(e.wait, 90min);
  // The offset is in seconds east of UTC, so +08:00 gives 28800, and formatting must bring back
  // the same offset instead of converting to UTC.
  EXPECT_EQ(e.at.Offset(), 8 * 3600);
  EXPECT_EQ(e.at.FormatRFC3339Nano(), "2024-03-01T08:30:00.25+08:00");
  EXPECT_EQ(e.color, sample::Color::kBlue);
  EXPECT_EQ(e.maybe, 7);
  EXPECT_EQ(e.tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(e.counts, (std::map<std::string, int>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(e.item.name, "i");
  ASSERT_TRUE(e.extra.has_value());
  EXPECT_EQ(e.extra->weight, 3);
  ASSERT_EQ(e.items.size(), 2u);
  EXPECT_EQ(e.items[1].weight, 9);
  EXPECT_EQ(record::ToJson(e.any), R"({"k":[1,1.5,"s",null]})");
  // Left out, but every member of "loose" may be: bound as an empty section.
  EXPECT_FALSE(e.loose.note.has_value());
}

// The comparison is between two written texts, not with the source document, whose spelling may
// differ. The wait of "1h30m", for example, is written as 5400000000000 nanoseconds, so the binder
// has to accept a duration as a number too.
TEST(RecordBind, WrittenRecordBindsBackToTheSameText) {
  auto r = record::Bind<sample::Everything>(J(kEverything));
  ASSERT_TRUE(r.has_value());
  std::string first = record::ToJson(*r);
  auto again = record::Bind<sample::Everything>(J(first));
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(record::ToJson(*again), first);
}

// The doc is a patch laid over the complete document, not a document to bind by itself. A null
// text means that only the fault and the path are checked.
struct FaultCase {
  const char* what;
  const char* doc;
  record::Fault fault;
  const char* path;
  const char* text;
};

// The numeric cases step just past a limit: 65536 is one above uint16 and -129 one below int8,
// while 1e39 is beyond float's largest value of about 3.4e38. A number that is too large is an
// overflow, but a fraction for an integer is a type fault. Paths use dots for members and map
// keys, and brackets for list positions.
TEST(RecordBind, ReportsTheKeyPathAndTheFaultNeverTheValue) {
  // Each document is kEverything's required core with one fault.
  const FaultCase cases[] = {
      {"missing member", R"({"on":true})", record::Fault::kMissing, "name", R"(field "name" is not set)"},
      {"missing nested member", R"({"item":{}})", record::Fault::kMissing, "item.name",
       R"(field "item.name" is not set)"},
      {"missing section", R"({"item":null})", record::Fault::kMissingSection, "item", R"("item" is not set)"},
      {"text for a number", R"({"u16":"s3cr3t"})", record::Fault::kType, "u16",
       R"(type mismatch for field "u16", expected uint16)"},
      {"negative unsigned", R"({"u16":-1})", record::Fault::kOverflow, "u16",
       R"(value of field "u16" does not fit uint16)"},
      {"too wide", R"({"u16":65536})", record::Fault::kOverflow, "u16", nullptr},
      {"int8 too small", R"({"i8":-129})", record::Fault::kOverflow, "i8", nullptr},
      {"u64 from negative", R"({"u64":-5})", record::Fault::kOverflow, "u64", nullptr},
      {"fraction for an integer", R"({"i64":1.5})", record::Fault::kType, "i64", nullptr},
      {"float32 overflow", R"({"f32":1e39})", record::Fault::kOverflow, "f32", nullptr},
      {"number for a text", R"({"name":12})", record::Fault::kType, "name", nullptr},
      {"bool from text", R"({"on":"true"})", record::Fault::kType, "on", nullptr},
      {"bad duration", R"({"wait":"10"})", record::Fault::kType, "wait",
       R"(type mismatch for field "wait", expected duration)"},
      {"bad time", R"({"at":"2024-03-01 08:30:00"})", record::Fault::kType, "at", nullptr},
      {"enum from text", R"({"color":"blue"})", record::Fault::kType, "color", nullptr},
      {"list element", R"({"tags":["ok", 3]})", record::Fault::kType, "tags[1]", nullptr},
      {"record in a list", R"({"items":[{"name":"a"},{"weight":1}]})", record::Fault::kMissing, "items[1].name",
       R"(field "items[1].name" is not set)"},
      {"map value", R"({"counts":{"a":"x"}})", record::Fault::kType, "counts.a", nullptr},
      {"object expected", R"({"item":[]})", record::Fault::kType, "item", nullptr},
      {"optional record given wrong", R"({"extra":{"weight":1}})", record::Fault::kMissing, "extra.name", nullptr},
  };
  for (const auto& c : cases) {
    // Built again for every case, so that one patch cannot leak into the next.
    boost::json::value base = J(kEverything);
    boost::json::value patch = J(c.doc);
    for (const auto& kv : patch.as_object()) {
      // A null in the patch removes the key altogether. This is how the case with a null item
      // comes to report a missing section.
      if (kv.value().is_null()) {
        base.as_object().erase(kv.key());
      } else {
        // The value is replaced whole and not merged: an item of {} drops the name that was there,
        // so the fault is reported at item.name.
        base.as_object()[kv.key()] = kv.value();
      }
    }
    // A patch of its own cannot say this without a null, so the name is taken out here; the patch
    // for that case only sets "on" to the value it already has.
    if (std::string_view(c.what) == "missing member") base.as_object().erase("name");
    auto r = record::Bind<sample::Everything>(base);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().fault, c.fault) << c.what;
    EXPECT_EQ(r.error().path, c.path) << c.what;
    if (c.text != nullptr) {
      EXPECT_EQ(r.error().Text(), c.text) << c.what;
    }
    // Only one case contains this text, as the value of u16, but the check on every message is
    // cheap and keeps input values out of error texts.
    EXPECT_EQ(r.error().Text().find("s3cr3t"), std::string::npos) << c.what;
  }
}

// A null root is treated like an object without keys. Loose therefore binds, while Item fails on
// its first required member. A wrong root has no path, so its message names no field.
TEST(RecordBind, RootMustBeAnObjectAndNullIsEmpty) {
  auto r = record::Bind<sample::Item>(J("[1]"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "type mismatch, expected object");
  auto n = record::Bind<sample::Loose>(boost::json::value(nullptr));
  ASSERT_TRUE(n.has_value());
  auto m = record::Bind<sample::Item>(boost::json::value(nullptr));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().path, "name");
}

TEST(RecordBind, OptionsRangesAndDefaults) {
  // Rules apply to values that are given: ratio is absent from the first document and becomes 0,
  // which its range (0:1) would refuse if it were written out. The limit cases lie on both sides
  // of each end, with 100 and 9999 accepted, 99 and 10000 refused. A list is checked element by
  // element, so the fault names kinds[1].
  struct Case {
    const char* doc;
    const char* error;  // nullptr: binds
  } cases[] = {
      {R"({"method":"GET"})", nullptr},
      {R"({"method":"get"})", R"(value of field "method" is not defined in options [POST DELETE PUT GET])"},
      {R"({"method":"GET","level":1})", nullptr},
      {R"({"method":"GET","level":2})", R"(value of field "level" is not defined in options [0 1])"},
      {R"({"method":"GET","limit":100})", nullptr},
      {R"({"method":"GET","limit":9999})", nullptr},
      {R"({"method":"GET","limit":99})", R"(value of field "limit" is out of range [100:9999])"},
      {R"({"method":"GET","limit":10000})", R"(value of field "limit" is out of range [100:9999])"},
      {R"({"method":"GET","ratio":0.5})", nullptr},
      {R"({"method":"GET","ratio":0})", R"(value of field "ratio" is out of range (0:1))"},
      {R"({"method":"GET","ratio":1})", R"(value of field "ratio" is out of range (0:1))"},
      {R"({"method":"GET","kinds":["a","c"]})", R"(value of field "kinds[1]" is not defined in options [a b])"},
      {R"({"method":"GET","section":{}})", R"(field "section.name" is not set)"},
  };
  for (const auto& c : cases) {
    auto r = record::Bind<sample::Rules>(J(c.doc));
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.doc << ": " << (r ? "" : r.error().Text());
    } else {
      ASSERT_FALSE(r.has_value()) << c.doc;
      EXPECT_EQ(r.error().Text(), c.error) << c.doc;
    }
  }
  // Only the required member is given, which leaves the remaining ones to their defaults: "100"
  // becomes the number 100, "1h30m" becomes 90 minutes and "VELK" becomes a list of one.
  auto d = record::Bind<sample::Rules>(J(R"({"method":"PUT"})"));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->limit, 100);
  EXPECT_EQ(d->timeout, 90min);
  EXPECT_EQ(d->lists, std::vector<std::string>{"VELK"});
  // Optional and absent: the zero value, whatever the record's own initializer says.
  EXPECT_FALSE(d->enabled);
  EXPECT_FALSE(d->section.has_value());
  // An empty list is a value that was given, so the default must not replace it.
  auto e = record::Bind<sample::Rules>(J(R"({"method":"PUT","lists":[]})"));
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->lists.empty());
}

TEST(RecordBind, KeysMatchWithoutCaseOnlyWhenAsked) {
  // Holds two spellings of one key with different values, so the bound port shows which of them
  // was used: an exact match takes 2.
  auto doc = J(R"({"NAME":"upper","Port":1,"port":2})");
  auto strict = record::Bind<sample::Foreign>(doc);
  ASSERT_TRUE(strict.has_value());
  EXPECT_EQ(strict->port, 2);
  EXPECT_EQ(strict->host, "127.0.0.1");  // the table's default, from outside the record
  auto loose = record::Bind<sample::Item>(doc, {.case_insensitive = true});
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->name, "upper");
  // The same document fails without the option, which proves that the success above came from
  // ignoring case.
  EXPECT_FALSE(record::Bind<sample::Item>(doc).has_value());
  // An exact spelling wins over another one.
  auto exact = record::Bind<sample::Foreign>(J(R"({"PORT":1,"port":2})"), {.case_insensitive = true});
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->port, 2);
}

// Numbers, booleans and the enum arrive as quoted text, as they would from a source without types.
// The first bind must refuse them, and only the option makes them acceptable. "True" is read
// whatever its capitals, and "+5" may carry its sign.
TEST(RecordBind, TextScalarsStandForNumbersAndBooleansWhenAsked) {
  auto doc = J(R"({"name":"n","on":"True","i8":"-3","u16":"8080","i64":"+5","u64":"7","f32":"0.5","f64":"1e3",
                  "wait":"2s","at":"2024-01-02T03:04:05Z","color":"2","tags":[],"counts":{},"item":{"name":"x"},
                  "items":[],"any":1})");
  EXPECT_FALSE(record::Bind<sample::Everything>(doc).has_value());
  auto r = record::Bind<sample::Everything>(doc, {.text_scalars = true});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->on);
  EXPECT_EQ(r->i8, -3);
  EXPECT_EQ(r->u16, 8080);
  EXPECT_EQ(r->i64, 5);
  EXPECT_EQ(r->f64, 1000);
  EXPECT_EQ(r->color, sample::Color::kBlue);
  // The whole text has to be one number in range: a negative, a value above 65535, trailing
  // letters, nothing at all, a leading space and a double sign are each refused.
  for (const char* bad : {R"("-1")", R"("70000")", R"("12abc")", R"("")", R"(" 1")", R"("+-1")"}) {
    auto d = doc;
    d.as_object()["u16"] = J(bad);
    auto e = record::Bind<sample::Everything>(d, {.text_scalars = true});
    ASSERT_FALSE(e.has_value()) << bad;
    EXPECT_EQ(e.error().path, "u16") << bad;
  }
  // Text that floating-point parsers often accept must still fail here: the names of non-finite
  // values, and 1e999, which is past double's largest value of about 1.8e308.
  for (const char* bad : {R"("nan")", R"("inf")", R"("1e999")"}) {
    auto d = doc;
    d.as_object()["f64"] = J(bad);
    EXPECT_FALSE(record::Bind<sample::Everything>(d, {.text_scalars = true}).has_value()) << bad;
  }
}

// Holds the same record once directly and once as a std::optional, to show how the two differ when
// the document says nothing about them.
struct Outer {
  sample::Loose loose;
  std::optional<sample::Loose> maybe;
  static constexpr auto fields =
      record::Fields(record::Field("loose", &Outer::loose), record::Field("maybe", &Outer::maybe));
};

TEST(RecordBind, RequiredRecordWhoseMembersMayAllBeLeftOutIsBoundEmpty) {
  auto r = record::Bind<Outer>(J("{}"));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->maybe.has_value());
  // An empty object counts as given, so the optional is filled with an empty record; with the key
  // left out it stays unset.
  auto given = record::Bind<Outer>(J(R"({"maybe":{}})"));
  ASSERT_TRUE(given.has_value());
  EXPECT_TRUE(given->maybe.has_value());
}

TEST(RecordBind, InlineMembersSitBesideTheOwners) {
  auto r = record::Bind<sample::Embedding>(J(R"({"Name":"svc","extra":"x"})"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->base.name, "svc");
  EXPECT_EQ(r->base.port, 8080);
  EXPECT_EQ(record::ToJson(*r), R"({"Name":"svc","Port":8080,"extra":"x"})");
  auto missing = record::Bind<sample::Embedding>(J(R"({"extra":"x"})"));
  ASSERT_FALSE(missing.has_value());
  // The path is "Name" and not "base.Name", because the inlined member adds no level to the
  // document and an error must point at what its author can find there.
  EXPECT_EQ(missing.error().path, "Name");
}

// ---- writing ----

struct Out {
  std::string text;
  int32_t zero = 0;
  std::optional<int64_t> unset;
  // The three lists that follow are empty in different ways. This one is marked Nullable and is
  // written as null, the plain one as [], and the unset optional as null again.
  std::vector<int> nil_list;
  std::vector<int> empty_list;
  std::optional<std::vector<int>> absent_list;
  sample::Loose rec;
  std::string omitted;
  int32_t omitted_zero = 0;
  bool omitted_false = false;
  std::vector<int> omitted_list;
  std::optional<std::string> omitted_unset;
  // OmitEmpty does not remove a record, even when its members are all at their initial values, so
  // this key still appears in the output.
  sample::Loose kept_record;
  // Has to be written as 0.1. Widened to double first, the same value would show as
  // 0.10000000149011612.
  float f32 = 0.1f;
  double f64 = 1e21;
  double small = 123456789.125;
  // JSON has no notation for NaN, so it is written as 0 and the document stays readable.
  double nan = std::nan("");
  // Written as a whole number of nanoseconds, so 1500ms becomes 1500000000.
  std::chrono::nanoseconds dur = 1500ms;
  utils::Time at = utils::Time::Date(2024, 3, 1, 8, 30, 0, 0, 8 * 3600);
  utils::Time zero_time;
  sample::Color color = sample::Color::kBlue;
  std::map<std::string, std::string> map{{"b", "2"}, {"a", "<1>"}};
  // The keys are given as z before a, and a raw tree must keep that order, unlike the map above.
  boost::json::value raw = boost::json::parse(R"({"z":1.5,"a":[true,null]})");

  static constexpr auto fields = record::Fields(
      record::Field("text", &Out::text), record::Field("zero", &Out::zero), record::Field("unset", &Out::unset),
      record::Field("nil_list", &Out::nil_list).Nullable(), record::Field("empty_list", &Out::empty_list),
      record::Field("absent_list", &Out::absent_list), record::Field("rec", &Out::rec),
      record::Field("omitted", &Out::omitted).OmitEmpty(),
      record::Field("omitted_zero", &Out::omitted_zero).OmitEmpty(),
      record::Field("omitted_false", &Out::omitted_false).OmitEmpty(),
      record::Field("omitted_list", &Out::omitted_list).OmitEmpty(),
      record::Field("omitted_unset", &Out::omitted_unset).OmitEmpty(),
      record::Field("kept_record", &Out::kept_record).OmitEmpty(), record::Field("f32", &Out::f32),
      record::Field("f64", &Out::f64), record::Field("small", &Out::small), record::Field("nan", &Out::nan),
      record::Field("dur", &Out::dur), record::Field("at", &Out::at), record::Field("zero_time", &Out::zero_time),
      record::Field("color", &Out::color), record::Field("map", &Out::map), record::Field("raw", &Out::raw));
};

// The expected text pins the key order to the table's order, and the keys missing from it are the
// OmitEmpty members at their empty values. The second half fills some of these to show that they
// return to their own places.
TEST(RecordWrite, FollowsTheTableInOrder) {
  EXPECT_EQ(record::ToJson(Out{}),
            R"({"text":"","zero":0,"unset":null,"nil_list":null,"empty_list":[],"absent_list":null,)"
            R"("rec":{"note":null,"flag":false},"kept_record":{"note":null,"flag":false},"f32":0.1,)"
            R"("f64":1e+21,"small":123456789.125,"nan":0,"dur":1500000000,"at":"2024-03-01T08:30:00+08:00",)"
            R"("zero_time":"0001-01-01T00:00:00Z","color":2,"map":{"a":"\u003c1\u003e","b":"2"},)"
            R"("raw":{"z":1.5,"a":[true,null]}})");
  EXPECT_EQ(record::ToJson(sample::Empty{}), "{}");
  Out o;
  o.omitted = "x";
  o.omitted_list = {1};
  // A set optional is not empty even when its text is, so the key must be written with "". The
  // zero and false members between its neighbours stay left out.
  o.omitted_unset = "";
  o.nil_list = {3};
  // Sets the optional to an empty list, which turns its output from null into [].
  o.absent_list.emplace();
  std::string s = record::ToJson(o);
  EXPECT_NE(s.find(R"("nil_list":[3],)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("absent_list":[],)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("omitted":"x","omitted_list":[1],"omitted_unset":"","kept_record")"), std::string::npos) << s;
}

// Masking belongs to the log form alone; the ordinary form must still carry the real password, or
// a written record could not be bound back.
TEST(RecordWrite, LogFormMasksSecretsButNotTheirAbsence) {
  sample::Rules r;
  r.method = "GET";
  r.password = "s3cr3t";
  std::string log = record::ToLogJson(r);
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("password":"******")"), std::string::npos) << log;
  EXPECT_NE(record::ToJson(r).find("s3cr3t"), std::string::npos);
  // An empty password is shown as empty and not as stars, so a log reader can tell that none was
  // set.
  r.password.clear();
  EXPECT_NE(record::ToLogJson(r).find(R"("password":"")"), std::string::npos);

  r.password = "s3cr3t";
  auto sink = std::make_shared<velk::framework::logger::MemorySink>();
  velk::framework::logger::Logger l(sink, velk::framework::logger::Level::Info);
  // The record goes through a real logger as an attribute, which checks that this route masks as
  // well and that the record is nested as JSON, not as quoted text.
  l.Info("bound", {record::LogAttr("req", r)});
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_EQ(sink->Lines()[0].find("s3cr3t"), std::string::npos);
  EXPECT_NE(sink->Lines()[0].find(R"("req":{"method":"GET")"), std::string::npos) << sink->Lines()[0];
}

// ---- trees ----

TEST(RecordTree, TheThreeFormatsBindToTheSameRecord) {
  const char* json = R"({"Name":"svc","Port":8080,"extra":"e"})";
  const char* yaml = "Name: svc\nPort: 8080\nextra: e\n";
  const char* toml = "Name = \"svc\"\nPort = 8080\nextra = \"e\"\n";
  std::string want = R"({"Name":"svc","Port":8080,"extra":"e"})";
  for (auto [text, fmt] : {std::pair{json, record::Format::kJson}, std::pair{yaml, record::Format::kYaml},
                           std::pair{toml, record::Format::kToml}}) {
    auto tree = record::Parse(text, fmt);
    ASSERT_TRUE(tree.has_value()) << tree.error().Text();
    // The YAML parser hands over 8080 as text, so the port needs text_scalars. The option does no
    // harm to the other two formats, whose numbers already have a type.
    auto r = record::Bind<sample::Embedding>(*tree, {.text_scalars = true});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(record::ToJson(*r), want);
  }
}

TEST(RecordTree, YamlKeepsScalarsAsWrittenAndKnowsPlainNulls) {
  // Unquoted numbers stay as text to keep their spelling: 0123 does not lose its zero, nor 1.50
  // its last digit. A tilde or a missing value is null, but the quoted word is ordinary text.
  auto t = record::ParseYaml("a: 0123\nb: ~\nc: \"null\"\nd:\ne: [1, 'x']\nf: 1.50\n");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(record::ToJson(*t), R"({"a":"0123","b":null,"c":"null","d":null,"e":["1","x"],"f":"1.50"})");
  // An empty YAML document is a null tree and not an error, and the binder takes a null root as an
  // object without keys.
  auto empty = record::ParseYaml("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_null());
}

// Unlike YAML scalars, numbers and booleans arrive typed. A date has no counterpart in the JSON
// tree, so it becomes text.
TEST(RecordTree, TomlValuesKeepTheirTypes) {
  auto t = record::ParseToml("a = 1\nb = 1.5\nc = true\nd = 1979-05-27T07:32:00Z\n[t]\nx = [\"s\"]\n");
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  EXPECT_EQ(record::ToJson(*t), R"({"a":1,"b":1.5,"c":true,"d":"1979-05-27T07:32:00Z","t":{"x":["s"]}})");
}

TEST(RecordTree, MalformedAndHostileInputsAreErrors) {
  struct Case {
    record::Format fmt;
    std::string text;
    const char* prefix;
  } cases[] = {
      {record::Format::kJson, "{\"a\": }", "json: line 1, column 7"},
      {record::Format::kJson, "{\"a\":1}\n}", "json: line 2"},
      {record::Format::kJson, std::string(200, '['), "json:"},
      {record::Format::kYaml, "a: [1, 2\nb: c", "yaml: line"},
      {record::Format::kYaml, "a:\n  - b\n c: d\n", "yaml: line"},
      {record::Format::kYaml, std::string(100, '[') + std::string(100, ']'), "yaml: nesting too deep"},
      {record::Format::kYaml, "? [a]\n: b\n", "yaml: a mapping key must be a scalar"},
      {record::Format::kToml, "a = \n", "toml: line 1"},
      {record::Format::kToml, "[a]\nb=1\n[a]\n", "toml: line 3"},
  };
  for (const auto& c : cases) {
    auto r = record::Parse(c.text, c.fmt);
    ASSERT_FALSE(r.has_value()) << c.text;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the message begins with the prefix.
    EXPECT_EQ(r.error().Text().rfind(c.prefix, 0), 0u) << r.error().Text();
  }
  // A few aliases doubling at every level would expand past any sane size.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level lists the one below ten times. With 10 scalars in a0, a1 stands for 100 and a8 for
  // a billion, from only about half a kilobyte of text. The size limit therefore has to count
  // expanded nodes, not input bytes.
  for (int i = 1; i < 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) bomb += (j ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  auto r = record::ParseYaml(bomb);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "yaml: document too large");
  // A self-referencing alias ends at the depth bound rather than recursing on.
  EXPECT_FALSE(record::ParseYaml("a: &x [*x]\n").has_value());
}

// The parser takes a text in pieces; it reads every text as the library's parser given it whole
// does, with the same faults at the same places, also where a piece ends inside a value, after a
// whole value or amid white space.
TEST(RecordTree, JsonReadInPiecesReadsAsTheWholeText) {
  // These 65536 spaces move the interesting characters to the end of the first piece. With three
  // fewer, the opening bracket of [123456] lands at offset 65533, so the number is cut between its
  // 2 and its 3.
  const std::string piece(64 * 1024, ' ');
  std::string long_list = "[";
  // Gives 200001 characters in all, more than three times 65536, so the list runs across several
  // piece ends with elements falling differently at each.
  for (int i = 0; i < 40000; ++i) long_list += i ? ",\"ab\"" : "\"ab\"";
  long_list += "]";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"small", R"({"a":[1,2.5,"x",null,true]})"},
      {"long list", long_list},
      {"a number across the end of a piece", std::string(piece.size() - 3, ' ') + "[123456]"},
      {"a text across the end of a piece", std::string(piece.size() - 2, ' ') + R"(["abcdef"])"},
      {"white space after a value, past a piece", "[1]" + piece + "  "},
      {"a value ending a piece, then more", std::string(piece.size() - 3, ' ') + "[1]2"},
      {"extra data far in", "[1]" + piece + "x"},
      {"a fault far in", "\n" + long_list.substr(0, long_list.size() - 1) + ",x]"},
      {"cut short", long_list.substr(0, long_list.size() - 1)},
      {"too deep", std::string(100, '[') + std::string(100, ']')},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    boost::json::parse_options opt;
    // Both parsers need the same depth limit, or the deeply nested case would succeed in one and
    // fail in the other.
    opt.max_depth = record::kMaxDepth;
    boost::json::parser whole(boost::json::storage_ptr(), opt);
    boost::system::error_code ec;
    // Boost's write demands a complete document and returns how many characters it consumed. On
    // failure that count is the position from which the expected line and column are worked out.
    const std::size_t used = whole.write(text.data(), text.size(), ec);
    // Declared before the parsed result so that they are destroyed after it; a Boost.JSON value
    // does not keep a resource passed by reference alive.
    boost::json::monotonic_resource tree, work;
    std::size_t given = 0;
    auto pieces = record::ParseJson(text, tree, work, &given);
    ASSERT_EQ(!ec, pieces.has_value()) << (pieces ? ec.message() : pieces.error().Text());
    if (!ec) {
      EXPECT_EQ(record::ToJson(whole.release()), record::ToJson(*pieces));
      // On success the reported count must cover the whole text, white space after the value
      // included.
      EXPECT_EQ(given, text.size());
      continue;
    }
    const std::string_view before(text.data(), used);
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    // Counts from 1 after the last line break. If 10 characters were consumed and the last break
    // was at offset 6, the line starts at offset 7 and the column is 10 - 7 + 1 = 4. Without a
    // break the line starts at 0 and the column is 11.
    const auto column = used - (before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1) + 1;
    EXPECT_EQ(pieces.error().Text(),
              "json: line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + ec.message());
  }
}

// What a bound record holds grows with what its members hold on the heap, member type by type.
TEST(RecordHeld, CountsWhatTheMembersHold) {
  const auto base = record::Bind<sample::Everything>(J(kEverything));
  ASSERT_TRUE(base.has_value());
  // The starting figure already includes the struct itself, so later growth reflects what the
  // changed member holds.
  const std::size_t before = record::HeldBytes(*base);
  EXPECT_GE(before, sizeof(sample::Everything));
  const std::string long_text(1000, 'x');
  // Each change touches one member, and at_least is a lower bound, since spare capacity and node
  // sizes differ between standard libraries. The thousand tags replace two existing ones, a growth
  // of about 998 strings; asking for 990 leaves some slack. Their text is a single letter, so it
  // is the list's own storage that has to be counted.
  struct Case {
    const char* name;
    std::function<void(sample::Everything&)> change;
    std::size_t at_least;
  } cases[] = {
      {"a long name", [&](auto& e) { e.name = long_text; }, 1000},
      {"a thousand tags", [](auto& e) { e.tags.assign(1000, "t"); }, 990 * sizeof(std::string)},
      {"long tags", [&](auto& e) { e.tags.assign(10, long_text); }, 10 * 1000},
      {"map entries", [&](auto& e) { for (int i = 0; i < 100; ++i) e.counts[long_text + std::to_string(i)] = i; }, 100 * 1000},
      {"an optional section", [&](auto& e) { e.extra = sample::Item{long_text, 1}; }, 1000},
      {"a list of sections", [&](auto& e) { e.items.assign(100, sample::Item{long_text, 1}); }, 100 * 1000},
      {"a tree", [&](auto& e) { e.any = boost::json::array(1000, boost::json::value(long_text)); }, 1000 * 1000},
      {"a nested section", [&](auto& e) { e.loose.note = long_text; }, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh copy, so the growth is measured against the same figure and
    // the changes do not add up.
    sample::Everything changed = *base;
    c.change(changed);
    EXPECT_GE(record::HeldBytes(changed), before + c.at_least);
  }
}

}  // namespace
