/*
 * Turns the daemon's JSON answers into plain text for a terminal. Each Render function passes the
 * answer to Guarded. Guarded parses it as a JSON object and runs a rendering lambda on it. A
 * non-object answer, or a thrown json exception from a missing or mistyped member, becomes an
 * error instead. The lambdas build rows of cells with Cell and Joined, which pass daemon strings
 * through Printable, and lay them out with Table.
 */
#include "ctl/render.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace ctl {
namespace {

using nlohmann::json;

util::Result<json> Parse(std::string_view text) {
  // With no callback and exceptions turned off, bad JSON yields a discarded value instead of
  // throwing.
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) {
    return util::Error{"the daemon's answer is not the JSON object expected"};
  }
  return v;
}

// A member shown as text: strings as they are, numbers in decimal, null or
// absent as "-".
std::string Cell(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return "-";
  if (it->is_string()) return Printable(it->get<std::string>());
  // Booleans, arrays and objects also come out as compact JSON text, such as true or [1,2], with
  // control characters replaced.
  return Printable(it->dump());
}

// A non-array or empty list shows "-"; otherwise items are joined with sep, so ["ipv4","ipv6"]
// with "," gives "ipv4,ipv6".
std::string Joined(const json& list, const char* sep) {
  if (!list.is_array() || list.empty()) return "-";
  std::string out;
  for (const json& x : list) {
    if (!out.empty()) out += sep;
    out += x.is_string() ? Printable(x.get<std::string>()) : x.dump();
  }
  return out;
}

template <class F>
util::Result<std::string> Guarded(std::string_view text, F render) {
  auto v = Parse(text);
  if (!v.ok()) return v.error();
  try {
    // at() and get<> throw json exceptions for absent members or wrong types, and those become the
    // error below.
    return render(*v);
  } catch (const json::exception&) {
    return util::Error{"the daemon's answer does not have the members expected"};
  }
}

}  // namespace

std::string Printable(std::string_view s, bool keep_newlines) {
  std::string out(s);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Each byte below 0x20, and 0x7f, is replaced in place, so the length is unchanged; bytes from
    // 0x80 upward, as in UTF-8 text, stay as they are.
    if ((u < 0x20 || u == 0x7f) && !(keep_newlines && c == '\n')) c = '?';
  }
  return out;
}

