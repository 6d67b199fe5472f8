// Decoding YAML into the configuration records. The rules and messages follow
// Go's yaml.v3 decoder, so a file is judged the way Go-based tools judge it:
// problems are collected in file order as "line N: ..." and reported together;
// a repeated key voids its mapping; null leaves a field as it is; a null list
// element is dropped; unknown keys are ignored; "<<" merges mappings.
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/yaml_input.hpp"
#include "config/yaml_scalar.hpp"
#include "config/yaml_strict.hpp"
#include "util/quote.hpp"

namespace config {
namespace {

using yaml::ResolvedScalar;

// A problem that ends decoding at once; the problems found so far are dropped.
struct FatalDecodeError {
  std::string message;
};

// Repeated keys are listed pair by pair; past this many the list stops.
constexpr size_t kMaxDuplicateReports = 1000;

// Merges within merges, deeper than any real file needs them.
constexpr size_t kMaxMergeDepth = 100;

class Decoder;

template <class T>
using DecodeFn = bool (*)(Decoder&, const YAML::Node&, T&);

template <class T>
struct Field {
  std::string_view key;
  DecodeFn<T> decode;
};

template <class T>
struct RecordSchema {
  std::string_view type_name;  // as the messages name it, e.g. "config.Peer"
  std::span<const Field<T>> fields;
};

int LineOf(const YAML::Node& n) {
  return n.Mark().line + 1;
}

bool IsAbsent(const YAML::Node& n) {
  return n.IsNull() || !n.IsDefined();
}

// The decoding functions return whether they set the value: false for a null
// or a problem, which decides whether a list element is kept.
class Decoder {
 public:
  // Aliases let a short file name the same nodes many times over; the work
  // is bounded by the size of the text, as if every node were written out.
  explicit Decoder(std::string_view source)
      : source_(source), budget_(100000 + 64 * source.size()) {}

  std::vector<std::string> problems;

  bool Text(const YAML::Node& n, std::string& out) {
    Spend();
    if (IsAbsent(n)) return false;
    if (!n.IsScalar()) return WrongShape(n, "string");
    ResolvedScalar r = ResolveScalar(n);
    if (r.kind == yaml::ScalarKind::kNull) return false;
    // Exactly as written ("0x10" stays "0x10"), except that !!binary decodes.
    out = r.kind == yaml::ScalarKind::kBinary ? std::move(r.bytes) : n.Scalar();
    return true;
  }

  bool Uint32(const YAML::Node& n, uint32_t& out) {
    return Integer(n, out, "uint32", yaml::ToUint32);
  }
  bool Int64(const YAML::Node& n, int64_t& out) { return Integer(n, out, "int64", yaml::ToInt64); }

  template <class T>
  bool List(const YAML::Node& n, std::vector<T>& out, std::string_view type_name,
            DecodeFn<T> element) {
    Spend();
    if (IsAbsent(n)) {
      out.clear();
      return true;
    }
    if (!n.IsSequence()) return WrongShape(n, type_name);
    out.clear();
    for (const YAML::Node& e : n) {
      T value{};
      if (element(*this, e, value)) out.push_back(std::move(value));
    }
    return true;
  }

  template <class T>
  bool Record(const YAML::Node& n, T& out, const RecordSchema<T>& schema) {
    Spend();
    if (IsAbsent(n)) return false;
    if (!n.IsMap()) return WrongShape(n, schema.type_name);
    if (ReportDuplicateKeys(n)) return false;
    Fields(n, out, schema, nullptr);
    return true;
  }

 private:
  void Spend() {
    if (budget_ == 0) throw FatalDecodeError{"document contains excessive aliasing"};
    --budget_;
  }

  template <class I, class Convert>
  bool Integer(const YAML::Node& n, I& out, std::string_view type_name, Convert convert) {
    Spend();
    if (IsAbsent(n)) return false;
    if (!n.IsScalar()) return WrongShape(n, type_name);
    ResolvedScalar r = ResolveScalar(n);
    if (r.kind == yaml::ScalarKind::kNull) return false;
    if (auto v = convert(r)) {
      out = *v;
      return true;
    }
    return WrongShape(n, type_name);
  }

