#pragma once
// The daemon's JSON answers as plain-text tables for a terminal. Every text
// that came from the daemon is shown with control characters replaced, so an
// entry's ID cannot move the cursor or rewrite the terminal.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ctl {

// GET /v0/neighbours
util::Result<std::string> RenderNeighbours(std::string_view json);
// GET /v0/status
util::Result<std::string> RenderStatus(std::string_view json);
// GET /v0/announcements
util::Result<std::string> RenderAnnouncements(std::string_view json);
// POST /v0/announcements/plan
util::Result<std::string> RenderPlan(std::string_view json);
// PUT /v0/announcements
util::Result<std::string> RenderApplied(std::string_view json);

// Columns separated by two blanks, each as wide as its widest cell (the last
// one not padded); a row per line.
std::string Table(const std::vector<std::vector<std::string>>& rows);

// Control characters (and DEL) replaced by '?'; with `keep_newlines`, line
// breaks stay.
std::string Printable(std::string_view s, bool keep_newlines = false);

}  // namespace ctl
