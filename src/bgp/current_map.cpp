/*
 * Stores the announced set in an open-addressing hash table whose slots pair a key's hash with a
 * malloc'd block holding the key text followed by the ID. Insert decides for each entry whether
 * the key alone can rebuild the record; when it cannot, the full record goes into whole_, and
 * Record reads from whichever applies. kinds_ counts entries by the text before the key's first
 * '|'. Erase updates both side tables before freeing the block. Linear probing relies on the load
 * never passing three quarters, so an empty slot always ends a probe run.
 */
#include "bgp/current_map.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

namespace bgp {

// Header of an entry's heap block; the key text and then the ID follow it.
struct CurrentMap::Entry {
  // Lengths of the two texts stored right after this header; neither text is null-terminated.
  uint32_t key_len;
  uint32_t id_len;
  bool whole;  // the record is kept in whole_, not read back from the key

  // The key starts at the first byte past the header, and the ID follows at offset key_len.
  const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};

namespace {

// One block sized for the header plus both texts, so each entry costs a single allocation.
CurrentMap::Entry* NewEntry(std::string_view key, std::string_view id, bool whole) {
  void* mem = std::malloc(sizeof(CurrentMap::Entry) + key.size() + id.size());
  if (!mem) throw std::bad_alloc();
  auto* e = static_cast<CurrentMap::Entry*>(mem);
  e->key_len = static_cast<uint32_t>(key.size());
  e->id_len = static_cast<uint32_t>(id.size());
  e->whole = whole;
  char* text = reinterpret_cast<char*>(e + 1);
  std::memcpy(text, key.data(), key.size());
  std::memcpy(text + key.size(), id.data(), id.size());
  return e;
}

// Text before the first '|', or the whole key when it has none.
std::string_view KindOf(std::string_view key) {
  return key.substr(0, key.find('|'));
}

// Parses all of s as decimal into T. Trailing text, a sign or a value beyond T's range fails; for
// example "65536" into uint16_t is rejected.
template <class T>
bool ParseUint(std::string_view s, T& out) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > std::numeric_limits<T>::max()) {
    return false;
  }
  out = static_cast<T>(v);
  return true;
}

}  // namespace

CurrentMap::~CurrentMap() {
  for (const Slot& s : slots_) std::free(s.entry);
}

uint64_t CurrentMap::Hash(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

std::string_view CurrentMap::Key(const Entry* e) {
  return {e->text(), e->key_len};
}

// Stored hashes are compared first, so most non-matching slots cost no key comparison. The scan
// ends at the first empty slot, which exists because the table is never full.
size_t CurrentMap::FindSlot(std::string_view key, uint64_t hash) const {
  if (slots_.empty()) return npos;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.entry) return npos;
    if (s.hash == hash && Key(s.entry) == key) return i;
  }
}

const CurrentMap::Entry* CurrentMap::Find(std::string_view key) const {
  const size_t i = FindSlot(key, Hash(key));
  return i == npos ? nullptr : slots_[i].entry;
}

std::optional<announce::Announcement> CurrentMap::Get(std::string_view key) const {
  const Entry* e = Find(key);
  if (!e) return std::nullopt;
  return Record(e);
}

void CurrentMap::Place(Slot s) {
  const size_t mask = slots_.size() - 1;
  size_t i = s.hash & mask;
  while (slots_[i].entry) i = (i + 1) & mask;
  slots_[i] = s;
}

void CurrentMap::Grow() {
  // Starts at 16 slots and doubles, keeping the size a power of two so that hash & mask picks the
  // home slot.
  Rehash(slots_.empty() ? 16 : slots_.size() * 2);
}

void CurrentMap::Reserve(size_t n) {
  size_t want = slots_.empty() ? 16 : slots_.size();
  while (n * 4 > want * 3) want *= 2;
  if (want != slots_.size()) Rehash(want);
}

void CurrentMap::Rehash(size_t count) {
  // Blocks are not moved, so Entry pointers survive; only slot positions change. The stored hashes
  // spare hashing the keys again.
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(count, Slot{});
  for (const Slot& s : old) {
    if (s.entry) Place(s);
  }
}