  // Decodes the known keys of one mapping. `taken` is set while merging: the
  // names already given by the mapping that merges, which win.
  template <class T>
  void Fields(const YAML::Node& map, T& out, const RecordSchema<T>& schema,
              std::unordered_set<std::string>* taken) {
    std::optional<YAML::Node> merge;
    for (auto it = map.begin(); it != map.end(); ++it) {
      Spend();
      if (IsMergeKey(it->first)) {
        merge = it->second;
        continue;
      }
      std::string name;
      if (!Text(it->first, name)) continue;
      if (taken && !taken->insert(name).second) continue;
      for (const Field<T>& f : schema.fields) {
        if (f.key == name) {
          f.decode(*this, it->second, out);
          break;
        }
      }
    }
    if (merge) Merge(map, *merge, out, schema, taken);
  }

  // "<<: *defaults" or "<<: [*a, *b]": the merged mappings fill what the
  // mapping itself leaves unset, earlier ones first.
  template <class T>
  void Merge(const YAML::Node& parent, const YAML::Node& value, T& out,
             const RecordSchema<T>& schema, std::unordered_set<std::string>* taken) {
    std::unordered_set<std::string> own;
    if (!taken) {
      taken = &own;
      for (auto it = parent.begin(); it != parent.end(); ++it) {
        if (it->first.IsScalar()) own.insert(it->first.Scalar());
      }
    }
    if (merging_.size() == kMaxMergeDepth) throw FatalDecodeError{"merge keys nested too deeply"};
    merging_.push_back(parent);
    auto merge_one = [&](const YAML::Node& m) {
      if (!m.IsMap()) {
        throw FatalDecodeError{"map merge requires map or sequence of maps as the value"};
      }
      for (const YAML::Node& outer : merging_) {
        if (outer.is(m)) throw FatalDecodeError{ContainsItself(m)};
      }
      if (!ReportDuplicateKeys(m)) Fields(m, out, schema, taken);
    };
    if (value.IsSequence()) {
      for (const YAML::Node& m : value) merge_one(m);
    } else {
      merge_one(value);
    }
    merging_.pop_back();
  }

  // "~", "null", "Null", "NULL" or nothing at all.
  std::string NullSpelling(const YAML::Node& n) const {
    if (n.Mark().pos < 0) return "";
    std::string_view rest =
        source_.substr(std::min(source_.size(), static_cast<size_t>(n.Mark().pos)));
    if (rest.starts_with("~")) return "~";
    for (std::string_view word : {"null", "Null", "NULL"}) {
      if (rest.starts_with(word)) return std::string(word);
    }
    return "";
  }

  // "a: &a {<<: *a}". The anchor's name is read from the text at the node.
  std::string ContainsItself(const YAML::Node& n) const {
    size_t pos = n.Mark().pos >= 0 ? static_cast<size_t>(n.Mark().pos) : source_.size();
    if (pos < source_.size() && source_[pos] == '!') {  // a tag before the anchor
      pos = source_.find_first_of(" \t\r\n", pos);
      pos = pos == std::string_view::npos ? source_.size() : source_.find_first_not_of(" \t", pos);
    }
    if (pos >= source_.size() || source_[pos] != '&') return "merged mapping contains itself";
    size_t end = source_.find_first_of(" \t\r\n,[]{}", pos + 1);
    std::string_view name =
        source_.substr(pos + 1, end == std::string_view::npos ? end : end - pos - 1);
    return fmt::format("anchor '{}' value contains itself", name);
  }

  std::string_view source_;
  size_t budget_;
  std::vector<YAML::Node> merging_;  // the mappings whose merges are being read

  static bool IsMergeKey(const YAML::Node& key) {
    return key.IsScalar() && key.Tag() == "?" && key.Scalar() == "<<";
  }

  // The tag and meaning of a scalar: plain ones by their text, quoted and
  // block ones are text, explicitly tagged ones must fit their tag.
  static ResolvedScalar ResolveScalar(const YAML::Node& n) {
    const std::string& tag = n.Tag();
    if (tag == "?") return yaml::ResolvePlain(n.Scalar());
    if (tag == "!" || tag.empty()) return ResolvedScalar{"!!str", yaml::ScalarKind::kText};
    auto r = yaml::ResolveTagged(yaml::ShortTag(tag), n.Scalar());
    if (!r) throw FatalDecodeError{r.error().message};
    return *r;
  }

