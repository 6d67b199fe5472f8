/*
 * Runs the wrapped apply and the state-file write under one mutex. The write is skipped only when
 * the file already holds the set and the apply added and withdrew nothing.
 */
#include "daemon/persisting_applier.hpp"

#include "state/state_file.hpp"

namespace daemon_app {

api::ApplyResult PersistingApplier::ApplyDesired(
    std::stop_token ctx, const std::vector<announce::Announcement>& desired) {
  std::lock_guard lock(mu_);
  api::ApplyResult r = inner_.ApplyDesired(ctx, desired);
  if (saved_ && r.added == 0 && r.withdrawn == 0) return r;
  const util::Status st = state::Write(path_, state::Encode(inner_.Current()));
  saved_ = st.ok();
  if (!st.ok()) {
    ++failed_;
    log_.Error("state file", {{"err", st.error().message}});
  }
  return r;
}

uint64_t PersistingApplier::FailedWrites() {
  std::lock_guard lock(mu_);
  return failed_;
}

}  // namespace daemon_app
