// planDiff and diffApply: what it takes to bring the current set in line
// with a desired list, and doing it.
//
// A repeated PUT of a large set that changes nothing is the common case (a
// detector re-sends its whole set every few seconds), so the walk over the
// desired list only looks each key up: no sorting, no map of the desired
// list. Only the differences are collected, sorted and handed on.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bgp/server.hpp"
#include "util/run_beside.hpp"

namespace bgp {

std::string_view DiffPlan::AddKey(size_t i) const {
  return std::string_view(keys_).substr(adds_[i].key_at, adds_[i].key_len);
}

namespace {

// Looks up desired[from, to) in `current`: marks the slots named (another
// walk may mark the same slot at the same time, hence the atomic access)
// and calls missing(index, key) for each entry that is not current yet, in
// list order. Lookups go in groups, so the cache misses of a group overlap
// (see CurrentMap::PrefetchSlot).
template <class Missing>
void lookUp(const CurrentMap& current, const std::vector<announce::Announcement>& desired,
            size_t from, size_t to, std::vector<uint8_t>& named, Missing&& missing) {
  constexpr size_t kGroup = 16;
  std::string keys;  // the group's keys, one after the other
  size_t key_end[kGroup];
  uint64_t hashes[kGroup];
  for (size_t at = from; at < to; at += kGroup) {
    const size_t n = std::min(kGroup, to - at);
    keys.clear();
    for (size_t i = 0; i < n; ++i) {
      desired[at + i].AppendCanonicalKey(keys);
      key_end[i] = keys.size();
      hashes[i] = CurrentMap::Hash(std::string_view(keys).substr(
          i ? key_end[i - 1] : 0, key_end[i] - (i ? key_end[i - 1] : 0)));
      current.PrefetchSlot(hashes[i]);
    }
    for (size_t i = 0; i < n; ++i) current.PrefetchEntry(hashes[i]);
    for (size_t i = 0; i < n; ++i) {
      const size_t begin = i ? key_end[i - 1] : 0;
      const std::string_view key = std::string_view(keys).substr(begin, key_end[i] - begin);
      const size_t slot = current.FindSlot(key, hashes[i]);
      if (slot == CurrentMap::npos) {
        missing(at + i, key);
        continue;
      }
      std::atomic_ref<uint8_t> mark(named[slot]);
      if (mark.load(std::memory_order_relaxed) == 0) mark.store(1, std::memory_order_relaxed);
    }
  }
}

}  // namespace

DiffPlan planDiff(const CurrentMap& current, const std::vector<announce::Announcement>& desired) {
  DiffPlan plan;

  // One pass over the desired list: mark the current entries it names, and
  // set aside the ones it adds. A long list is walked in two halves at once.
  // The second half only notes which entries it adds; their keys are made
  // again here, after the first half's, as in one walk. (Only a first PUT
  // adds many, and memory the second thread took would stay with its arena.)
  std::vector<uint8_t> named(current.SlotCount());
  std::vector<DiffPlan::Add> candidates;
  auto add = [&](size_t i, std::string_view key) {
    candidates.push_back({plan.keys_.size(), key.size(), &desired[i]});
    plan.keys_ += key;
  };
  if (desired.size() < util::kRunBesideFrom) {
    lookUp(current, desired, 0, desired.size(), named, add);
  } else {
    const size_t mid = desired.size() / 2;
    std::vector<size_t> later;
    later.reserve(desired.size() - mid);
    util::RunBeside([&] { lookUp(current, desired, 0, mid, named, add); },
                    [&] {
                      lookUp(current, desired, mid, desired.size(), named,
                             [&](size_t i, std::string_view) { later.push_back(i); });
                    });
    std::string key;
    for (size_t i : later) {
      key.clear();
      desired[i].AppendCanonicalKey(key);
      add(i, key);
    }
  }
  const auto named_count = static_cast<size_t>(std::count(named.begin(), named.end(), uint8_t{1}));

  // Withdrawals: current entries the list does not name, in ascending key
  // order. Entries stay put in memory when others are added, so these stay
  // valid while the additions are applied (what is added is desired, never
  // one of these).
  if (named_count < current.size()) {
    plan.withdrawals_.reserve(current.size() - named_count);
    for (size_t s = 0; s < current.SlotCount(); ++s) {
      if (current.AtSlot(s) && !named[s]) plan.withdrawals_.push_back(current.AtSlot(s));
    }
    std::sort(plan.withdrawals_.begin(), plan.withdrawals_.end(),
              [](const CurrentMap::Entry* x, const CurrentMap::Entry* y) {
                return CurrentMap::Key(x) < CurrentMap::Key(y);
              });
  }

  // Additions, ascending key order; of entries sharing a key the later one in
  // the list wins (its ID is the one stored).
  auto keyOf = [&](const DiffPlan::Add& c) {
    return std::string_view(plan.keys_).substr(c.key_at, c.key_len);
  };
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [&](const DiffPlan::Add& x, const DiffPlan::Add& y) { return keyOf(x) < keyOf(y); });
  plan.adds_.reserve(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i + 1 < candidates.size() && keyOf(candidates[i + 1]) == keyOf(candidates[i])) continue;
    plan.adds_.push_back(candidates[i]);
  }
  return plan;
}

api::ApplyResult diffApply(std::stop_token ctx, pathOps& ops, CurrentMap& current,
                           const std::vector<announce::Announcement>& desired) {
  api::ApplyResult r;
  std::vector<util::Error> errs;
  const DiffPlan plan = planDiff(current, desired);

  // The speaker gets the additions as one ordered batch; each result is then
  // applied in the same order, so the outcome is that of one call per entry.
  if (plan.AddCount() > 0) {
    std::vector<const announce::Announcement*> adds;
    adds.reserve(plan.AddCount());
    for (size_t i = 0; i < plan.AddCount(); ++i) adds.push_back(&plan.AddEntry(i));
    const auto added = ops.addAll(ctx, adds);
    current.Reserve(current.size() + adds.size());
    for (size_t i = 0; i < plan.AddCount(); ++i) {
      const std::string_view k = plan.AddKey(i);
      if (!added[i].ok()) {
        errs.push_back(added[i].error().Wrap("announce " + std::string(k)));
        continue;
      }
      current.Insert(k, plan.AddEntry(i));
      ++r.added;
    }
  }

  const auto& unnamed = plan.Withdrawals();
  if (!unnamed.empty()) {
    std::vector<announce::Announcement> records;
    records.reserve(unnamed.size());
    for (const auto* e : unnamed) records.push_back(current.Record(e));
    std::vector<const announce::Announcement*> dels;
    dels.reserve(records.size());
    for (const auto& rec : records) dels.push_back(&rec);
    const auto withdrawn = ops.delAll(ctx, dels);
    for (size_t i = 0; i < unnamed.size(); ++i) {
      if (!withdrawn[i].ok()) {
        errs.push_back(
            withdrawn[i].error().Wrap("withdraw " + std::string(CurrentMap::Key(unnamed[i]))));
        continue;
      }
      current.Erase(unnamed[i]);
      ++r.withdrawn;
    }
  }

  if (!errs.empty()) r.status = util::JoinErrors(errs);
  return r;
}

}  // namespace bgp
