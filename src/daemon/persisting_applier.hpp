#pragma once
// PersistingApplier: keeps the state file in step with the announced set.
// After an apply that changed the set (or while the last write failed), the
// set that is now current is written to the file atomically before the
// apply's result is handed back, so a PUT that was answered survives a
// kill -9. A failed write is logged (ERROR "state file") and tried again
// after the next apply, never turned into a failed apply. It sits under the dead-man timer's
// wrapper, so an expiry is written too. Used only when state_file is configured.
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "daemon/forwarding_applier.hpp"
#include "util/logger.hpp"

namespace daemon_app {

class PersistingApplier : public ForwardingApplier {
 public:
  // `inner` and `log` must outlive the wrapper.
  PersistingApplier(api::Applier& inner, util::Logger& log, std::string path)
      : ForwardingApplier(inner), log_(log), path_(std::move(path)) {}

  api::ApplyResult ApplyDesired(std::stop_token ctx,
                                const std::vector<announce::Announcement>& desired) override;

  // Writes that failed since the start.
  uint64_t FailedWrites();

 private:
  util::Logger& log_;
  const std::string path_;
  // Held across the apply and its write, so files are written in the order
  // the applies happened.
  std::mutex mu_;
  bool saved_ = false;  // the file holds the current set
  uint64_t failed_ = 0;
};

}  // namespace daemon_app
