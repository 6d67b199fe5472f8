// Address and prefix parsing: no crash on any text, and whatever parses
// prints to a text that parses back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "netaddr/netaddr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto a = netaddr::ParseAddr(text); a.ok()) {
    auto again = netaddr::ParseAddr(a->String());
    if (!again.ok() || !(*again == *a)) std::abort();
    (void)netaddr::CanonicalText(*a);
  }
  if (auto p = netaddr::ParsePrefix(text); p.ok()) {
    if (p->bits < 0 || p->bits > p->addr.BitLen()) std::abort();
    auto again = netaddr::ParsePrefix(p->String());
    if (!again.ok() || !(again->addr == p->addr) || again->bits != p->bits) std::abort();
    (void)p->Contains(p->addr);
  }
  return 0;
}
