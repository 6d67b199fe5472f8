#pragma once
// Shared inputs of the micro-benchmarks: a large desired set spread over 5,000
// /24 scopes (half rtbh /32s, half flowspec rules), its JSON body, and rails that
// admit it with 5,000 allowed_dst and 5,000 never_blackhole prefixes.
#include <string>
#include <vector>

#include "announce/announcement.hpp"
#include "config/config.hpp"

namespace bench {

constexpr int kEntries = 100000;
constexpr int kScopes = 5000;

std::vector<announce::Announcement> MakeEntries(int n = kEntries);
std::string DesiredBody(const std::vector<announce::Announcement>& entries);
config::RailsConfig MakeRails();
config::RTBHConfig DefaultRtbh();

}  // namespace bench
