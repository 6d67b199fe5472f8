// The configuration reader: any YAML text decodes or is refused with a
// message, and defaults and validation run on whatever decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view yaml(reinterpret_cast<const char*>(data), size);
  auto cfg = config::Decode(yaml);
  if (!cfg.ok()) {
    if (cfg.error().message.empty()) std::abort();
    return 0;
  }
  cfg->applyDefaults();
  (void)cfg->validate();
  return 0;
}
