// Best-path selection, one row per step of RFC 4271 9.1.2: each row's
// second route differs from the first in what that step looks at.
#include <gtest/gtest.h>

#include "speaker/bestpath.hpp"

namespace speaker {
namespace {

// Checks ComparePaths one decision step at a time. Each row holds a better and a worse Route,
// built by With as a copy of Base changed in one respect, and names the BestPathStep that must
// decide between them. Cand turns a Route into a Candidate, giving locally sourced routes router
// id 0 and no peer address. StepDecides compares each pair in both orders and requires the same
// deciding step each way. Equal routes report kEqual, with the first argument winning.
struct Route {
  RouteAttrs attrs;
  uint32_t router_id = 2;
  netaddr::Addr address = netaddr::Addr::FromV4(0x7F000002);
};

// eBGP with origin 0 and one AS_SEQUENCE of two ASes led by 64501; no local_pref or med is set,
// router id 2.
Route Base() {
  Route r;
  r.attrs.source = RouteSource::kEbgp;
  r.attrs.origin = 0;
  r.attrs.as_path = {AsSegment{kAsSequence, {64501, 64510}}};
  return r;
}

struct Row {
  const char* name;
  Route better;
  Route worse;
  BestPathStep step;
};

template <class F>
Route With(F change) {
  Route r = Base();
  change(r);
  return r;
}

// Worked values: AsSetCountsOne's path is one AS plus a set counted as one, length 2, against a
// 3-AS sequence. An iBGP route at local pref 100 is decided only at kEbgpOverIbgp, so it ties with
// an eBGP route on local preference, while 50 loses and 200 wins at kLocalPref.
std::vector<Row> Rows() {
  return {
      {"LocalPrefHigher", With([](Route& r) {
         r.attrs.source = RouteSource::kIbgp;
         r.attrs.local_pref = 200;
       }),
       Base(), BestPathStep::kLocalPref},
      {"LocalPrefBelowEbgpDefault", Base(), With([](Route& r) {
         r.attrs.source = RouteSource::kIbgp;
         r.attrs.local_pref = 50;
       }),
       BestPathStep::kLocalPref},
      {"LocallyOriginated", With([](Route& r) {
         r.attrs.source = RouteSource::kLocal;
         r.attrs.as_path.clear();
         // Origin 2 ranks below Base's 0 and the worse route's path is also empty, so the local
         // route wins because the local-origin step comes first.
         r.attrs.origin = 2;
       }),
       With([](Route& r) { r.attrs.as_path = {}; }), BestPathStep::kLocallyOriginated},
      {"ShorterAsPath", With([](Route& r) { r.attrs.as_path[0].asns.pop_back(); }), Base(),
       BestPathStep::kAsPathLength},
      {"AsSetCountsOne", With([](Route& r) {
         r.attrs.as_path = {AsSegment{kAsSequence, {64501}}, AsSegment{kAsSet, {1, 2, 3}}};
       }),
       With([](Route& r) { r.attrs.as_path[0].asns.push_back(64520); }),
       BestPathStep::kAsPathLength},
      {"LowerOrigin", Base(), With([](Route& r) { r.attrs.origin = 2; }), BestPathStep::kOrigin},
      {"LowerMedSameAs", With([](Route& r) { r.attrs.med = 10; }),
       With([](Route& r) { r.attrs.med = 20; }), BestPathStep::kMed},
      {"MissingMedIsZero", Base(), With([](Route& r) { r.attrs.med = 5; }), BestPathStep::kMed},
      // MED from different neighbouring ASes is not compared: router id decides.
      {"MedOtherAsIgnored", With([](Route& r) {
         r.attrs.med = 20;
         r.router_id = 1;
       }),
       With([](Route& r) {
         r.attrs.med = 10;
         // Changing the first AS in the sequence changes the neighbouring AS, which makes
         // ComparePaths skip MED.
         r.attrs.as_path[0].asns[0] = 64502;
       }),
       BestPathStep::kRouterId},
      {"EbgpOverIbgp", Base(), With([](Route& r) {
         r.attrs.source = RouteSource::kIbgp;
         r.attrs.local_pref = 100;
       }),
       BestPathStep::kEbgpOverIbgp},
      {"LowerRouterId", With([](Route& r) { r.router_id = 1; }), Base(), BestPathStep::kRouterId},
      {"LowerPeerAddress", Base(),
       With([](Route& r) { r.address = netaddr::Addr::FromV4(0x7F000003); }),
       BestPathStep::kPeerAddress},
  };
}

Candidate Cand(const Route& r) {
  // Local routes come without a peer, so they get router id 0 and a null address.
  return Candidate{&r.attrs, r.attrs.source == RouteSource::kLocal ? 0 : r.router_id,
                   r.attrs.source == RouteSource::kLocal ? nullptr : &r.address};
}

class BestPath : public ::testing::TestWithParam<Row> {};

TEST_P(BestPath, StepDecides) {
  const Row& row = GetParam();
  BestPathVerdict v = ComparePaths(Cand(row.better), Cand(row.worse));
  EXPECT_TRUE(v.first_wins);
  EXPECT_EQ(BestPathStepName(v.step), std::string(BestPathStepName(row.step)));
  v = ComparePaths(Cand(row.worse), Cand(row.better));
  // The reversed call must lose at the same step, so the verdict does not depend on argument
  // order.
  EXPECT_FALSE(v.first_wins);
  EXPECT_EQ(BestPathStepName(v.step), std::string(BestPathStepName(row.step)));
}

INSTANTIATE_TEST_SUITE_P(Rfc4271, BestPath, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BestPathEqual, NoStepDecides) {
  Route a = Base();
  Route b = Base();
  BestPathVerdict v = ComparePaths(Cand(a), Cand(b));
  // On a full tie the first argument is reported as winner.
  EXPECT_TRUE(v.first_wins);
  EXPECT_EQ(v.step, BestPathStep::kEqual);
}

}  // namespace
}  // namespace speaker
