#include "announce/json_scan.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "announce/utf8.hpp"

namespace announce::jsonscan {

namespace {

constexpr bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
constexpr bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

constexpr int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes inside a string that need no attention: printable ASCII other than
// the quote and the backslash.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Every failure is final; the scanner stops at the first one.
struct Failure {
  util::Error error;
};

class Scanner {
 public:
  // The first pass only measures what mending would take; the second, run
  // only when something needs mending, writes the text into room reserved
  // once, so no copy is ever made of a half-grown text.
  struct Room {
    size_t bytes = 0;      // the mended value's size
    size_t stand_ins = 0;  // numbers replaced
  };

  Scanner(std::string_view body, const Room* room)
      : p_(reinterpret_cast<const unsigned char*>(body.data())), n_(body.size()), writing_(room) {
    if (room) {
      scan_.mended = true;
      scan_.fixed.reserve(room->bytes);
      scan_.stand_ins.reserve(room->stand_ins);
    }
  }

  // Spots to mend in the first value; none when that value is no object (the
  // decoder then answers from its first byte alone, and never parses it).
  bool NeedsMending() const { return mends_ > 0 && objectValue_; }
  // After Run: the room the second pass needs.
  Room Needed() const { return {pos_ + extra_, standIns_}; }

  util::Result<Scan> Run() {
    if (n_ > UINT32_MAX) return util::Error{"body too large"};
    skipSpace();
    if (pos_ == n_) return util::Error{"EOF"};
    objectValue_ = p_[pos_] == '{';
    if (!scanValues()) return std::move(failure_->error);
    scan_.end = pos_;
    if (writing_) copyUpTo(pos_);
    return std::move(scan_);
  }

 private:
  // Reads values until the top-level one is complete. Containers are kept on
  // an explicit stack, so deep nesting costs no native stack.
  bool scanValues() {
    for (;;) {
      if (!scanOneValueStart()) return false;
      if (!afterValue()) return false;
      if (stack_.empty()) return true;
    }
  }

  // Reads a scalar, or the opening of a container up to the point where the
  // next value starts (or its immediate close).
  bool scanOneValueStart() {
    for (;;) {
      skipSpace();
      if (pos_ == n_) return unexpectedEOF();
      const unsigned char c = p_[pos_];
      switch (c) {
        case '{':
          if (!push(c)) return false;
          ++pos_;
          skipSpace();
          if (pos_ == n_) return unexpectedEOF();
          if (p_[pos_] == '}') {
            stack_.pop_back();
            ++pos_;
            return true;
          }
          if (!objectKey()) return false;
          continue;  // the member's value
        case '[':
          if (!push(c)) return false;
          ++pos_;
          skipSpace();
          if (pos_ == n_) return unexpectedEOF();
          if (p_[pos_] == ']') {
            stack_.pop_back();
            ++pos_;
            return true;
          }
          continue;  // the first element
        case '"':
          return scanString();
        case 't':
          return scanLiteral("true");
        case 'f':
          return scanLiteral("false");
        case 'n':
          return scanLiteral("null");
        default:
          if (c == '-' || isDigit(c)) return scanNumber();
          return syntax(c, "looking for beginning of value");
      }
    }
  }

  // After a complete value: closes finished containers and steps over the
  // separator before the next value. Returns with the stack empty when the
  // top-level value is done.
  bool afterValue() {
    while (!stack_.empty()) {
      skipSpace();
      if (pos_ == n_) return unexpectedEOF();
      const unsigned char c = p_[pos_];
      if (stack_.back() == '{') {
        if (c == ',') {
          ++pos_;
          skipSpace();
          if (pos_ == n_) return unexpectedEOF();
          return objectKey();
        }
        if (c != '}') return syntax(c, "after object key:value pair");
      } else {
        if (c == ',') {
          ++pos_;
          return true;
        }
        if (c != ']') return syntax(c, "after array element");
      }
      stack_.pop_back();
      ++pos_;
    }
    return true;
  }