  // "line N: cannot unmarshal !!str `179` into int64"; lists and mappings
  // are named by their tag alone, scalars also by their first characters.
  bool WrongShape(const YAML::Node& n, std::string_view type_name) {
    std::string tag;
    if (n.IsScalar()) {
      tag = ResolveScalar(n).tag;
    } else {
      bool explicit_tag = n.Tag() != "?" && n.Tag() != "!" && !n.Tag().empty();
      tag = explicit_tag ? yaml::ShortTag(n.Tag()) : n.IsSequence() ? "!!seq" : "!!map";
    }
    std::string value;
    if (n.IsScalar()) {
      std::string text = n.Scalar();
      if (text.size() > 10) text = text.substr(0, 7) + "...";
      value = fmt::format(" `{}`", text);
    }
    problems.push_back(
        fmt::format("line {}: cannot unmarshal {}{} into {}", LineOf(n), tag, value, type_name));
    return false;
  }

  // Every pair of equal keys, ordered by the earlier key and then the later.
  bool ReportDuplicateKeys(const YAML::Node& map) {
    struct Key {
      YAML::NodeType::value kind;
      std::string text;
      int line;
      std::vector<size_t>* group;
      size_t rank;  // position within its group
    };
    std::vector<Key> keys;
    std::unordered_map<std::string, std::vector<size_t>> groups;
    for (auto it = map.begin(); it != map.end(); ++it) {
      YAML::Node k = it->first;  // a copy: `it->` yields a temporary
      // A null key is a scalar like any other, told apart by its spelling.
      auto kind = k.IsMap() || k.IsSequence() ? k.Type() : YAML::NodeType::Scalar;
      std::string text = k.IsScalar() ? k.Scalar() : k.IsNull() ? NullSpelling(k) : "";
      keys.push_back(Key{kind, text, LineOf(k), nullptr, 0});
    }
    bool repeated = false;
    for (size_t i = 0; i < keys.size(); ++i) {
      auto& group = groups[fmt::format("{}:{}", static_cast<int>(keys[i].kind), keys[i].text)];
      keys[i].group = &group;
      keys[i].rank = group.size();
      group.push_back(i);
      repeated = repeated || group.size() > 1;
    }
    if (!repeated) return false;
    size_t reported = 0;
    for (const Key& first : keys) {
      for (size_t r = first.rank + 1; r < first.group->size(); ++r) {
        if (reported++ == kMaxDuplicateReports) return true;
        const Key& later = keys[(*first.group)[r]];
        problems.push_back(fmt::format("line {}: mapping key {} already defined at line {}",
                                       later.line, util::Quote(later.text), first.line));
      }
    }
    return true;
  }
};

// The record layouts: YAML key and how its value is decoded.
const Field<Peer> kPeerFields[] = {
    {"address", [](Decoder& d, const YAML::Node& n, Peer& p) { return d.Text(n, p.Address); }},
    {"as", [](Decoder& d, const YAML::Node& n, Peer& p) { return d.Uint32(n, p.AS); }},
    {"password", [](Decoder& d, const YAML::Node& n, Peer& p) { return d.Text(n, p.Password); }},
};
const RecordSchema<Peer> kPeerSchema{"config.Peer", kPeerFields};

const Field<BGPConfig> kGracefulRestartFields[] = {
    {"restart_time",
     [](Decoder& d, const YAML::Node& n, BGPConfig& b) { return d.Int64(n, b.RestartTime); }},
};
const RecordSchema<BGPConfig> kGracefulRestartSchema{"config.GracefulRestartConfig",
                                                     kGracefulRestartFields};

const Field<BGPConfig> kBGPFields[] = {
    {"as", [](Decoder& d, const YAML::Node& n, BGPConfig& b) { return d.Uint32(n, b.AS); }},
    {"router_id",
     [](Decoder& d, const YAML::Node& n, BGPConfig& b) { return d.Text(n, b.RouterID); }},
    {"local_address",
     [](Decoder& d, const YAML::Node& n, BGPConfig& b) { return d.Text(n, b.LocalAddress); }},
    {"port", [](Decoder& d, const YAML::Node& n, BGPConfig& b) { return d.Int64(n, b.Port); }},
    {"unknown_source_log_interval",
     [](Decoder& d, const YAML::Node& n, BGPConfig& b) {
       return d.Int64(n, b.UnknownSourceLogInterval);
     }},
    {"unknown_source_log_sources",
     [](Decoder& d, const YAML::Node& n, BGPConfig& b) {
       return d.Int64(n, b.UnknownSourceLogSources);
     }},
    {"peers",
     [](Decoder& d, const YAML::Node& n, BGPConfig& b) {
       return d.List<Peer>(
           n, b.Peers, "[]config.Peer",
           [](Decoder& d, const YAML::Node& e, Peer& p) { return d.Record(e, p, kPeerSchema); });
     }},
    {"max_pending_updates", [](Decoder& d, const YAML::Node& n,
                               BGPConfig& b) { return d.Uint32(n, b.MaxPendingUpdates); }},
    {"graceful_restart", [](Decoder& d, const YAML::Node& n,
                            BGPConfig& b) { return d.Record(n, b, kGracefulRestartSchema); }},
};
const RecordSchema<BGPConfig> kBGPSchema{"config.BGPConfig", kBGPFields};

// The listener limit keys of kListenerLimitKeys, under `api` or, prefixed,
// beside `metrics_listen`.
template <class T, ListenerLimits T::*Section, size_t I>
bool DecodeLimit(Decoder& d, const YAML::Node& n, T& out) {
  return d.Int64(n, (out.*Section).*(kListenerLimitKeys[I].field));
}

template <class T, ListenerLimits T::*Section, size_t N, size_t... I>
constexpr std::array<Field<T>, N + sizeof...(I)> WithLimitFields(const Field<T> (&base)[N],
                                                                 bool metrics,
                                                                 std::index_sequence<I...>) {
  std::array<Field<T>, N + sizeof...(I)> out{};
  for (size_t i = 0; i < N; ++i) out[i] = base[i];
  ((out[N + I] =
        Field<T>{metrics ? kListenerLimitKeys[I].metrics_key : kListenerLimitKeys[I].api_key,
                 DecodeLimit<T, Section, I>}),
   ...);
  return out;
}

constexpr auto kLimitIndexes = std::make_index_sequence<kListenerLimitKeys.size()>();

constexpr Field<APIConfig> kAPIBaseFields[] = {
    {"listen", [](Decoder& d, const YAML::Node& n, APIConfig& a) { return d.Text(n, a.Listen); }},
    {"token", [](Decoder& d, const YAML::Node& n, APIConfig& a) { return d.Text(n, a.Token); }},
    {"desired_ttl",
     [](Decoder& d, const YAML::Node& n, APIConfig& a) { return d.Int64(n, a.DesiredTTL); }},
};
constexpr auto kAPIFields =
    WithLimitFields<APIConfig, &APIConfig::Limits>(kAPIBaseFields, false, kLimitIndexes);
const RecordSchema<APIConfig> kAPISchema{"config.APIConfig", kAPIFields};

bool TextElement(Decoder& d, const YAML::Node& n, std::string& out) {
  return d.Text(n, out);
}

bool TextList(Decoder& d, const YAML::Node& n, std::vector<std::string>& out) {
  return d.List<std::string>(n, out, "[]string", TextElement);
}

const Field<RTBHConfig> kRTBHFields[] = {
    {"next_hop",
     [](Decoder& d, const YAML::Node& n, RTBHConfig& r) { return d.Text(n, r.NextHop); }},
    {"communities",
     [](Decoder& d, const YAML::Node& n, RTBHConfig& r) { return TextList(d, n, r.Communities); }},
};
const RecordSchema<RTBHConfig> kRTBHSchema{"config.RTBHConfig", kRTBHFields};

const Field<RailsConfig> kRailsFields[] = {
    {"allowed_dst",
     [](Decoder& d, const YAML::Node& n, RailsConfig& r) { return TextList(d, n, r.AllowedDst); }},
    {"never_blackhole", [](Decoder& d, const YAML::Node& n,
                           RailsConfig& r) { return TextList(d, n, r.NeverBlackhole); }},
    {"max_flowspec",
     [](Decoder& d, const YAML::Node& n, RailsConfig& r) { return d.Int64(n, r.MaxFlowspec); }},
    {"max_rtbh",
     [](Decoder& d, const YAML::Node& n, RailsConfig& r) { return d.Int64(n, r.MaxRTBH); }},
};
const RecordSchema<RailsConfig> kRailsSchema{"config.RailsConfig", kRailsFields};

constexpr Field<Config> kConfigBaseFields[] = {
    {"bgp",
     [](Decoder& d, const YAML::Node& n, Config& c) { return d.Record(n, c.BGP, kBGPSchema); }},
    {"api",
     [](Decoder& d, const YAML::Node& n, Config& c) { return d.Record(n, c.API, kAPISchema); }},
    {"metrics_listen",
     [](Decoder& d, const YAML::Node& n, Config& c) { return d.Text(n, c.MetricsListen); }},
    {"metrics_accept_entries",
     [](Decoder& d, const YAML::Node& n, Config& c) { return d.Int64(n, c.MetricsAcceptEntries); }},
    {"rtbh",
     [](Decoder& d, const YAML::Node& n, Config& c) { return d.Record(n, c.RTBH, kRTBHSchema); }},
    {"rails",
     [](Decoder& d, const YAML::Node& n, Config& c) { return d.Record(n, c.Rails, kRailsSchema); }},
    {"state_file",
     [](Decoder& d, const YAML::Node& n, Config& c) { return d.Text(n, c.StateFile); }},
};
constexpr auto kConfigFields =
    WithLimitFields<Config, &Config::MetricsLimits>(kConfigBaseFields, true, kLimitIndexes);
const RecordSchema<Config> kConfigSchema{"config.Config", kConfigFields};

// yaml-cpp words its messages "end of map not found"; ours start lower case.
std::string LowerFirst(std::string s) {
  if (s.size() >= 1 && s[0] >= 'A' && s[0] <= 'Z' &&
      !(s.size() >= 2 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

util::Error SyntaxError(const YAML::Mark& mark, const std::string& description) {
  if (mark.is_null()) return util::Error{"yaml: " + LowerFirst(description)};
  return util::Error{fmt::format("yaml: line {}: {}", mark.line + 1, LowerFirst(description))};
}

// `text` has its line breaks normalized already.
util::Result<YAML::Node> Parse(const std::string& text) {
  try {
    YAML::Node root = YAML::Load(text);  // the first document only
    if (auto problem = yaml::FindLenientSyntax(root, text)) return util::Error{"yaml: " + *problem};
    return root;
  } catch (const YAML::DeepRecursion& e) {
    return SyntaxError(e.mark, "exceeded max depth of nested collections");
  } catch (const YAML::Exception& e) {
    return SyntaxError(e.mark, e.msg);
  } catch (const std::exception& e) {
    return util::Error{fmt::format("yaml: {}", e.what())};
  }
}

}  // namespace

util::Result<Config> Decode(std::string_view raw) {
  if (auto problem = yaml::CheckInputText(raw)) return util::Error{"yaml: " + *problem};
  std::string text = yaml::NormalizeLineBreaks(raw);
  auto root = Parse(text);
  if (!root) return root.error();
  Config cfg;
  Decoder d(text);
  try {
    d.Record(*root, cfg, kConfigSchema);
  } catch (const FatalDecodeError& e) {
    return util::Error{"yaml: " + e.message};
  } catch (const YAML::Exception& e) {
    return SyntaxError(e.mark, e.msg);
  } catch (const std::exception& e) {
    return util::Error{fmt::format("yaml: {}", e.what())};
  }
  if (d.problems.empty()) return cfg;
  std::string msg = "yaml: unmarshal errors:";
  for (const std::string& p : d.problems) msg.append("\n  ").append(p);
  return util::Error{std::move(msg)};
}

}  // namespace config
