/*
 * Checks a desired list against the rails. Prepare parses both prefix lists once and builds a
 * CoverIndex for each, keeping the IPv4 entries masked, sorted and grouped by length. Check then
 * walks the entries: each destination must validate and lie inside allowed_dst, and an rtbh entry
 * must not lie inside never_blackhole. The kinds are counted along the way and compared to the
 * limits last.
 */
#include "api/rails.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/run_beside.hpp"

namespace api {
namespace {

// A length of 0 gives 0 because shifting a 32-bit value by 32 is undefined; length 24 gives
// 0xFFFFFF00.
uint32_t Mask(int len) {
  return len == 0 ? 0 : ~uint32_t{0} << (32 - len);
}

}  // namespace

util::Result<std::vector<netaddr::Prefix>> parsePrefixes(const std::vector<std::string>& texts) {
  std::vector<netaddr::Prefix> out;
  out.reserve(texts.size());
  for (const auto& t : texts) {
    auto p = netaddr::ParsePrefix(t);
    if (!p) return p.error();
    out.push_back(std::move(*p));
  }
  return out;
}

bool covered(const netaddr::Prefix& p, const std::vector<netaddr::Prefix>& list) {
  for (const auto& e : list) {
    if (e.Contains(p.addr) && p.bits >= e.bits) return true;
  }
  return false;
}

// One slot for each prefix length from 0 to 32.
CoverIndex::CoverIndex(const std::vector<netaddr::Prefix>& list) : by_len_(33) {
  for (const auto& e : list) {
    if (!e.addr.Is4()) {
      v6_.push_back(e);
      continue;
    }
    // An entry with a length outside 0..32 is dropped here, so it covers nothing.
    if (e.bits < 0 || e.bits > 32) continue;
    by_len_[e.bits].push_back(e.addr.V4() & Mask(e.bits));
  }
  for (int len = 0; len <= 32; ++len) {
    auto& v = by_len_[len];
    if (v.empty()) continue;
    std::sort(v.begin(), v.end());
    // Duplicates are removed, and only lengths that have entries are listed, in ascending order.
    v.erase(std::unique(v.begin(), v.end()), v.end());
    lengths_.push_back(len);
  }
}

bool CoverIndex::Covers(const netaddr::Prefix& p) const {
  if (!p.addr.Is4()) return covered(p, v6_);
  return Covers(netaddr::V4Prefix{p.addr.V4(), p.bits});
}

bool CoverIndex::Covers(const netaddr::V4Prefix& p) const {
  for (int len : lengths_) {
    if (len > p.bits) break;
    const auto& v = by_len_[len];
    if (std::binary_search(v.begin(), v.end(), p.addr & Mask(len))) return true;
  }
  return false;
}

util::Result<PreparedRails> PreparedRails::Prepare(const config::RailsConfig& rails) {
  auto allowed = parsePrefixes(rails.AllowedDst);
  if (!allowed) return allowed.error().Wrap("rails.allowed_dst");
  auto never = parsePrefixes(rails.NeverBlackhole);
  if (!never) return never.error().Wrap("rails.never_blackhole");
  return PreparedRails(CoverIndex(*allowed), CoverIndex(*never), rails.MaxFlowspec, rails.MaxRTBH);
}

util::Status PreparedRails::checkEntries(const std::vector<announce::Announcement>& desired,
                                         size_t from, size_t to, KindCounts& counts) const {
  for (size_t i = from; i < to; ++i) {
    const auto& a = desired[i];
    auto dst = a.ValidateDstV4();
    if (!dst) return dst.error().Wrap(fmt::format("announcements[{}]", i));
    if (!allowed_.Covers(*dst)) {
      return util::Error{
          fmt::format("announcements[{}]: {} outside allowed_dst", i, dst->ToPrefix().String())};
    }
    // Kinds other than rtbh and flowspec pass the prefix checks but count toward neither limit.
    if (a.Kind == "rtbh") {
      if (never_.Covers(*dst)) {
        return util::Error{fmt::format("announcements[{}]: {} is in never_blackhole", i,
                                       dst->ToPrefix().String())};
      }
      ++counts.rtbh;
    } else if (a.Kind == "flowspec") {
      ++counts.flowspec;
    }
  }
  return util::Status::Ok();
}

util::Status PreparedRails::Check(const std::vector<announce::Announcement>& desired) const {
  KindCounts counts;
  if (desired.size() < util::kRunBesideFrom) {
    if (auto st = checkEntries(desired, 0, desired.size(), counts); !st) return st;
  } else {
    // Two halves at once; the first entry at fault is the first half's when
    // it has one, so the answer is the one walk's.
    const size_t mid = desired.size() / 2;
    KindCounts second;
    util::Status first_st, second_st;
    util::RunBeside([&] { first_st = checkEntries(desired, 0, mid, counts); },
                    [&] { second_st = checkEntries(desired, mid, desired.size(), second); });
    // The first half's fault is tested first, so the message matches a single sequential walk.
    if (!first_st) return first_st;
    if (!second_st) return second_st;
    counts.rtbh += second.rtbh;
    counts.flowspec += second.flowspec;
  }
  if (counts.flowspec > max_flowspec_) {
    return util::Error{fmt::format("{} flowspec announcements exceed max_flowspec {}",
                                   counts.flowspec, max_flowspec_)};
  }
  if (counts.rtbh > max_rtbh_) {
    return util::Error{
        fmt::format("{} rtbh announcements exceed max_rtbh {}", counts.rtbh, max_rtbh_)};
  }
  return util::Status::Ok();
}

util::Status CheckRails(const config::RailsConfig& rails,
                        const std::vector<announce::Announcement>& desired) {
  // The lists are parsed again on every call; PreparedRails keeps them parsed for repeated checks.
  auto prepared = PreparedRails::Prepare(rails);
  if (!prepared) return prepared.error();
  return prepared->Check(desired);
}

}  // namespace api
