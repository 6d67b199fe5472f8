#pragma once
// The state file: the announced set kept on disk so that a restart (an
// upgrade, a crash, kill -9) comes back with what was announced before.
//
// Its text is the JSON of GET /v0/announcements with a version in front,
// {"version":1,"announcements":[...]}, so an operator can read and edit it.
// Encoding, decoding and checking against the rails are pure functions; the
// file operations (an atomic replacement, and the reading at start that sets
// a bad file aside) are apart from them.
#include <string>
#include <string_view>
#include <vector>

#include "announce/announcement.hpp"
#include "config/config.hpp"
#include "util/result.hpp"

namespace state {

inline constexpr int kVersion = 1;

// The file's text for a set, in the order given (the announcer's key order).
std::string Encode(const std::vector<announce::Announcement>& set);

// Reads a file's text: a JSON object with "version" 1 (the first such key
// counts) and "announcements" in
// the form a PUT takes, checked against the rails exactly as a PUT is. Errors
// name what is wrong ("version 2 is not supported (want 1)", the decoder's
// or the rails' message).
util::Result<std::vector<announce::Announcement>> Decode(std::string_view text,
                                                         const config::RailsConfig& rails);

// Replaces the file at `path` atomically: the text goes to a temporary file
// in the same directory (mode 0600), which is synced, renamed over `path`,
// and the directory synced. A crash at any point leaves either the old file
// or the new one. Errors carry the failing step and the system's reason.
util::Status Write(const std::string& path, std::string_view text);

// The two halves of Write, for tests that stop between them (a crash after
// the temporary file was written but before it was renamed).
util::Result<std::string> WriteTemporary(const std::string& path, std::string_view text);
util::Status Commit(const std::string& temporary, const std::string& path);

// What reading the file at start found.
struct Loaded {
  enum class Kind {
    kAbsent,    // no file: the daemon starts empty, as on its first start
    kRestored,  // `set` is the announced set to apply
    kSetAside,  // unusable: renamed to `set_aside_as`; the daemon starts empty
  };
  Kind kind = Kind::kAbsent;
  std::vector<announce::Announcement> set;
  std::string problem;       // kSetAside: why
  std::string set_aside_as;  // kSetAside: the new name (empty when even that failed)
};

// Reads, decodes and checks the file. An unreadable, corrupt or rail-breaking
// file is renamed to "<path>.bad-<UTC time>" (never deleted) so the operator
// can look at it, and reported as set aside.
Loaded Load(const std::string& path, const config::RailsConfig& rails);

}  // namespace state
