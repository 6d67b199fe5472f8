#include "config/yaml_strict.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

namespace config::yaml {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

class LenientSyntaxFinder {
 public:
  explicit LenientSyntaxFinder(std::string_view source) : source_(source) {}

  std::optional<std::string> Walk(const YAML::Node& n) {
    if (!n.IsDefined() || n.IsNull()) return std::nullopt;
    // An alias names a node already seen; its position identifies it.
    if (!seen_.emplace(n.Mark().pos, n.Type()).second) return std::nullopt;
    if (n.IsScalar()) return CheckQuoteClosed(n);
    if (n.IsSequence()) {
      for (const YAML::Node& e : n) {
        if (auto problem = Walk(e)) return problem;
      }
      return std::nullopt;
    }
    for (auto it = n.begin(); it != n.end(); ++it) {
      YAML::Node key = it->first;
      YAML::Node value = it->second;
      // A key written with its colon has its (empty) value after the colon;
      // yaml-cpp places the value of a colon-less line at the key itself.
      if (n.Style() != YAML::EmitterStyle::Flow && key.IsScalar() && value.IsNull() &&
          value.Mark().pos == key.Mark().pos) {
        return fmt::format("line {}: could not find expected ':'", key.Mark().line + 1);
      }
      if (auto problem = Walk(key)) return problem;
      if (auto problem = Walk(value)) return problem;
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> CheckQuoteClosed(const YAML::Node& n) {
    if (n.Mark().pos < 0) return std::nullopt;
    size_t i = static_cast<size_t>(n.Mark().pos);
    // Skip the node's properties: "&anchor" and "!tag", each with blanks after.
    while (i < source_.size() && (source_[i] == '&' || source_[i] == '!')) {
      while (i < source_.size() && !IsBlank(source_[i])) ++i;
      while (i < source_.size() && IsBlank(source_[i])) ++i;
    }
    if (i >= source_.size() || (source_[i] != '"' && source_[i] != '\'')) return std::nullopt;
    if (IsClosed(i)) return std::nullopt;
    return fmt::format("line {}: found unexpected end of stream", n.Mark().line + 1);
  }

  // Whether the quoted text opening at `open` has its closing quote.
  bool IsClosed(size_t open) const {
    char quote = source_[open];
    for (size_t i = open + 1; i < source_.size(); ++i) {
      if (quote == '"' && source_[i] == '\\') {
        ++i;  // an escaped character, possibly a quote
      } else if (source_[i] == quote) {
        if (quote == '\'' && i + 1 < source_.size() && source_[i + 1] == '\'') {
          ++i;  // '' is a quote inside single quotes
        } else {
          return true;
        }
      }
    }
    return false;
  }

  std::string_view source_;
  std::set<std::pair<int, YAML::NodeType::value>> seen_;
};

}  // namespace

std::optional<std::string> FindLenientSyntax(const YAML::Node& root, std::string_view source) {
  return LenientSyntaxFinder(source).Walk(root);
}

std::string NormalizeLineBreaks(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\r') {
      out.push_back(in[i]);
    } else if (i + 1 >= in.size() || in[i + 1] != '\n') {
      out.push_back('\n');
    }
  }
  return out;
}

}  // namespace config::yaml
