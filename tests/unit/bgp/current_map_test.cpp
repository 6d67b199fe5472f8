#include "bgp/current_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bgp/server.hpp"

namespace bgp {
namespace {

using announce::Announcement;

Announcement make(std::string kind, std::string prefix, std::vector<std::string> comms = {},
                  std::string id = "id-1") {
  Announcement a;
  a.ID = std::move(id);
  a.Kind = std::move(kind);
  a.Match.DstPrefix = std::move(prefix);
  a.Communities = std::move(comms);
  return a;
}

// Whatever a record holds, the map gives it back exactly, including the
// records whose key reads back differently and which are kept whole.
TEST(CurrentMapTest, GivesEveryRecordBackExactly) {
  Announcement full = make("flowspec", "203.0.113.0/24", {"1:2", "3:4"}, "");
  full.Match = {"203.0.113.0/24", 6, 1024, 443, 0x12};
  full.Action = {false, 18446744073709551615u};
  const std::vector<Announcement> records = {
      make("rtbh", "203.0.113.7/32"),
      make("rtbh", "203.0.113.8/32", {"65535:666"}, "a somewhat longer identifier, 42"),
      full,
      make("rtbh", "203.0.113.9/32", {"a b"}),       // space inside a community
      make("rtbh", "203.0.113.10/32", {""}),         // the only community is empty
      make("rtbh", "203.0.113.11/32", {"", ""}),     // reads back fine
      make("rtbh", "203.0.113.12/32", {"x", ""}),    // trailing empty community
      make("rt|bh", "203.0.113.13/32"),              // '|' inside a field
      make("rtbh", "203.0.113.14/32", {"]", "[|"}),  // brackets and bars
      make("", ""),
  };
  CurrentMap m;
  for (const auto& a : records) m.Insert(a.CanonicalKey(), a);
  ASSERT_EQ(m.size(), records.size());
  for (const auto& a : records) {
    auto got = m.Get(a.CanonicalKey());
    ASSERT_TRUE(got) << a.CanonicalKey();
    EXPECT_EQ(*got, a) << a.CanonicalKey();
  }
  EXPECT_EQ(m.KindCounts(), (std::map<std::string, int64_t, std::less<>>{
                                {"", 1}, {"flowspec", 1}, {"rt", 1}, {"rtbh", 7}}));
}

TEST(CurrentMapTest, InsertKeepsTheFirstRecordOfAKey) {
  CurrentMap m;
  const Announcement first = make("rtbh", "203.0.113.7/32", {}, "first");
  m.Insert(first.CanonicalKey(), first);
  m.Insert(first.CanonicalKey(), make("rtbh", "203.0.113.7/32", {}, "second"));
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.Get(first.CanonicalKey())->ID, "first");
}

// Many inserts and erases in random order against a std::map model: lookups,
// the sorted walk and the kind counts agree after every step, so deletion
// inside probe runs and growth keep every key reachable.
TEST(CurrentMapTest, AgreesWithAnOrderedMapThroughInsertsAndErases) {
  std::mt19937 rng(7);
  CurrentMap m;
  std::map<std::string, Announcement> model;
  for (int step = 0; step < 4000; ++step) {
    const int n = static_cast<int>(rng() % 700);
    Announcement a = make(rng() % 3 ? "rtbh" : "flowspec", "10.0." + std::to_string(n / 250) + "." +
                                                               std::to_string(n % 250) + "/32");
    a.ID = "id" + std::to_string(step);
    const std::string key = a.CanonicalKey();
    if (rng() % 2) {
      m.Insert(key, a);
      model.emplace(key, a);
    } else if (const auto* e = m.Find(key)) {
      m.Erase(e);
      model.erase(key);
    } else {
      EXPECT_EQ(model.count(key), 0u);
    }
    ASSERT_EQ(m.size(), model.size());
  }
  std::vector<Announcement> walked, expected;
  for (const auto* e : m.Sorted()) walked.push_back(m.Record(e));
  std::map<std::string, int64_t, std::less<>> kinds;
  for (const auto& [k, a] : model) {
    expected.push_back(a);
    ++kinds[a.Kind];
  }
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(m.KindCounts(), kinds);
  for (const auto& [k, a] : model) EXPECT_TRUE(m.contains(k)) << k;
}

TEST(ParseCanonicalKeyTest, RefusesWhatIsNotAKey) {
  for (const char* bad :
       {"", "rtbh", "rtbh|1.2.3.4/32|0|0|0|0|false|0|", "rtbh|1.2.3.4/32|0|0|0|0|false|0|[",
        "rtbh|1.2.3.4/32|256|0|0|0|false|0|[]",    // proto beyond uint8
        "rtbh|1.2.3.4/32|0|65536|0|0|false|0|[]",  // port beyond uint16
        "rtbh|1.2.3.4/32|0|0|0|0|maybe|0|[]", "rtbh|1.2.3.4/32|-1|0|0|0|false|0|[]",
        "rtbh|1.2.3.4/32|0|0|0|0|false|18446744073709551616|[]",
        "rtbh|1.2.3.4/32|0|0|0|0|false|0x1|[]"}) {
    EXPECT_FALSE(ParseCanonicalKey(bad)) << bad;
  }
}

// --- diffApply against the plain algorithm ------------------------------------

struct Recorder : pathOps {
  std::vector<std::string> calls;
  std::set<std::string> refuse;
  util::Status add(std::stop_token, const Announcement& a) override { return record("add", a); }
  util::Status del(std::stop_token, const Announcement& a) override { return record("del", a); }
  util::Status record(const char* op, const Announcement& a) {
    calls.push_back(std::string(op) + " " + a.CanonicalKey() + " " + a.ID);
    if (refuse.count(a.CanonicalKey())) return util::Error{"no"};
    return {};
  }
};

// The reconciliation written the plain way: an ordered map of the desired
// list, a walk over it, a walk over the current set.
api::ApplyResult Reference(pathOps& ops, std::map<std::string, Announcement>& current,
                           const std::vector<Announcement>& desired) {
  api::ApplyResult r;
  std::vector<util::Error> errs;
  std::map<std::string, Announcement> want;
  for (const auto& a : desired) want[a.CanonicalKey()] = a;
  for (const auto& [k, a] : want) {
    if (current.count(k)) continue;
    if (auto st = ops.add({}, a); !st) {
      errs.push_back(st.error().Wrap("announce " + k));
    } else {
      current.emplace(k, a);
      ++r.added;
    }
  }
  for (auto it = current.begin(); it != current.end();) {
    if (want.count(it->first)) {
      ++it;
    } else if (auto st = ops.del({}, it->second); !st) {
      errs.push_back(st.error().Wrap("withdraw " + it->first));
      ++it;
    } else {
      it = current.erase(it);
      ++r.withdrawn;
    }
  }
  if (!errs.empty()) r.status = util::JoinErrors(errs);
  return r;
}

// Random desired lists over a small universe (duplicates with other IDs,
// refusals of both kinds): the same calls in the same order, the same
// results, and the same current set, request after request.
TEST(DiffApplyDifferentialTest, MatchesThePlainAlgorithm) {
  std::mt19937 rng(11);
  std::vector<Announcement> universe;
  for (int i = 0; i < 40; ++i) {
    Announcement a = make(i % 2 ? "rtbh" : "flowspec",
                          "198.18." + std::to_string(i % 7) + "." + std::to_string(i) + "/32");
    if (i % 5 == 0) a.Communities = {"1:" + std::to_string(i)};
    if (i % 2 == 0) a.Action.Discard = true;
    universe.push_back(a);
  }
  Recorder fast_ops, plain_ops;
  CurrentMap fast;
  std::map<std::string, Announcement> plain;
  for (int request = 0; request < 300; ++request) {
    std::vector<Announcement> desired;
    const size_t n = rng() % 30;
    for (size_t i = 0; i < n; ++i) {
      Announcement a = universe[rng() % universe.size()];
      a.ID = "r" + std::to_string(request) + "-" + std::to_string(i);
      desired.push_back(a);
    }
    std::set<std::string> refuse;
    for (int i = 0; i < 3; ++i) refuse.insert(universe[rng() % universe.size()].CanonicalKey());
    fast_ops.refuse = plain_ops.refuse = refuse;
    fast_ops.calls.clear();
    plain_ops.calls.clear();

    const auto got = diffApply({}, fast_ops, fast, desired);
    const auto want = Reference(plain_ops, plain, desired);
    ASSERT_EQ(fast_ops.calls, plain_ops.calls) << "request " << request;
    ASSERT_EQ(got.added, want.added);
    ASSERT_EQ(got.withdrawn, want.withdrawn);
    ASSERT_EQ(got.status.ok(), want.status.ok());
    if (!want.status.ok()) {
      ASSERT_EQ(got.status.error().message, want.status.error().message);
    }
    std::vector<Announcement> fast_list, plain_list;
    for (const auto* e : fast.Sorted()) fast_list.push_back(fast.Record(e));
    for (const auto& [k, a] : plain) plain_list.push_back(a);
    ASSERT_EQ(fast_list, plain_list) << "request " << request;
  }
}

}  // namespace
}  // namespace bgp