  // At the start of an object key (whitespace skipped): the key and its colon.
  bool objectKey() {
    if (p_[pos_] != '"') return syntax(p_[pos_], "looking for beginning of object key string");
    if (!scanString()) return false;
    skipSpace();
    if (pos_ == n_) return unexpectedEOF();
    if (p_[pos_] != ':') return syntax(p_[pos_], "after object key");
    ++pos_;
    return true;
  }

  bool push(unsigned char c) {
    if (stack_.size() >= kMaxDepth) return syntax(c, "exceeded max depth");
    stack_.push_back(static_cast<char>(c));
    return true;
  }

  bool scanString() {
    ++pos_;                                  // opening quote
    size_t pendingHigh = std::string::npos;  // offset of an unpaired high surrogate escape
    auto settlePending = [&] {
      if (pendingHigh != std::string::npos) mend(pendingHigh, 6, "\\ufffd");
      pendingHigh = std::string::npos;
    };
    for (;;) {
      while (pos_ < n_ && kPlainStringByte[p_[pos_]]) {
        settlePending();
        ++pos_;
      }
      if (pos_ == n_) return unexpectedEOF();
      const unsigned char c = p_[pos_];
      if (c == '"') {
        settlePending();
        ++pos_;
        return true;
      }
      if (c == '\\') {
        const size_t start = pos_;
        int unit = -1;
        if (!scanEscape(unit)) return false;
        if (unit < 0) {
          settlePending();
          continue;
        }
        const bool high = unit >= 0xD800 && unit < 0xDC00;
        const bool low = unit >= 0xDC00 && unit < 0xE000;
        if (pendingHigh != std::string::npos && low) {
          pendingHigh = std::string::npos;  // a valid pair
          continue;
        }
        settlePending();
        if (high) pendingHigh = start;
        if (low) mend(start, 6, "\\ufffd");
        continue;
      }
      if (c < 0x20) return syntax(c, "in string literal");
      settlePending();
      // c >= 0x80
      const size_t len = utf8::ValidSequenceLength(p_ + pos_, p_ + n_);
      if (len == 0) {
        mend(pos_, 1, "\xEF\xBF\xBD");  // U+FFFD
        ++pos_;
      } else {
        pos_ += len;
      }
    }
  }

  // At a backslash inside a string. Sets unit to the code unit of a \uXXXX
  // escape, leaves it -1 for the one-character escapes.
  bool scanEscape(int& unit) {
    ++pos_;
    if (pos_ == n_) return unexpectedEOF();
    const unsigned char e = p_[pos_];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++pos_;
        return true;
      case 'u':
        break;
      default:
        return syntax(e, "in string escape code");
    }
    ++pos_;
    unit = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (pos_ == n_) return unexpectedEOF();
      const int h = hexValue(p_[pos_]);
      if (h < 0) return syntax(p_[pos_], "in \\u hexadecimal character escape");
      unit = unit * 16 + h;
    }
    return true;
  }

  bool scanNumber() {
    const size_t start = pos_;
    bool exponent = false;
    if (p_[pos_] == '-') {
      ++pos_;
      if (pos_ == n_) return unexpectedEOF();
      if (!isDigit(p_[pos_])) return syntax(p_[pos_], "in numeric literal");
    }
    if (p_[pos_] == '0') {
      ++pos_;
    } else {
      skipDigits();
    }
    if (pos_ < n_ && p_[pos_] == '.') {
      ++pos_;
      if (pos_ == n_) return unexpectedEOF();
      if (!isDigit(p_[pos_])) return syntax(p_[pos_], "after decimal point in numeric literal");
      skipDigits();
    }
    if (pos_ < n_ && (p_[pos_] == 'e' || p_[pos_] == 'E')) {
      exponent = true;
      ++pos_;
      if (pos_ < n_ && (p_[pos_] == '+' || p_[pos_] == '-')) ++pos_;
      if (pos_ == n_) return unexpectedEOF();
      if (!isDigit(p_[pos_])) return syntax(p_[pos_], "in exponent of numeric literal");
      skipDigits();
    }
    // A top-level number at the very end of the body is complete; inside a
    // container the end of input is caught by afterValue.
    if (exponent || pos_ - start > 300) checkMagnitude(start);
    return true;
  }

