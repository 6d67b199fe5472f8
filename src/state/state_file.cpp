/*
 * Keeps the announced set across restarts as versioned JSON: Encode writes the text, and Decode
 * runs the announcement decoder, then checks the version and finally the rails. Write puts the
 * text into path plus ".tmp", syncs it, renames it over the path and syncs the directory, and
 * Commit can also be called separately after WriteTemporary. Load reads the file once at start,
 * returns absent, restored or set aside, and renames any file it cannot use to a fresh ".bad-"
 * name. errno is saved as soon as a system call fails, because the cleanup close that follows can
 * overwrite it.
 */
#include "state/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "announce/json.hpp"
#include "api/api.hpp"
#include "api/rails.hpp"
#include "config/read_file.hpp"

namespace state {
namespace {

// Finds the top-level "version" of a JSON object without building the
// document: only the events at depth 1 are looked at, and the parse stops at
// the first "version" key's value (the file as written starts with it; the
// decoder has already checked the whole text's syntax).
class VersionFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // kNone means no top-level "version" key was met, kNumber a non-negative integer value, and
  // kOther a value of any other kind.
  enum class Found { kNone, kNumber, kOther };
  Found found = Found::kNone;
  uint64_t version = 0;

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  // nlohmann reports non-negative integers here and negative ones through number_integer, so 1 is
  // kNumber while -1, 1.0 or "1" become kOther; returning false stops the parse at once.
  bool number_unsigned(number_unsigned_t v) override {
    if (AtVersion()) {
      found = Found::kNumber;
      version = v;
      return false;
    }
    return Value();
  }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  // Value runs before depth rises, so an object or array that is itself the version's value is
  // caught at depth 1.
  bool start_object(std::size_t) override {
    if (!Value()) return false;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (!Value()) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    // Keys inside nested objects do not change the flag, so {"a":{"version":1},"version":1} takes
    // only the outer version.
    if (depth_ == 1) key_is_version_ = k == "version";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool AtVersion() const { return depth_ == 1 && key_is_version_; }
  // A value of any other kind under "version" is a fault. False (stop) once
  // the version's value was seen.
  bool Value() {
    if (!AtVersion()) return true;
    found = Found::kOther;
    return false;
  }
  int depth_ = 0;
  bool key_is_version_ = false;
};

// The handler returns false as soon as the version is found, so a failed parse with a found value
// is the normal way to finish; a top-level array or scalar has no depth-1 keys and gives "version
// is missing".
util::Status CheckVersion(std::string_view text) {
  VersionFinder v;
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &v,
                                                nlohmann::json::input_format_t::json, false);
  if (!parsed && v.found == VersionFinder::Found::kNone) {
    return util::Error{"not valid JSON"};
  }
  switch (v.found) {
    case VersionFinder::Found::kNone:
      return util::Error{"version is missing"};
    case VersionFinder::Found::kOther:
      return util::Error{"version must be a positive whole number"};
    case VersionFinder::Found::kNumber:
      break;
  }
  // A version of 0 is accepted as a number here and then refused as unsupported.
  if (v.version != kVersion) {
    return util::Error{fmt::format("version {} is not supported (want {})", v.version, kVersion)};
  }
  return util::Status::Ok();
}

// "a/b/state" gives "a/b", "state" gives "." and "/state" gives "/".
std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Retries a call interrupted by a signal.
template <class F>
auto Retry(F f) {
  decltype(f()) r;
  do {
    r = f();
  } while (r < 0 && errno == EINTR);
  return r;
}

// Syncing the directory makes the rename itself durable, not just the file's contents.
util::Status SyncDirectory(const std::string& dir) {
  const int fd = Retry([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return config::FileError("open", dir, errno);
  const int r = Retry([&] { return ::fsync(fd); });
  // Saved before close, which may change errno.
  const int err = errno;
  ::close(fd);
  if (r < 0) return config::FileError("fsync", dir, err);
  return util::Status::Ok();
}

// Tries the timestamped name first, then appends .1, .2 and so on up to .999; lstat means a
// dangling symlink also counts as taken.
std::string SetAsideName(const std::string& path) {
  const auto now =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string base = fmt::format("{}.bad-{:%Y%m%dT%H%M%SZ}", path, now);
  std::string name = base;
  struct stat st;
  for (int i = 1; i < 1000 && ::lstat(name.c_str(), &st) == 0; ++i) {
    name = fmt::format("{}.{}", base, i);
  }
  return name;
}

}  // namespace

std::string Encode(const std::vector<announce::Announcement>& set) {
  // An empty set encodes as {"version":1,"announcements":[, a newline and ]}, with a final
  // newline; every announcement starts on its own line.
  std::string out = fmt::format(R"({{"version":{},"announcements":[)", kVersion);
  for (size_t i = 0; i < set.size(); ++i) {
    if (i)
      out += ",\n";
    else
      out.push_back('\n');
    announce::AppendJSON(out, set[i]);
  }
  out += "\n]}\n";
  return out;
}

util::Result<std::vector<announce::Announcement>> Decode(std::string_view text,
                                                         const config::RailsConfig& rails) {
  // The announcement decoder runs first and reports syntax errors in its own words, so the "not
  // valid JSON" branch of CheckVersion is reached only after that succeeded.
  auto set = announce::DecodeDesired(text, api::PutEntryBound(rails));
  if (!set) return set.error();
  if (auto st = CheckVersion(text); !st) return st.error();
  if (auto st = api::CheckRails(rails, *set); !st) return st.error();
  return set;
}

util::Result<std::string> WriteTemporary(const std::string& path, std::string_view text) {
  const std::string tmp = path + ".tmp";
  const int fd = Retry([&] {
    // O_NOFOLLOW refuses a symlink at the temporary name, and O_TRUNC clears text left by an
    // earlier run that stopped before Commit.
    return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  });
  if (fd < 0) return config::FileError("open", tmp, errno);
  // The mode of a file left by an earlier run may be wider.
  if (::fchmod(fd, 0600) < 0) {
    const int err = errno;
    ::close(fd);
    return config::FileError("chmod", tmp, err);
  }
  size_t done = 0;
  // write may write fewer bytes than asked for, so the loop continues from the offset reached.
  while (done < text.size()) {
    const ssize_t n = Retry([&] { return ::write(fd, text.data() + done, text.size() - done); });
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return config::FileError("write", tmp, err);
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename makes it the live file; otherwise a crash could
  // leave the new name pointing at incomplete text.
  if (Retry([&] { return ::fsync(fd); }) < 0) {
    const int err = errno;
    ::close(fd);
    return config::FileError("fsync", tmp, err);
  }
  // A close interrupted by a signal is not reported as a failure.
  if (::close(fd) < 0 && errno != EINTR) return config::FileError("close", tmp, errno);
  return tmp;
}

util::Status Commit(const std::string& temporary, const std::string& path) {
  // The temporary file lives in the same directory as the path, so rename replaces the old file in
  // one step.
  if (::rename(temporary.c_str(), path.c_str()) < 0) {
    return config::FileError("rename " + temporary + " to", path, errno);
  }
  return SyncDirectory(Directory(path));
}

util::Status Write(const std::string& path, std::string_view text) {
  auto tmp = WriteTemporary(path, text);
  if (!tmp) return tmp.error();
  return Commit(*tmp, path);
}

Loaded Load(const std::string& path, const config::RailsConfig& rails) {
  Loaded out;
  struct stat st {};
  const bool stated = ::stat(path.c_str(), &st) == 0;
  // Other stat errors do not return here: they fall through, and reading the file reports the
  // failure as a set-aside problem.
  if (!stated && errno == ENOENT) return out;  // kAbsent

  util::Status problem = util::Status::Ok();
  // Only regular files are held to the size limit, so an oversized file is never loaded into
  // memory.
  if (stated && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > api::PutBodyLimit(rails)) {
    // Larger than any PUT the rails allow: not read at all.
    problem = util::Error{fmt::format("larger than {} bytes", api::PutBodyLimit(rails))};
  } else if (auto text = config::ReadWholeFile(path); !text) {
    problem = text.error();
  } else if (auto set = Decode(*text, rails); !set) {
    problem = set.error();
  } else {
    out.kind = Loaded::Kind::kRestored;
    out.set = std::move(*set);
    return out;
  }

  // Every failure above, whether in reading, decoding or checking, leads here.
  out.kind = Loaded::Kind::kSetAside;
  out.problem = problem.error().message;
  const std::string aside = SetAsideName(path);
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    out.set_aside_as = aside;
  } else {
    // When the rename fails, set_aside_as stays empty and the rename error is appended to the
    // original problem.
    out.problem += "; " + config::FileError("rename " + path + " to", aside, errno).message;
  }
  return out;
}

}  // namespace state