std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width;
  for (const auto& r : rows) {
    // Rows may differ in length; width grows to fit the longest row.
    if (r.size() > width.size()) width.resize(r.size());
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
  }
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      // Pads each cell to its column width plus two blanks: a column 7 wide holding "AS" gets 7
      // blanks after it.
      if (i + 1 < r.size()) line.append(width[i] - r[i].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

util::Result<std::string> RenderNeighbours(std::string_view text) {
  return Guarded(text, [](const json& v) -> std::string {
    const json& list = v.at("neighbours");
    // An absent "neighbours" member throws in at() above and is reported by Guarded; an empty list
    // gets this line instead of a table.
    if (list.empty()) return "no neighbours configured\n";
    std::vector<std::vector<std::string>> rows = {{"ADDRESS", "AS", "STATE", "SINCE", "HOLD",
                                                   "FAMILIES", "OWN-SENT", "PENDING", "MSGS-OUT",
                                                   "MSGS-IN", "LAST-ERROR"}};
    for (const json& n : list) {
      std::string last = "-";
      // last_error is shown as "message (time)" only when it is an object; null or any other value
      // shows "-".
      if (auto e = n.find("last_error"); e != n.end() && e->is_object()) {
        last = Cell(*e, "message") + " (" + Cell(*e, "time") + ")";
      }
      rows.push_back({Cell(n, "address"), Cell(n, "as"), Cell(n, "state"), Cell(n, "since"),
                      Cell(n, "hold_time"),
                      n.contains("families") ? Joined(n["families"], ",") : "-",
                      Cell(n, "own_paths_sent"), Cell(n, "pending"), Cell(n, "messages_sent"),
                      Cell(n, "messages_received"), last});
    }
    return Table(rows);
  });
}

util::Result<std::string> RenderStatus(std::string_view text) {
  return Guarded(text, [](const json& v) -> std::string {
    std::vector<std::vector<std::string>> rows;
    if (v.contains("version")) rows.push_back({"version", Cell(v, "version")});
    if (v.contains("started")) rows.push_back({"started", Cell(v, "started")});
    // A last_apply that is present but not an object, such as null, shows "none".
    if (auto l = v.find("last_apply"); l != v.end()) {
      std::string s = "none";
      if (l->is_object()) {
        s = fmt::format("{} by {}: {}, added {}, withdrawn {}", Cell(*l, "time"), Cell(*l, "cause"),
                        Cell(*l, "result"), Cell(*l, "added"), Cell(*l, "withdrawn"));
        if (l->contains("error")) s += "; " + Cell(*l, "error");
      }
      rows.push_back({"last apply", s});
    }
    if (v.contains("desired_ttl")) {
      std::string s = Cell(v, "desired_ttl") + " s";
      // Once desired_ttl is present, desired_ttl_left must be too, or at() throws; a null value
      // means no set is waiting for renewal.
      const json& left = v.at("desired_ttl_left");
      s += left.is_null() ? " (no set awaits renewal)" : " (" + left.dump() + " s left)";
      rows.push_back({"desired_ttl", s});
    }
    std::string counts;
    // Each member of "announced" becomes "name count", so {"flowspec":3,"rtbh":1} gives "flowspec
    // 3, rtbh 1", in the object's key order.
    for (const auto& [kind, n] : v.at("announced").items()) {
      counts += (counts.empty() ? "" : ", ") + Printable(kind) + " " + n.dump();
    }
    rows.push_back({"announced", counts.empty() ? "-" : counts});
    return Table(rows);
  });
}

util::Result<std::string> RenderAnnouncements(std::string_view text) {
  return Guarded(text, [](const json& v) -> std::string {
    const json& list = v.at("announcements");
    std::vector<std::vector<std::string>> rows = {
        {"KIND", "DST", "MATCH", "ACTION", "COMMUNITIES", "ID"}};
    for (const json& a : list) {
      // Every entry needs "match"; only the four listed keys join, in that order, for example
      // "proto=6 dst_port=80".
      const json& m = a.at("match");
      std::string match;
      for (const char* k : {"proto", "src_port", "dst_port", "tcp_flags"}) {
        if (m.contains(k)) match += (match.empty() ? "" : " ") + std::string(k) + "=" + Cell(m, k);
      }
      std::string action;
      if (auto act = a.find("action"); act != a.end() && act->is_object()) {
        // value() gives false when "discard" is absent; a rate limit alone shows "rate N bps", and
        // with discard it shows "discard rate N bps".
        if (act->value("discard", false)) action = "discard";
        if (act->contains("rate_limit_bps")) {
          action += (action.empty() ? "" : " ") + std::string("rate ") +
                    Cell(*act, "rate_limit_bps") + " bps";
        }
      }
      rows.push_back({Cell(a, "kind"), Cell(m, "dst_prefix"), match.empty() ? "-" : match,
                      action.empty() ? "-" : action,
                      a.contains("communities") ? Joined(a["communities"], ",") : "-",
                      Cell(a, "id")});
    }
    // The table is followed by a count line, for example "2 announced".
    return Table(rows) + fmt::format("{} announced\n", list.size());
  });
}

util::Result<std::string> RenderPlan(std::string_view text) {
  return Guarded(text, [](const json& v) -> std::string {
    std::string out =
        fmt::format("would add {}, withdraw {}\n", v.at("added").dump(), v.at("withdrawn").dump());
    std::vector<std::vector<std::string>> rows;
    // Entries to add come first, marked "+", then entries to withdraw, marked "-"; each needs
    // "add" and "withdraw" lists.
    for (const auto& [sign, member] : {std::pair{"+", "add"}, std::pair{"-", "withdraw"}}) {
      for (const json& e : v.at(member)) rows.push_back({sign, Cell(e, "key"), Cell(e, "id")});
    }
    return out + Table(rows);
  });
}

util::Result<std::string> RenderApplied(std::string_view text) {
  return Guarded(text, [](const json& v) -> std::string {
    return fmt::format("added {}, withdrawn {}\n", v.at("added").dump(), v.at("withdrawn").dump());
  });
}

}  // namespace ctl