  // The parser refuses a number whose value overflows a double; such a number
  // is well-formed JSON and out of range for every field, so it is swapped for
  // a stand-in and its text kept for the message.
  void checkMagnitude(size_t start) {
    const std::string token(reinterpret_cast<const char*>(p_ + start), pos_ - start);
    if (token == kNumberStandIn || std::isinf(std::strtod(token.c_str(), nullptr))) {
      mend(start, pos_ - start, kNumberStandIn);
      ++standIns_;
      if (writing_) {
        scan_.stand_ins.push_back(
            Span{static_cast<uint32_t>(start), static_cast<uint32_t>(pos_ - start)});
      }
    }
  }

  void skipDigits() {
    while (pos_ < n_ && isDigit(p_[pos_])) ++pos_;
  }

  bool scanLiteral(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (pos_ == n_) return unexpectedEOF();
      if (p_[pos_] != static_cast<unsigned char>(word[i])) {
        std::string context = "in literal ";
        context.append(word).append(" (expecting ").append(QuoteChar(word[i])).append(")");
        return syntax(p_[pos_], context);
      }
    }
    return true;
  }

  void skipSpace() {
    while (pos_ < n_ && isSpace(p_[pos_])) ++pos_;
  }

  // Replaces `length` bytes at `offset` in the mended text. Spots come in
  // ascending order, so the text is copied once, up to each spot in turn.
  void mend(size_t offset, size_t length, std::string_view replacement) {
    ++mends_;
    extra_ += replacement.size();
    extra_ -= length;  // never below zero overall: the text keeps its other bytes
    if (!writing_) return;
    copyUpTo(offset);
    scan_.fixed.append(replacement);
    copied_ = offset + length;
  }

  void copyUpTo(size_t offset) {
    scan_.fixed.append(reinterpret_cast<const char*>(p_ + copied_), offset - copied_);
    copied_ = offset;
  }

  bool syntax(unsigned char c, std::string_view context) {
    std::string m = "invalid character ";
    m.append(QuoteChar(c)).append(" ").append(context);
    failure_ = Failure{util::Error{std::move(m)}};
    return false;
  }

  bool unexpectedEOF() {
    failure_ = Failure{util::Error{"unexpected EOF"}};
    return false;
  }

  const unsigned char* p_;
  size_t n_;
  size_t pos_ = 0;
  const bool writing_;        // the second pass: scan_.fixed is written
  bool objectValue_ = false;  // the first value is an object
  size_t mends_ = 0;          // spots mended so far
  size_t extra_ = 0;          // bytes the mended text has beyond the value's (wraps
                              // while a number shrinks, never in the total)
  size_t standIns_ = 0;       // numbers replaced so far
  size_t copied_ = 0;         // body bytes up to here are in scan_.fixed
  std::string stack_;         // '{' or '[' per open container
  Scan scan_;
  std::optional<Failure> failure_;
};

}  // namespace

util::Result<Scan> ScanFirstValue(std::string_view body) {
  Scanner measure(body, nullptr);
  auto scan = measure.Run();
  if (!scan || !measure.NeedsMending()) return scan;
  const Scanner::Room room = measure.Needed();
  return Scanner(body, &room).Run();
}

std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  constexpr char hex[] = "0123456789abcdef";
  std::string q = "'";
  if (c >= 0x20 && c < 0x7F) {
    if (c == '\\') q.push_back('\\');
    q.push_back(static_cast<char>(c));
  } else if (c < 0x80) {
    static constexpr char kLetters[] = "abtnvfr";  // \a (7) through \r (13)
    if (c >= 7 && c <= 13) {
      q.push_back('\\');
      q.push_back(kLetters[c - 7]);
    } else {
      q.append("\\x");
      q.push_back(hex[c >> 4]);
      q.push_back(hex[c & 0xF]);
    }
  } else if (c < 0xA1 || c == 0xAD) {
    // The byte read as the code point U+0080..U+00FF: C1 controls, the
    // no-break space and the soft hyphen are not printable.
    q.append("\\u00");
    q.push_back(hex[c >> 4]);
    q.push_back(hex[c & 0xF]);
  } else {
    q.push_back(static_cast<char>(0xC0 | (c >> 6)));
    q.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  q.push_back('\'');
  return q;
}

}  // namespace announce::jsonscan
