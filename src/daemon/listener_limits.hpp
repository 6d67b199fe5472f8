#pragma once
// The limits of the two HTTP listeners as the daemon applies them: taken from
// the configuration, and fitted into the process's descriptor table so that
// the BGP sessions always keep descriptors of their own.
#include <cstddef>
#include <cstdint>

#include "config/config.hpp"
#include "http/limits.hpp"

namespace daemon_app {

// The listener's limits as the HTTP server takes them (defaults already
// filled by the configuration).
http::Limits ToHttpLimits(const config::ListenerLimits& l);

// Raises the soft limit on open files to the hard limit; returns the limit in
// force afterwards (the old one when raising fails).
uint64_t RaiseOpenFileLimit();

// Descriptors kept out of the listeners' reach: the speaker's listeners and
// neighbour connections (an outgoing and a colliding incoming one each), the
// log, the event loops and their wake-ups.
uint64_t ReservedDescriptors(size_t peers);

// Lowers the two connection limits in proportion, when together they do not
// fit into `open_files` less the reserve. Returns whether anything changed.
// `metrics` is 0 when there is no metrics listener.
bool FitConnectionLimits(uint64_t open_files, size_t peers, size_t& api, size_t& metrics);

}  // namespace daemon_app
