// Flow specification NLRI (RFC 8955) as they arrive in MP_REACH/MP_UNREACH:
// no crash on any octets, and every rule that decodes re-encodes to its
// canonical key, which decodes to the same rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "speaker/wire/flowspec.hpp"

namespace w = speaker::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto list = w::DecodeFlowSpecNlris(w::Bytes(data, size));
  if (list.rules.size() != list.keys.size()) std::abort();
  for (size_t i = 0; i < list.rules.size(); ++i) {
    const auto& rule = list.rules[i];
    auto encoded = w::EncodeFlowSpecNlri(rule);
    if (!encoded.ok()) std::abort();  // a decoded rule is always encodable
    if (*encoded != list.keys[i]) std::abort();
    auto again = w::DecodeFlowSpecNlris(w::AsBytes(*encoded));
    if (!again.status.ok() || again.rules.size() != 1 || !(again.rules[0] == rule)) std::abort();
    (void)w::FlowSpecText(rule);
  }
  // The body decoder on its own, as used for a single rule.
  (void)w::DecodeFlowSpecComponents(w::Bytes(data, size));
  return 0;
}
