// The client against the three-master cluster of scripts/services-extra.sh.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "framework/redis/client.h"
#include "framework/redis/errors.h"
#include "framework/redis/slots.h"
#include "tests/support/redis/redis_env.h"

namespace rd = velk::framework::redis;
namespace env = velk::testsupport::redis;
using velk::Context;

namespace {

// Plain single-node clients on every cluster node, to look behind the cluster client's back.
struct Nodes {
  std::map<std::string, std::shared_ptr<rd::Client>> by_addr;
  std::map<std::string, std::string> ids;

  Nodes() {
    for (const auto& addr : env::ClusterAddrs()) {
      auto cfg = env::SingleConfig();
      cfg.Host = addr;
      by_addr[addr] = rd::Client::New(cfg);
      ids[addr] = std::string(by_addr[addr]->Do(Context(), {"CLUSTER", "MYID"})->Str());
    }
  }
  rd::Client& at(const std::string& addr) { return *by_addr.at(addr); }

  // The master that owns the slot.
  std::string Owner(int slot) {
    auto slots = at(env::ClusterAddrs().front()).Do(Context(), {"CLUSTER", "SLOTS"});
    for (size_t i = 0; i < slots->size(); ++i) {
      auto r = (*slots)[i];
      if (r[0].Integer() <= slot && slot <= r[1].Integer())
        return std::string(r[2][0].Str()) + ":" + std::to_string(r[2][1].Integer());
    }
    return {};
  }

  std::string Other(const std::string& addr) {
    for (const auto& [a, c] : by_addr)
      if (a != addr) return a;
    return {};
  }

  // Moves an empty slot the way a resharding does: the new owner imports it and the old one
  // migrates it, then the new owner takes it (bumping its epoch, so that its claim wins over any
  // older one in the gossip) and the other nodes are told.
  void Move(int slot, const std::string& from, const std::string& to) {
    std::string s = std::to_string(slot);
    at(to).Do(Context(), {"CLUSTER", "SETSLOT", s, "IMPORTING", ids[from]});
    at(from).Do(Context(), {"CLUSTER", "SETSLOT", s, "MIGRATING", ids[to]});
    at(to).Do(Context(), {"CLUSTER", "SETSLOT", s, "NODE", ids[to]});
    for (const auto& [a, c] : by_addr)
      if (a != to) c->Do(Context(), {"CLUSTER", "SETSLOT", s, "NODE", ids[to]});
  }

  // A key of this test whose slot holds no key at all right now, so that the slot may move.
  std::string KeyInEmptySlot(const std::string& name) {
    for (int i = 0;; ++i) {
      std::string key = env::Key("{" + name + std::to_string(i) + "}");
      int slot = rd::KeySlot(key);
      auto n = at(Owner(slot)).Do(Context(), {"CLUSTER", "COUNTKEYSINSLOT", std::to_string(slot)});
      if (n && n->Integer() == 0) return key;
    }
  }
};

// A key of this test in a slot with no other key, its owner and another master. The client has
// written the key once (so it knows the slot map) and deleted it again.
struct SlotCase {
  std::string key;
  int slot = 0;
  std::string from, to;
};

SlotCase PrepareSlot(rd::Client& c, Nodes& nodes, const std::string& name) {
  SlotCase sc;
  sc.key = nodes.KeyInEmptySlot(name);
  sc.slot = rd::KeySlot(sc.key);
  EXPECT_TRUE(c.Set(Context(), sc.key, "first"));
  EXPECT_EQ(*c.Del(Context(), {sc.key}), 1);
  sc.from = nodes.Owner(sc.slot);
  sc.to = nodes.Other(sc.from);
  return sc;
}

}  // namespace

TEST(Cluster, KeysOfEveryNodeWorkAndSlotsMatchTheServer) {
  auto c = rd::Client::New(env::ClusterConfig());
  ASSERT_EQ(c->mode(), rd::Client::Mode::Cluster);
  Nodes nodes;
  Context ctx;
  std::set<std::string> owners;
  for (int i = 0; i < 30; ++i) {
    std::string k = env::Key("k" + std::to_string(i));
    ASSERT_TRUE(c->Set(ctx, k, std::to_string(i))) << k;
    auto v = c->Get(ctx, k);
    ASSERT_TRUE(v) << v.error().Text();
    EXPECT_EQ(*v, std::to_string(i));
    EXPECT_EQ(nodes.at(env::ClusterAddrs()[0]).Do(ctx, {"CLUSTER", "KEYSLOT", k})->Integer(), rd::KeySlot(k));
    owners.insert(nodes.Owner(rd::KeySlot(k)));
  }
  EXPECT_EQ(owners.size(), 3u);  // the keys spread over all masters
  EXPECT_EQ(c->Stats().total, 3u);
}

