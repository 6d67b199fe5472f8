// diffApply: brings the current set in line with a desired list.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bgp/server.hpp"

namespace bgp {
namespace {

struct Keyed {
  std::string key;
  const announce::Announcement* entry;
};

// The desired list keyed and sorted by canonical key; of entries sharing a key
// the later one in the list wins (its ID is the one stored).
std::vector<Keyed> keyDesired(const std::vector<announce::Announcement>& desired) {
  std::vector<Keyed> keyed;
  keyed.reserve(desired.size());
  for (const auto& a : desired) keyed.push_back({a.CanonicalKey(), &a});
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& x, const Keyed& y) { return x.key < y.key; });
  // Keep the last of every run of equal keys.
  std::vector<Keyed> out;
  out.reserve(keyed.size());
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (i + 1 < keyed.size() && keyed[i + 1].key == keyed[i].key) continue;
    out.push_back(std::move(keyed[i]));
  }
  return out;
}

bool contains(const std::vector<Keyed>& sorted, const std::string& key) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                             [](const Keyed& k, const std::string& v) { return k.key < v; });
  return it != sorted.end() && it->key == key;
}

}  // namespace

api::ApplyResult diffApply(std::stop_token ctx, pathOps& ops, CurrentMap& current,
                           const std::vector<announce::Announcement>& desired) {
  api::ApplyResult r;
  std::vector<util::Error> errs;
  const std::vector<Keyed> want = keyDesired(desired);

  // Additions, ascending key order. `current` is ordered too, so a hint walk
  // keeps this linear when most entries are already announced.
  auto hint = current.begin();
  for (const auto& k : want) {
    hint = current.lower_bound(k.key);
    if (hint != current.end() && hint->first == k.key) continue;
    if (auto st = ops.add(ctx, *k.entry); !st) {
      errs.push_back(st.error().Wrap("announce " + k.key));
      continue;
    }
    hint = current.emplace_hint(hint, k.key, *k.entry);
    ++r.added;
  }

  // Withdrawals, ascending key order over current as it is now.
  for (auto it = current.begin(); it != current.end();) {
    if (contains(want, it->first)) {
      ++it;
      continue;
    }
    if (auto st = ops.del(ctx, it->second); !st) {
      errs.push_back(st.error().Wrap("withdraw " + it->first));
      ++it;
      continue;
    }
    it = current.erase(it);
    ++r.withdrawn;
  }

  if (!errs.empty()) r.status = util::JoinErrors(errs);
  return r;
}

}  // namespace bgp
