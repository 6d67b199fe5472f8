#pragma once
// The announced set: canonical key → the record that was originated.
//
// It lives as long as the daemon and holds as many entries as the largest
// PUT (100,000 and more), and a repeated PUT looks up every desired key in
// it, so it is built for size and lookups:
// - one heap block per entry holding the key text and the ID; every other
//   field of the record is read back from the key, which spells them all out.
//   A record that its key does not give back exactly (a community holding a
//   space, say) is kept whole beside the map;
// - an open-addressing hash table of (hash, block) slots with linear probing;
// - ordered walks (listings, withdrawals) sort on demand.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "announce/announcement.hpp"

namespace bgp {

class CurrentMap {
 public:
  // One stored entry; a pointer to it stays valid until that entry is erased.
  struct Entry;

  CurrentMap() = default;
  ~CurrentMap();
  CurrentMap(const CurrentMap&) = delete;
  CurrentMap& operator=(const CurrentMap&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The hash the map files `key` under.
  static uint64_t Hash(std::string_view key);

  // The slot holding `key` (hash from Hash), or npos. Slot numbers stay put
  // until the next Insert or Erase.
  static constexpr size_t npos = ~size_t{0};
  size_t FindSlot(std::string_view key, uint64_t hash) const;
  size_t SlotCount() const { return slots_.size(); }
  // The entry in `slot`, or nullptr for a free slot.
  const Entry* AtSlot(size_t slot) const { return slots_[slot].entry; }

  // Hints for a run of lookups: fetch the home slot of `hash` into the
  // cache, and once that is in, the entry it holds. A large repeated PUT
  // looks up 100,000 keys at random places; overlapping these fetches
  // instead of waiting for each in turn is most of its cost.
  void PrefetchSlot(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  void PrefetchEntry(uint64_t hash) const {
    if (slots_.empty()) return;
    const Slot& s = slots_[hash & (slots_.size() - 1)];
    if (s.entry && s.hash == hash) __builtin_prefetch(s.entry);
  }

  const Entry* Find(std::string_view key) const;
  bool contains(std::string_view key) const { return Find(key) != nullptr; }
  std::optional<announce::Announcement> Get(std::string_view key) const;

  // Stores `a` under `key`, which must be a.CanonicalKey(). A key already
  // held is left as it is.
  void Insert(std::string_view key, const announce::Announcement& a);
  void Erase(const Entry* e);
  // Room for `n` entries without growing (slot numbers change).
  void Reserve(size_t n);

  static std::string_view Key(const Entry* e);
  // The stored record, rebuilt.
  announce::Announcement Record(const Entry* e) const;

  // Every entry, in ascending byte order of the keys.
  std::vector<const Entry*> Sorted() const;

  // Entries per kind, kept up to date by Insert and Erase.
  const std::map<std::string, int64_t, std::less<>>& KindCounts() const { return kinds_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    Entry* entry = nullptr;
  };

  size_t SlotOf(const Entry* e, uint64_t hash) const;
  void Grow();
  void Rehash(size_t count);
  void Place(Slot s);

  std::vector<Slot> slots_;  // a power of two in size, or empty
  size_t size_ = 0;
  std::unordered_map<const Entry*, announce::Announcement> whole_;
  std::map<std::string, int64_t, std::less<>> kinds_;
};

// Reads a canonical key back into a record (ID left empty); nullopt when the
// text is not one. For a record whose fields hold '|' or a community holds a
// space (or is the only, empty, community) the result differs from the
// record the key was made from.
std::optional<announce::Announcement> ParseCanonicalKey(std::string_view key);

}  // namespace bgp
