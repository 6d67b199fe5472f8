#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bgp/server.hpp"
#include "util/run_beside.hpp"

namespace bgp {
namespace {

using announce::Announcement;

// Records every call; refuses the keys it is told to refuse.
class RecordingOps : public pathOps {
 public:
  std::vector<std::string> calls;  // "add <key>" / "del <key>"
  std::set<std::string> refuse;

  util::Status add(std::stop_token, const Announcement& a) override { return record("add", a); }
  util::Status del(std::stop_token, const Announcement& a) override { return record("del", a); }

 private:
  util::Status record(const char* op, const Announcement& a) {
    const std::string key = a.CanonicalKey();
    calls.push_back(std::string(op) + " " + key);
    if (refuse.count(key)) return util::Error{"speaker says no"};
    return {};
  }
};

Announcement rtbh(const char* prefix, const char* id = "", std::vector<std::string> comms = {}) {
  Announcement a;
  a.ID = id;
  a.Kind = "rtbh";
  a.Match.DstPrefix = prefix;
  a.Communities = std::move(comms);
  return a;
}

Announcement flow(const char* prefix, bool discard, uint64_t rate = 0) {
  Announcement a;
  a.Kind = "flowspec";
  a.Match.DstPrefix = prefix;
  a.Action = {discard, rate};
  return a;
}

class DiffApplyTest : public ::testing::Test {
 protected:
  RecordingOps ops;
  CurrentMap current;

  api::ApplyResult apply(const std::vector<Announcement>& desired) {
    ops.calls.clear();
    return diffApply({}, ops, current, desired);
  }
};

TEST_F(DiffApplyTest, AddsInKeyOrderThenWithdrawsInKeyOrder) {
  auto r = apply({rtbh("203.0.113.9/32"), rtbh("203.0.113.7/32"), flow("203.0.113.0/24", true)});
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.added, 3);
  EXPECT_EQ(r.withdrawn, 0);
  EXPECT_EQ(ops.calls, (std::vector<std::string>{
                           "add flowspec|203.0.113.0/24|0|0|0|0|true|0|[]",
                           "add rtbh|203.0.113.7/32|0|0|0|0|false|0|[]",
                           "add rtbh|203.0.113.9/32|0|0|0|0|false|0|[]",
                       }));

  // The same list again: no speaker call at all.
  r = apply({rtbh("203.0.113.9/32"), rtbh("203.0.113.7/32"), flow("203.0.113.0/24", true)});
  EXPECT_EQ(r.added, 0);
  EXPECT_EQ(r.withdrawn, 0);
  EXPECT_TRUE(ops.calls.empty());

  // Empty list: everything withdrawn in key order.
  r = apply({});
  EXPECT_EQ(r.added, 0);
  EXPECT_EQ(r.withdrawn, 3);
  EXPECT_EQ(ops.calls.front(), "del flowspec|203.0.113.0/24|0|0|0|0|true|0|[]");
  EXPECT_EQ(ops.calls.back(), "del rtbh|203.0.113.9/32|0|0|0|0|false|0|[]");
  EXPECT_TRUE(current.empty());
}

TEST_F(DiffApplyTest, DuplicateKeysLaterIdWinsAndStoredIdStays) {
  auto r = apply({rtbh("203.0.113.7/32", "first"), rtbh("203.0.113.7/32", "second")});
  EXPECT_EQ(r.added, 1);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current.Record(current.Sorted().front()).ID, "second");

  r = apply({rtbh("203.0.113.7/32", "third")});
  EXPECT_EQ(r.added, 0);
  EXPECT_TRUE(ops.calls.empty());
  EXPECT_EQ(current.Record(current.Sorted().front()).ID, "second");
}

TEST_F(DiffApplyTest, FailuresAreJoinedAdditionsFirstAndEveryEntryTried) {
  apply({flow("203.0.113.0/24", false, 1000), rtbh("203.0.113.1/32")});
  const std::string flowKey = "flowspec|203.0.113.0/24|0|0|0|0|false|1000|[]";
  const std::string badKey = "rtbh|203.0.113.7/32|0|0|0|0|false|0|[bad]";
  ops.refuse = {flowKey, badKey};

  auto r =
      apply({rtbh("203.0.113.1/32"), rtbh("203.0.113.7/32", "", {"bad"}), rtbh("203.0.113.9/32")});
  EXPECT_EQ(r.added, 1);      // .9 went through after the failing .7
  EXPECT_EQ(r.withdrawn, 0);  // the flowspec withdrawal was refused
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().message,
            "announce " + badKey + ": speaker says no\nwithdraw " + flowKey + ": speaker says no");
  // The refused withdrawal stays current; the refused addition is not.
  EXPECT_TRUE(current.contains(flowKey));
  EXPECT_FALSE(current.contains(badKey));

  // Next request tries both again.
  ops.refuse.clear();
  r = apply({rtbh("203.0.113.1/32"), rtbh("203.0.113.7/32", "", {"bad"}), rtbh("203.0.113.9/32")});
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.withdrawn, 1);
}

TEST_F(DiffApplyTest, ReplacementOriginatesNewBeforeWithdrawingOld) {
  apply({rtbh("203.0.113.7/32", "", {"1:1", "2:2"})});
  auto r = apply({rtbh("203.0.113.7/32", "", {"2:2", "1:1"})});
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(r.withdrawn, 1);
  EXPECT_EQ(ops.calls, (std::vector<std::string>{
                           "add rtbh|203.0.113.7/32|0|0|0|0|false|0|[2:2 1:1]",
                           "del rtbh|203.0.113.7/32|0|0|0|0|false|0|[1:1 2:2]",
                       }));
}

