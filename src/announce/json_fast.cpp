// One-pass reader for the plain desired-state body. It reads straight into the
// records and declines (nullopt) at the first thing outside its subset, so it
// never has to know a message or one of Go's odder reading rules: null, letter
// case in keys, unknown or repeated keys, escapes, non-ASCII text and numbers
// out of range are all left to the full reader.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "announce/json_fast.hpp"

namespace announce {

namespace {

// String bytes read as they stand: printable ASCII (and DEL) other than the
// quote and the backslash. Any other byte ends the plain run.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// The high bit of every byte of `w` that is not plain: a quote, a backslash,
// a control byte or a non-ASCII byte. Each byte is judged on its own (no carry
// crosses into the next), so the lowest set bit marks the first such byte.
constexpr uint64_t stopBytes(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kLow7 = 0x7F * kOnes;
  constexpr uint64_t kHigh = 0x80 * kOnes;
  // Per byte b: bit 7 of ((b & 0x7F) + k) | b is set exactly when b >= 0x80 - k.
  auto atLeast = [](uint64_t x, uint64_t k) { return ((x & kLow7) + k * kOnes) | x; };
  const uint64_t quote = w ^ ('"' * kOnes);
  const uint64_t backslash = w ^ ('\\' * kOnes);
  // Bytes that are zero after the xor are the quote or backslash; bytes below
  // 0x20 are controls; bytes with the high bit are non-ASCII.
  const uint64_t notQuote = atLeast(quote, 0x7F);
  const uint64_t notBackslash = atLeast(backslash, 0x7F);
  const uint64_t notControl = atLeast(w, 0x60);
  return ((~notQuote | ~notBackslash | ~notControl) | w) & kHigh;
}

// sizeof(T) bytes from p, which need not be aligned.
template <class T>
T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether `key` is exactly `name`. The length is known when this is compiled:
// the key is compared as one or two (overlapping) words, with no library call.
template <size_t N>
bool keyIs(std::string_view key, const char (&name)[N]) {
  constexpr size_t n = N - 1;
  if (key.size() != n) return false;
  const char* k = key.data();
  if constexpr (n >= 8) {
    return load<uint64_t>(k) == load<uint64_t>(name) &&
           load<uint64_t>(k + n - 8) == load<uint64_t>(name + n - 8);
  } else if constexpr (n >= 4) {
    return load<uint32_t>(k) == load<uint32_t>(name) &&
           load<uint32_t>(k + n - 4) == load<uint32_t>(name + n - 4);
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (k[i] != name[i]) return false;
    }
    return true;
  }
}

// A field's position in its record, or -1 for any other key. The length
// alone nearly decides which name to compare with.
int announcementField(std::string_view key) {
  switch (key.size()) {
    case 2:
      return keyIs(key, "id") ? 0 : -1;
    case 4:
      return keyIs(key, "kind") ? 1 : -1;
    case 5:
      return keyIs(key, "match") ? 2 : -1;
    case 6:
      return keyIs(key, "action") ? 3 : -1;
    case 11:
      return keyIs(key, "communities") ? 4 : -1;
    default:
      return -1;
  }
}

int matchField(std::string_view key) {
  switch (key.size()) {
    case 10:
      return keyIs(key, "dst_prefix") ? 0 : -1;
    case 5:
      return keyIs(key, "proto") ? 1 : -1;
    case 8:
      if (keyIs(key, "src_port")) return 2;
      return keyIs(key, "dst_port") ? 3 : -1;
    case 9:
      return keyIs(key, "tcp_flags") ? 4 : -1;
    default:
      return -1;
  }
}

int actionField(std::string_view key) {
  switch (key.size()) {
    case 7:
      return keyIs(key, "discard") ? 0 : -1;
    case 14:
      return keyIs(key, "rate_limit_bps") ? 1 : -1;
    default:
      return -1;
  }
}

// Every read advances the cursor or fails, so each loop below ends within the
// body.
class Reader {
 public:
  Reader(std::string_view body, size_t max_entries, size_t max_communities)
      : p_(body.data()),
        end_(body.data() + body.size()),
        max_entries_(max_entries),
        communities_left_(max_communities) {}

  bool Body(std::vector<Announcement>& out) {
    bool seen = false;
    const bool ok = object([&](std::string_view key) {
      if (!keyIs(key, "announcements") || seen) return false;
      seen = true;
      return announcements(out);
    });
    if (!ok) return false;
    skipSpace();
    return p_ == end_;
  }

 private:
  void skipSpace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
  }

