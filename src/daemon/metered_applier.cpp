#include "daemon/metered_applier.hpp"

#include <map>
#include <string>

namespace daemon_app {

api::ApplyResult meteredApplier::ApplyDesired(std::stop_token ctx,
                                              const std::vector<announce::Announcement>& desired) {
  api::ApplyResult result = inner_.ApplyDesired(ctx, desired);
  if (!result.status.ok()) m.ApplyErrs.Inc();

  // The current set is read under the announcer's lock separately from the
  // apply, so a concurrent apply may already show here; the last refresh wins.
  std::map<std::string, int64_t> counts{{"flowspec", 0}, {"rtbh", 0}};
  for (const auto& [kind, n] : inner_.CountByKind()) counts[kind] = n;
  for (const auto& [kind, n] : counts) m.Announced.Set(kind, static_cast<double>(n));
  return result;
}

}  // namespace daemon_app