// The plan lists exactly the calls the apply then makes, in the same order,
// with the IDs that will be stored (additions) or are stored (withdrawals),
// and computing it changes nothing.
TEST_F(DiffApplyTest, PlanNamesTheCallsTheApplyMakes) {
  apply({rtbh("203.0.113.1/32", "one"), rtbh("203.0.113.7/32", "seven", {"1:1", "2:2"}),
         flow("203.0.113.0/24", false, 1000)});
  struct Case {
    const char* name;
    std::vector<Announcement> desired;
    std::vector<std::string> withdrawn_ids;
  };
  const Case cases[] = {
      {"nothing to do",
       {rtbh("203.0.113.1/32", "other id"), rtbh("203.0.113.7/32", "", {"1:1", "2:2"}),
        flow("203.0.113.0/24", false, 1000)},
       {}},
      {"add and withdraw, duplicates",
       {rtbh("203.0.113.9/32", "a"), rtbh("203.0.113.1/32"), rtbh("203.0.113.9/32", "b"),
        rtbh("203.0.113.7/32", "", {"2:2", "1:1"}), flow("203.0.113.0/24", true)},
       {"", "seven"}},
      {"withdraw all", {}, {"", "one", "", "b"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<std::string> planned;
    std::vector<std::string> ids;
    std::vector<std::string> withdrawn_ids;
    {
      const DiffPlan plan = planDiff(current, tc.desired);
      for (size_t i = 0; i < plan.AddCount(); ++i) {
        planned.push_back("add " + std::string(plan.AddKey(i)));
        ids.push_back(plan.AddEntry(i).ID);
      }
      for (const auto* e : plan.Withdrawals()) {
        planned.push_back("del " + std::string(CurrentMap::Key(e)));
        withdrawn_ids.push_back(current.Record(e).ID);
      }
    }
    EXPECT_EQ(withdrawn_ids, tc.withdrawn_ids);
    auto r = apply(tc.desired);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(ops.calls, planned);
    EXPECT_EQ(static_cast<size_t>(r.added + r.withdrawn), planned.size());
    // An addition's planned ID is the one the apply stored.
    for (size_t i = 0; i < ids.size(); ++i) {
      const std::string key = planned[i].substr(4);
      ASSERT_TRUE(current.contains(key)) << key;
      EXPECT_EQ(current.Get(key)->ID, ids[i]) << key;
    }
  }
}

// A list long enough to be looked up in two halves plans as one walk:
// additions in key order with the later of equal keys winning across the
// halves, and every current entry named by either half kept.
TEST(PlanDiff, LongListsPlanAsOneWalk) {
  const uint32_t n = 3 * static_cast<uint32_t>(util::kRunBesideFrom);
  auto prefix = [](uint32_t i) { return netaddr::Addr::FromV4(0x0A000000u + i).String() + "/32"; };
  CurrentMap current;
  for (uint32_t i = 0; i < n; ++i) {
    if (i % 7 == 0) continue;  // not current: desired ones are additions
    const Announcement a = rtbh(prefix(i).c_str(), "old");
    current.Insert(a.CanonicalKey(), a);
  }
  std::vector<Announcement> desired;
  for (uint32_t i = 0; i < n; ++i) {
    if (i % 5 == 0) continue;  // current ones among these are withdrawn
    desired.push_back(rtbh(prefix(i).c_str(), ("d" + std::to_string(i)).c_str()));
  }
  // The same new key early in the first half and late in the second; the
  // same current key in both halves.
  desired.insert(desired.begin() + 1, rtbh(prefix(n + 1).c_str(), "early"));
  desired.push_back(rtbh(prefix(n + 1).c_str(), "late"));
  desired.push_back(rtbh(prefix(1).c_str(), "again"));
  ASSERT_GE(desired.size(), util::kRunBesideFrom);

  // What one walk must give, worked out plainly.
  std::map<std::string, std::string> last_id;
  for (const auto& a : desired) last_id[a.CanonicalKey()] = a.ID;
  std::vector<std::string> want_adds, want_ids, want_dels;
  for (const auto& [key, id] : last_id) {
    if (!current.contains(key)) {
      want_adds.push_back(key);
      want_ids.push_back(id);
    }
  }
  for (const auto* e : current.Sorted()) {
    if (!last_id.count(std::string(CurrentMap::Key(e)))) {
      want_dels.push_back(std::string(CurrentMap::Key(e)));
    }
  }

  const DiffPlan plan = planDiff(current, desired);
  std::vector<std::string> adds, ids, dels;
  for (size_t i = 0; i < plan.AddCount(); ++i) {
    adds.push_back(std::string(plan.AddKey(i)));
    ids.push_back(plan.AddEntry(i).ID);
  }
  for (const auto* e : plan.Withdrawals()) dels.push_back(std::string(CurrentMap::Key(e)));
  EXPECT_EQ(adds, want_adds);
  EXPECT_EQ(ids, want_ids);
  EXPECT_EQ(dels, want_dels);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "late"), ids.end());
}

}  // namespace
}  // namespace bgp
