#pragma once
// Texts fixed when the program is built (cmake/WriteStamp.cmake).
namespace buildstamp {
extern const char* const kVersion;
extern const char* const kCommit;
extern const char* const kBuildTime;
}  // namespace buildstamp
