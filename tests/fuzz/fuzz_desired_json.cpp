// The PUT body decoder: no crash on any body; whatever the fast reader
// accepts, the full reader accepts too, with the same records, with or
// without an entry bound; and every
// accepted set, written back out with the daemon's JSON writer, decodes to the
// same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "announce/json.hpp"
#include "announce/json_fast.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto fast = announce::DecodeDesiredFast(body)) {
    auto full = announce::DecodeDesiredFull(body);
    if (!full.ok() || *full != *fast) std::abort();
  }

  // With an entry bound (small enough to be reached by the corpus' bodies):
  // the two readers still agree, no list beyond the bound is returned, and a
  // body the bound does not reach answers as it does unbounded.
  const announce::EntryBound bound{size % 4, "bound", size % 5, "communities bound"};
  if (auto fast = announce::DecodeDesiredFast(body, bound.max_entries, bound.max_communities)) {
    auto full = announce::DecodeDesiredFull(body, bound);
    if (!full.ok() || *full != *fast) std::abort();
  }
  auto bounded = announce::DecodeDesired(body, bound);
  if (bounded.ok() && bounded->size() > bound.max_entries) std::abort();
  if (!bounded.ok() && bounded.error().message != "bound" &&
      bounded.error().message != "communities bound") {
    auto unbounded = announce::DecodeDesired(body);
    if (unbounded.ok() || unbounded.error().message != bounded.error().message) std::abort();
  }

  auto decoded = announce::DecodeDesired(body);
  if (!decoded.ok()) {
    if (decoded.error().message.empty()) std::abort();  // every refusal names a reason
    return 0;
  }

  std::string out = "{\"announcements\":[";
  for (size_t i = 0; i < decoded->size(); ++i) {
    if (i) out += ',';
    announce::AppendJSON(out, (*decoded)[i]);
  }
  out += "]}";
  auto again = announce::DecodeDesired(out);
  if (!again.ok() || *again != *decoded) std::abort();
  return 0;
}
