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

  // Additions, ascending key order: every desired key not yet current. The
  // speaker gets them as one ordered batch; each result is then applied in
  // the same order, so the outcome is that of one call per entry.
  std::vector<const Keyed*> toAdd;
  std::vector<const announce::Announcement*> adds;
  for (const auto& k : want) {
    if (current.count(k.key)) continue;
    toAdd.push_back(&k);
    adds.push_back(k.entry);
  }
  const auto added = ops.addAll(ctx, adds);
  for (size_t i = 0; i < toAdd.size(); ++i) {
    if (!added[i].ok()) {
      errs.push_back(added[i].error().Wrap("announce " + toAdd[i]->key));
      continue;
    }
    current.emplace(toAdd[i]->key, *toAdd[i]->entry);
    ++r.added;
  }

  // Withdrawals, ascending key order over current as it is now.
  std::vector<CurrentMap::iterator> toDel;
  std::vector<const announce::Announcement*> dels;
  for (auto it = current.begin(); it != current.end(); ++it) {
    if (contains(want, it->first)) continue;
    toDel.push_back(it);
    dels.push_back(&it->second);
  }
  const auto withdrawn = ops.delAll(ctx, dels);
  for (size_t i = 0; i < toDel.size(); ++i) {
    if (!withdrawn[i].ok()) {
      errs.push_back(withdrawn[i].error().Wrap("withdraw " + toDel[i]->first));
      continue;
    }
    current.erase(toDel[i]);
    ++r.withdrawn;
  }

  if (!errs.empty()) r.status = util::JoinErrors(errs);
  return r;
}

}  // namespace bgp
