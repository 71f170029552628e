// Binding and writing a mid-size record (a terminal with its groups), the work every request does
// around its logic.
#include <boost/json.hpp>
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/record/record.h"

namespace record = velk::framework::record;

namespace {

// Element type of Terminal::groups, so one pass over kBody fills two of these.
struct Group {
  std::string id, name, comment, create_time;
  int64_t created_by_user_id = 0;
  // Pairs each JSON key with the member it belongs to. The table has to stand below the members,
  // because the initializer of a static data member sees only names declared before it.
  static constexpr auto fields = record::Fields(
      record::Field("id", &Group::id), record::Field("name", &Group::name),
      record::Field("created_by_user_id", &Group::created_by_user_id), record::Field("comment", &Group::comment),
      record::Field("create_time", &Group::create_time));
};

struct Paging {
  uint64_t offset = 0, limit = 0;
  static constexpr auto fields =
      record::Fields(record::Field("offset", &Paging::offset), record::Field("limit", &Paging::limit));
};

// Mixes strings, integers, an optional, a string array, a nested object and an array of objects,
// so a single record covers all these kinds of field.
struct Terminal {
  std::string id, hostname, alias, devsn, sn, ip, mac, environment, operating_system, client_version, kernel,
      last_login_time, last_login_user, comment;
  int64_t registry_status = 0, terminal_status = 0, online_status = 0, attribute = 0;
  std::optional<int64_t> strategy_type;
  std::vector<std::string> tags;
  Paging paging;
  std::vector<Group> groups;
  // Entries refer to members by pointer, so their order need not follow the declarations above.
  // OneOf takes its values as text even for the integer terminal_status, where the 2 in kBody
  // corresponds to "2".
  static constexpr auto fields = record::Fields(
      record::Field("id", &Terminal::id), record::Field("hostname", &Terminal::hostname),
      record::Field("alias", &Terminal::alias).Optional(), record::Field("devsn", &Terminal::devsn),
      record::Field("sn", &Terminal::sn), record::Field("registry_status", &Terminal::registry_status),
      record::Field("ip", &Terminal::ip), record::Field("mac", &Terminal::mac),
      record::Field("environment", &Terminal::environment).OneOf("physical", "virtual"),
      record::Field("operating_system", &Terminal::operating_system),
      record::Field("client_version", &Terminal::client_version), record::Field("kernel", &Terminal::kernel),
      record::Field("last_login_time", &Terminal::last_login_time),
      record::Field("last_login_user", &Terminal::last_login_user),
      record::Field("terminal_status", &Terminal::terminal_status).OneOf("0", "1", "2"),
      record::Field("online_status", &Terminal::online_status), record::Field("attribute", &Terminal::attribute),
      record::Field("strategy_type", &Terminal::strategy_type), record::Field("tags", &Terminal::tags).Optional(),
      record::Field("comment", &Terminal::comment).OmitEmpty(), record::Field("paging", &Terminal::paging),
      record::Field("groups", &Terminal::groups));
};

// Has a value for every key in the three field tables. The benchmarks dereference the parse result
// unchecked, and BM_Write the bound record too, so an edit here must keep the JSON valid and
// "environment" and "terminal_status" within their OneOf lists.
const char* kBody = R"({"id":"1k2j3h4g5f","hostname":"desk-0042.corp.example","alias":"finance desk","devsn":"DEV-9f8e7d6c",
"sn":"SN-00112233","registry_status":1,"ip":"10.20.30.40","mac":"00:11:22:33:44:55","environment":"physical",
"operating_system":"Linux 6.1","client_version":"3.2.1","kernel":"6.1.0-18-amd64","last_login_time":"2024-03-01 08:30:00",
"last_login_user":"alice","terminal_status":2,"online_status":1,"attribute":4,"strategy_type":3,
"tags":["finance","floor-3","laptop"],"comment":"","paging":{"offset":0,"limit":20},
"groups":[{"id":"g1","name":"Finance","created_by_user_id":1,"comment":"","create_time":"2024-01-01 00:00:00"},
{"id":"g2","name":"Floor 3","created_by_user_id":1,"comment":"east wing","create_time":"2024-01-02 00:00:00"}]})";

void BM_ParseAndBind(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = record::ParseJson(kBody);
    auto t = record::Bind<Terminal>(*tree);
    benchmark::DoNotOptimize(t);
  }
  // The length runs up to the terminating null and so includes the line breaks inside the raw
  // string.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(std::string_view(kBody).size()));
}
BENCHMARK(BM_ParseAndBind);

// Parses once, outside the timed loop; the gap between this time and that of BM_ParseAndBind is
// roughly the cost of parsing.
void BM_Bind(benchmark::State& state) {
  auto tree = record::ParseJson(kBody);
  for (auto _ : state) {
    auto t = record::Bind<Terminal>(*tree);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_Bind);

void BM_BindCaseInsensitive(benchmark::State& state) {
  auto tree = record::ParseJson(kBody);
  for (auto _ : state) {
    // The keys in kBody already match the tables in case, so this shows what the option costs when
    // no key needs folding.
    auto t = record::Bind<Terminal>(*tree, {.case_insensitive = true});
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_BindCaseInsensitive);

void BM_Write(benchmark::State& state) {
  Terminal t = *record::Bind<Terminal>(*record::ParseJson(kBody));
  std::string out;
  for (auto _ : state) {
    // AppendJson adds to the end of the string. Without the clear, the output would grow with each
    // pass and the byte count below, taken from the final length, would be wrong.
    out.clear();
    record::AppendJson(out, t);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_Write);

// Boost.JSON's own serializer on the same tree, as a yardstick for the writer.
void BM_BoostSerializeTree(benchmark::State& state) {
  auto tree = *record::ParseJson(kBody);
  for (auto _ : state) {
    // Each pass builds a new string, so its allocation is part of the time, whereas BM_Write
    // reuses one string.
    std::string s = boost::json::serialize(tree);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_BoostSerializeTree);

}  // namespace

BENCHMARK_MAIN();
