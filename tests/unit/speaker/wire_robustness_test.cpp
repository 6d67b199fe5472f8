// Decoders fed with mutated and cut-off messages: they must never read past
// their input (ASan builds catch that) and must stay self-consistent.
#include <random>

#include <gtest/gtest.h>

#include "speaker/wire/wire.hpp"
#include "wire_hex.hpp"

namespace speaker::wire {
namespace {

using wiretest::Hex;
using wiretest::kMarker;

const std::string kSeeds[] = {
    // rtbh to an iBGP neighbour, flowspec advertisement, flowspec withdrawal
    kMarker + Hex("0038 02 0000 001C 40010102 400200 400304C0000201 40050400000064"
                  "C00804FFFF029A 20CB007107"),
    kMarker + Hex("0043 02 0000 002C 40010102 40020602010000FBF4 800E11 000185 0000 0B"
                  "0118CB0071 038111 058135 C01008 80060000 47F42400"),
    kMarker + Hex("0029 02 0000 0012 800F0F 000185 0B0118CB0071038111058135"),
    // an OPEN with several capabilities
    kMarker + Hex("0048 01 04 5BA0 005A 0A000001 2B 0229 0200 4905 03727472 00"
                  "0104 0001 00 01 0104 0001 00 85 4104 00010000"
                  "050C 0001 0001 0002 0001 0085 0002"),
};

// Changes 1-3 random octets after the header, or cuts the message short.
std::string Mutate(const std::string& seed, std::mt19937& rng) {
  std::string m = seed;
  size_t body = m.size() - kHeaderLength;
  if (rng() % 4 == 0) {
    m.resize(kHeaderLength + rng() % body);
  } else {
    for (unsigned n = 1 + rng() % 3; n > 0; --n) {
      m[kHeaderLength + rng() % body] = static_cast<char>(rng() & 0xFF);
    }
  }
  return m;
}

// A flowspec key is its own canonical form: decoding and encoding it again
// gives the same octets.
void ExpectCanonical(const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    FlowSpecList again = DecodeFlowSpecNlris(AsBytes(k));
    ASSERT_TRUE(again.status.ok()) << again.status.error().message;
    ASSERT_EQ(again.keys.size(), 1u);
    EXPECT_EQ(again.keys[0], k);
  }
}

TEST(WireRobustness, MutatedMessagesDecodeWithoutOverruns) {
  std::mt19937 rng(20261217);
  for (const std::string& seed : kSeeds) {
    const uint8_t type = static_cast<uint8_t>(seed[18]);
    for (int i = 0; i < 3000; ++i) {
      std::string m = Mutate(seed, rng);
      Bytes body = AsBytes(m).subspan(kHeaderLength);
      if (type == static_cast<uint8_t>(MessageType::kOpen)) {
        auto o = DecodeOpen(body);
        if (o.ok()) {
          // Whatever decodes re-encodes to a message that decodes the same.
          std::string again = EncodeOpen(*o);
          auto o2 = DecodeOpen(AsBytes(again).subspan(kHeaderLength));
          ASSERT_TRUE(o2.ok());
          EXPECT_EQ(*o2, *o);
        } else {
          EXPECT_EQ(o.error().code, err::kOpen);
        }
        continue;
      }
      for (bool four : {true, false}) {
        DecodedUpdate d = DecodeUpdate(body, {four, true});
        if (d.verdict == Verdict::kSessionReset) {
          EXPECT_EQ(d.notification.code, err::kUpdate);
          continue;
        }
        ExpectCanonical(d.mp_reach_flows);
        ExpectCanonical(d.mp_unreach_flows);
      }
    }
  }
}

TEST(WireRobustness, ArbitraryBytesThroughFraming) {
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    std::string m = kMarker;
    for (unsigned n = rng() % 64; n > 0; --n) m.push_back(static_cast<char>(rng() & 0xFF));
    Frame f = ParseFrame(AsBytes(m));
    if (f.kind == Frame::Kind::kMessage) {
      ASSERT_LE(f.length, m.size());
      ASSERT_GE(f.length, kHeaderLength);
    }
  }
}

}  // namespace
}  // namespace speaker::wire