TEST(Cluster, PipelinedMultiGetAnswersInKeyOrder) {
  auto c = rd::Client::New(env::ClusterConfig());
  Context ctx;
  std::vector<std::string> keys;
  std::vector<rd::Command> sets;
  for (int i = 0; i < 12; ++i) {
    keys.push_back(env::Key("mg" + std::to_string(i)));
    if (i != 5) sets.push_back({"SET", keys.back(), "v" + std::to_string(i)});
  }
  ASSERT_FALSE(rd::FirstError(c->Pipeline(ctx, sets)));
  auto r = c->MultiGetByPipeline(ctx, keys);
  ASSERT_EQ(r.values.size(), keys.size());
  for (int i = 0; i < 12; ++i) {
    if (i == 5) {
      ASSERT_FALSE(r.values[i]);
      EXPECT_TRUE(rd::IsNotExistsError(r.values[i].error()));
    } else {
      ASSERT_TRUE(r.values[i]) << i << ": " << r.values[i].error().Text();
      EXPECT_EQ(*r.values[i], "v" + std::to_string(i));
    }
  }
  EXPECT_TRUE(rd::IsNotExistsError(r.err));
}

TEST(Cluster, FollowsMovedWhenASlotChangesOwner) {
  auto c = rd::Client::New(env::ClusterConfig());
  Nodes nodes;
  Context ctx;
  auto [key, slot, from, to] = PrepareSlot(*c, nodes, "moved");
  nodes.Move(slot, from, to);
  struct Restore {
    Nodes& n;
    int slot;
    std::string from, to, key;
    ~Restore() {
      for (auto& [a, cl] : n.by_addr) cl->Del(Context(), {key});
      n.Move(slot, to, from);
    }
  } restore{nodes, slot, from, to, key};

  auto set = c->Set(ctx, key, "after");
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ(*nodes.at(to).Get(ctx, key), "after");
  auto got = c->MultiGetByPipeline(ctx, {env::Key("other"), key});
  ASSERT_TRUE(got.values[1]) << got.values[1].error().Text();
  EXPECT_EQ(*got.values[1], "after");
}

TEST(Cluster, FollowsAskWhileASlotMigrates) {
  auto c = rd::Client::New(env::ClusterConfig());
  Nodes nodes;
  Context ctx;
  auto [key, slot, from, to] = PrepareSlot(*c, nodes, "ask");
  std::string s = std::to_string(slot);
  ASSERT_TRUE(nodes.at(to).Do(ctx, {"CLUSTER", "SETSLOT", s, "IMPORTING", nodes.ids[from]}));
  ASSERT_TRUE(nodes.at(from).Do(ctx, {"CLUSTER", "SETSLOT", s, "MIGRATING", nodes.ids[to]}));
  struct Restore {
    Nodes& n;
    std::string from, to, slot, key;
    ~Restore() {
      n.at(to).Pipeline(Context(), {{"ASKING"}, {"DEL", key}});
      n.at(from).Do(Context(), {"CLUSTER", "SETSLOT", slot, "STABLE"});
      n.at(to).Do(Context(), {"CLUSTER", "SETSLOT", slot, "STABLE"});
    }
  } restore{nodes, from, to, s, key};

  // The key is absent from the migrating owner, so the command is asked of the importing node.
  auto set = c->Set(ctx, key, "migrated");
  ASSERT_TRUE(set) << set.error().Text();
  auto behind = nodes.at(to).Pipeline(ctx, {{"ASKING"}, {"GET", key}});
  ASSERT_TRUE(behind[1]);
  EXPECT_EQ(behind[1]->Str(), "migrated");
  auto got = c->Get(ctx, key);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "migrated");
  EXPECT_EQ(nodes.Owner(slot), from);  // ASK does not move the slot
}

TEST(Cluster, ScanVisitsEveryMaster) {
  auto c = rd::Client::New(env::ClusterConfig());
  Context ctx;
  std::vector<rd::Command> sets;
  for (int i = 0; i < 60; ++i) sets.push_back({"SET", env::Key("scan:" + std::to_string(i)), "x"});
  ASSERT_FALSE(rd::FirstError(c->Pipeline(ctx, sets)));
  std::set<std::string> seen;
  ASSERT_TRUE(c->Scan(ctx, env::Key("scan:*"), 7, [&](const std::string& k) { seen.insert(k); }));
  EXPECT_EQ(seen.size(), 60u);
}

TEST(Cluster, ForcedClusterFromOneSeedFindsTheOthers) {
  auto cfg = env::ClusterConfig();
  cfg.Host = env::ClusterAddrs().back();
  cfg.ForceCluster = true;
  cfg.DB = 3;  // not passed to a cluster
  auto c = rd::Client::New(cfg);
  Context ctx;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(c->Set(ctx, env::Key("seed" + std::to_string(i)), "v"));
  EXPECT_EQ(c->Stats().total, 3u);
}

TEST(Cluster, CrossSlotCommandsAnswerTheServersError) {
  auto c = rd::Client::New(env::ClusterConfig());
  auto r = c->Del(Context(), {env::Key("{a}1"), env::Key("{b}1")});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<rd::ReplyError>(), nullptr);
  EXPECT_EQ(r.error().As<rd::ReplyError>()->Prefix(), "CROSSSLOT");
}