void CurrentMap::Insert(std::string_view key, const announce::Announcement& a) {
  const uint64_t hash = Hash(key);
  if (FindSlot(key, hash) != npos) return;
  // At most three quarters full, so probe runs stay short.
  if ((size_ + 1) * 4 > slots_.size() * 3) Grow();

  // Reads the key back and compares it with the ID copied over, so only the other fields decide. A
  // key that does not parse is also kept whole.
  auto back = ParseCanonicalKey(key);
  bool whole = true;
  if (back) {
    back->ID = a.ID;
    whole = !(*back == a);
  }
  Entry* e = NewEntry(key, a.ID, whole);
  if (whole) {
    try {
      whole_.emplace(e, a);
    } catch (...) {
      std::free(e);
      throw;
    }
  }
  Place(Slot{hash, e});
  ++size_;
  auto kind = kinds_.find(KindOf(key));
  if (kind == kinds_.end()) kind = kinds_.emplace(std::string(KindOf(key)), 0).first;
  ++kind->second;
}

size_t CurrentMap::SlotOf(const Entry* e, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    // Finds the slot by pointer identity, so e must be an entry held by this map.
    if (slots_[i].entry == e) return i;
  }
}

void CurrentMap::Erase(const Entry* e) {
  const std::string_view key = Key(e);
  size_t hole = SlotOf(e, Hash(key));
  // Counts and whole_ are updated before the free, because key views into the block and whole_ is
  // keyed by its address.
  if (auto kind = kinds_.find(KindOf(key)); kind != kinds_.end() && --kind->second == 0) {
    kinds_.erase(kind);
  }
  if (e->whole) whole_.erase(e);
  std::free(slots_[hole].entry);
  --size_;

  // Backward-shift deletion: pull later members of the probe run into the
  // hole unless that would move them before their home slot.
  const size_t mask = slots_.size() - 1;
  for (size_t j = (hole + 1) & mask; slots_[j].entry; j = (j + 1) & mask) {
    const size_t home = slots_[j].hash & mask;
    // An entry stays if its home lies cyclically in (hole, j], since moving it would put it before
    // its home. With mask 15 and the hole at 3, an entry at 5 whose home is 4 stays; one whose
    // home is 2 moves into 3.
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole] = Slot{};
}

announce::Announcement CurrentMap::Record(const Entry* e) const {
  if (e->whole) return whole_.at(e);
  // An entry is non-whole only if its key parsed at Insert, so the dereference holds; the ID is
  // then copied from the bytes after the key.
  announce::Announcement a = *ParseCanonicalKey(Key(e));
  a.ID.assign(e->text() + e->key_len, e->id_len);
  return a;
}

std::vector<const CurrentMap::Entry*> CurrentMap::Sorted() const {
  std::vector<const Entry*> out;
  out.reserve(size_);
  for (const Slot& s : slots_) {
    if (s.entry) out.push_back(s.entry);
  }
  // Plain byte comparison of the keys.
  std::sort(out.begin(), out.end(), [](const Entry* x, const Entry* y) { return Key(x) < Key(y); });
  return out;
}

std::optional<announce::Announcement> ParseCanonicalKey(std::string_view key) {
  // kind|dst_prefix|proto|src_port|dst_port|tcp_flags|discard|rate|[c1 c2]
  std::string_view field[8];
  // Takes the eight '|'-ended fields. Everything after the eighth bar is the bracketed community
  // list, so any bars inside it stay in the list.
  for (auto& f : field) {
    const size_t bar = key.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    f = key.substr(0, bar);
    key.remove_prefix(bar + 1);
  }
  if (key.size() < 2 || key.front() != '[' || key.back() != ']') return std::nullopt;

  announce::Announcement a;
  a.Kind = field[0];
  a.Match.DstPrefix = field[1];
  if (!ParseUint(field[2], a.Match.Proto) || !ParseUint(field[3], a.Match.SrcPort) ||
      !ParseUint(field[4], a.Match.DstPort) || !ParseUint(field[5], a.Match.TCPFlags) ||
      !ParseUint(field[7], a.Action.RateLimitBps)) {
    return std::nullopt;
  }
  // Only the exact words true and false are accepted.
  if (field[6] == "true") {
    a.Action.Discard = true;
  } else if (field[6] != "false") {
    return std::nullopt;
  }
  std::string_view list = key.substr(1, key.size() - 2);
  // Splits communities on single spaces. "[]" gives none, and "[a  b]" gives a, an empty community
  // and b.
  while (!list.empty()) {
    const size_t sp = list.find(' ');
    a.Communities.emplace_back(list.substr(0, sp));
    if (sp == std::string_view::npos) break;
    list.remove_prefix(sp + 1);
    if (list.empty()) a.Communities.emplace_back();  // a trailing empty community
  }
  return a;
}

}  // namespace bgp
