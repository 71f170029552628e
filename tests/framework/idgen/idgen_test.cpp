/*
 * Checks the id generators: the text form of an id, the machine id taken from a host address, the
 * errors for unusable settings, uniqueness under concurrent callers and the bit layout. Configs
 * are written as algorithm, machine id and start time, and a machine id of 0 asks for one derived
 * from the address provider. Creating a generator writes the derived id back into the config,
 * which the tests then read.
 */
#include "framework/idgen/idgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace id = velk::framework::idgen;

namespace {
// The returned provider holds its own copy of the list, so it stays valid after the argument is
// gone.
velk::framework::utils::AddressProvider Hosts(std::vector<std::string> list) {
  return [list] { return list; };
}
}  // namespace

TEST(IdGen, TextIsBase36) {
  EXPECT_EQ(id::UUID{0}.String(), "0");
  EXPECT_EQ(id::UUID{35}.String(), "z");
  EXPECT_EQ(id::UUID{36}.String(), "10");
}

TEST(IdGen, MachineIdComesFromTheFirstAddress) {
  struct {
    const char* addr;
    uint16_t sony;
    uint16_t snow;
  } cases[] = {{"10.1.2.3", 515, 515}, {"10.1.255.255", 65535, 63}};
  for (const auto& c : cases) {
    id::Config sony{0, 0, 0};
    ASSERT_TRUE(id::NewIDGenerator(sony, Hosts({c.addr, "192.168.0.1"})));
    EXPECT_EQ(sony.MachineID, c.sony) << c.addr;
    id::Config snow{1, 0, 0};
    ASSERT_TRUE(id::NewIDGenerator(snow, Hosts({c.addr})));
    EXPECT_EQ(snow.MachineID, c.snow) << c.addr;
  }
}

TEST(IdGen, FailuresAreErrorsNotCrashes) {
  id::Config bad{2, 1, 0};
  auto r = id::NewIDGenerator(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "not support algorithm");
  EXPECT_TRUE(r.error().Is(id::ErrNotSupportAlgorithm()));

  id::Config loopback_only{0, 0, 0};
  auto r2 = id::NewIDGenerator(loopback_only, Hosts({}));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().Text(), "can't parse ip address");

  id::Config future{0, 7, 4102444800};  // 2100
  EXPECT_FALSE(id::NewIDGenerator(future));
  // Algorithm 1 refuses 1024 given explicitly; it is not reduced as a derived number is.
  id::Config big_node{1, 1024, 0};
  EXPECT_FALSE(id::NewIDGenerator(big_node));

  // Either a generator or a clear error, whatever this host's interfaces are.
  auto def = id::RequireDefaultGenerator();
  if (def) EXPECT_NE(*def, nullptr);
  else EXPECT_NE(def.error().Text().find("can't parse ip address"), std::string::npos);
}

TEST(IdGen, ConcurrentCallersNeverShareAnId) {
  for (uint8_t algo : {0, 1}) {
    id::Config cfg{algo, 9, 0};
    auto g = id::NewIDGenerator(cfg);
    ASSERT_TRUE(g);
    constexpr int kThreads = 8, kPer = 20000;
    // Each thread fills only its own vector, so collecting needs no lock that would slow the
    // callers down and hide a race between them.
    std::vector<std::vector<uint64_t>> got(kThreads);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        got[t].reserve(kPer);
        for (int i = 0; i < kPer; ++i) got[t].push_back((*g)->NextID().value);
      });
    for (auto& t : ts) t.join();
    std::vector<uint64_t> all;
    for (auto& v : got) {
      // Sorted still allows equal neighbours; repeats, within a thread or across threads, are
      // caught by the merged check below.
      EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));  // one caller's ids grow
      all.insert(all.end(), v.begin(), v.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "algorithm " << int(algo);
  }
}

TEST(IdGen, SonyflakeLayoutCarriesTheMachineId) {
  id::Config cfg{0, 0x1234, 0};
  auto g = id::NewIDGenerator(cfg);
  ASSERT_TRUE(g);
  auto a = (*g)->NextID().value;
  // The low 16 bits are the machine id, and the clear top bit keeps the id positive as a signed
  // 64-bit number.
  EXPECT_EQ(a & 0xFFFF, 0x1234u);
  EXPECT_EQ(a >> 63, 0u);
}