  // Steps over string bytes that stand for themselves, eight at a time where
  // the body allows, and stops at the first other byte (or the end).
  void skipPlain() {
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - p_ >= 8) {
        uint64_t w;
        std::memcpy(&w, p_, 8);
        const uint64_t stop = stopBytes(w);
        if (stop != 0) {
          p_ += std::countr_zero(stop) / 8;
          return;
        }
        p_ += 8;
      }
    }
    while (p_ < end_ && kPlainByte[static_cast<unsigned char>(*p_)]) ++p_;
  }

  // Skips whitespace and steps over `c` if it comes next.
  bool consume(char c) {
    skipSpace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // {"key": value, ...}: `member` reads the value after each key.
  template <class F>
  bool object(F&& member) {
    if (!consume('{')) return false;
    if (consume('}')) return true;
    for (;;) {
      std::string_view key;
      if (!string(key) || !consume(':') || !member(key)) return false;
      if (consume(',')) continue;
      return consume('}');
    }
  }

  // [value, ...]: `element` reads each value.
  template <class F>
  bool array(F&& element) {
    if (!consume('[')) return false;
    if (consume(']')) return true;
    for (;;) {
      if (!element()) return false;
      if (consume(',')) continue;
      return consume(']');
    }
  }

  bool string(std::string_view& s) {
    if (!consume('"')) return false;
    const char* start = p_;
    skipPlain();
    if (p_ == end_ || *p_ != '"') return false;
    s = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }

  // `out` is empty: appending is the shorter way in.
  bool string(std::string& out) {
    std::string_view s;
    if (!string(s)) return false;
    out.append(s.data(), s.size());
    return true;
  }

  // A plain decimal number no larger than Max. A leading zero followed by
  // more digits, a fraction or an exponent is left for the caller to refuse as
  // an unexpected byte.
  template <uint64_t Max, class T>
  bool number(T& out) {
    skipSpace();
    if (p_ == end_ || !isDigit(*p_)) return false;
    uint64_t v = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      // The bound is checked without a division per digit.
      while (p_ < end_ && isDigit(*p_)) {
        const auto d = static_cast<uint64_t>(*p_ - '0');
        if constexpr (Max == UINT64_MAX) {
          if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, d, &v)) return false;
        } else {
          static_assert(Max < UINT64_MAX / 10);
          v = v * 10 + d;  // v was at most Max: no wrap
          if (v > Max) return false;
        }
        ++p_;
      }
    }
    out = static_cast<T>(v);
    return true;
  }

  bool boolean(bool& out) {
    skipSpace();
    const auto rest = static_cast<size_t>(end_ - p_);
    if (rest >= 4 && std::memcmp(p_, "true", 4) == 0) {
      out = true;
      p_ += 4;
      return true;
    }
    if (rest >= 5 && std::memcmp(p_, "false", 5) == 0) {
      out = false;
      p_ += 5;
      return true;
    }
    return false;
  }

  bool announcements(std::vector<Announcement>& out) {
    // A record as the writer puts it takes at least 57 bytes and a comma, so for
    // its bodies this is room enough from the start; smaller hand-written
    // records just grow the list. Room never written to (a body of a few long
    // strings) costs address space, not memory.
    out.reserve(std::min(static_cast<size_t>(end_ - p_) / 58 + 1, max_entries_));
    return array([&] { return out.size() < max_entries_ && announcement(out.emplace_back()); });
  }

  bool announcement(Announcement& a) {
    unsigned seen = 0;
    return object([&](std::string_view key) {
      const int f = announcementField(key);
      if (f < 0 || (seen & (1u << f)) != 0) return false;
      seen |= 1u << f;
      switch (f) {
        case 0:
          return string(a.ID);
        case 1:
          return string(a.Kind);
        case 2:
          return match(a.Match);
        case 3:
          return action(a.Action);
        default:
          return array([&] {
            if (communities_left_ == 0) return false;
            --communities_left_;
            return string(a.Communities.emplace_back());
          });
      }
    });
  }

  bool match(Match& m) {
    unsigned seen = 0;
    return object([&](std::string_view key) {
      const int f = matchField(key);
      if (f < 0 || (seen & (1u << f)) != 0) return false;
      seen |= 1u << f;
      switch (f) {
        case 0:
          return string(m.DstPrefix);
        case 1:
          return number<UINT8_MAX>(m.Proto);
        case 2:
          return number<UINT16_MAX>(m.SrcPort);
        case 3:
          return number<UINT16_MAX>(m.DstPort);
        default:
          return number<UINT8_MAX>(m.TCPFlags);
      }
    });
  }

  bool action(Action& a) {
    unsigned seen = 0;
    return object([&](std::string_view key) {
      const int f = actionField(key);
      if (f < 0 || (seen & (1u << f)) != 0) return false;
      seen |= 1u << f;
      if (f == 0) return boolean(a.Discard);
      return number<UINT64_MAX>(a.RateLimitBps);
    });
  }

  const char* p_;
  const char* end_;
  size_t max_entries_;
  size_t communities_left_;
};

}  // namespace

std::optional<std::vector<Announcement>> DecodeDesiredFast(std::string_view body,
                                                           size_t max_entries,
                                                           size_t max_communities) {
  std::vector<Announcement> out;
  if (!Reader(body, max_entries, max_communities).Body(out)) return std::nullopt;
  return out;
}

}  // namespace announce
