// Load end to end on real files: file-system errors as the system words them,
// decode errors after "parse <path>: ", validation errors after "<path>: ".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/config.hpp"

namespace config {
namespace {

class LoadTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable char array
  // rather than a string literal. The ASSERT stops the test before dir_ is set if no directory
  // could be made.
  void SetUp() override {
    char tmpl[] = "/tmp/config_load_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Files go first because rmdir removes only an empty directory. Writing one name twice lists
    // its path twice, and the second unlink just fails without effect.
    for (const std::string& f : files_) ::unlink(f.c_str());
    ::rmdir(dir_.c_str());
  }

  // Binary mode writes the text byte for byte. The temporary ofstream is flushed and closed at the
  // end of its statement, so the file is complete before the path is returned. An existing file of
  // that name is overwritten.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    return path;
  }

  // Success turns into the word "loaded", so a single EXPECT_EQ prints either the real message or
  // an unexpected success.
  std::string LoadError(const std::string& path) {
    auto got = Load(path);
    return got.ok() ? "loaded" : got.error().message;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

constexpr const char* kMinimal = R"(bgp:
  as: 64512
  router_id: 192.0.2.10
  peers:
  - address: 192.0.2.20
    as: 64513
api:
  listen: 127.0.0.1:8080
  token: s3cret
rails:
  allowed_dst: [198.51.100.0/24]
)";

// Each call fails in a different step: a missing file fails at open; a directory opens but fails
// at read, hence the "read" prefix; a regular file used as a directory part fails at open.
TEST_F(LoadTest, FileSystemErrorsUnwrapped) {
  std::string missing = dir_ + "/missing.yaml";
  EXPECT_EQ(LoadError(missing), "open " + missing + ": no such file or directory");
  EXPECT_EQ(LoadError(dir_), "read " + dir_ + ": is a directory");
  // The empty file named "plain" only serves as a non-directory part of a longer path.
  std::string file = Write("plain", "");
  EXPECT_EQ(LoadError(file + "/x.yaml"), "open " + file + "/x.yaml: not a directory");
}

// Load as an unprivileged user: in a child process when the test runs as root,
// because root reads every file.
std::string LoadErrorUnprivileged(const std::string& path) {
  // A non-root process is already subject to file modes, so it loads in-process.
  if (::geteuid() != 0) {
    auto got = Load(path);
    return got.ok() ? "loaded" : got.error().message;
  }
  // As root, a forked child gives up its group and then its user, loads, and sends the message
  // back through the pipe. setgid has to come before setuid, because once the process stops being
  // root it can no longer change its group.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string msg = "cannot drop privileges";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      auto got = Load(path);
      msg = got.ok() ? "loaded" : got.error().message;
    }
    // The exit code records whether the whole message was written. _exit keeps the child from
    // running the parent's exit handlers or flushing its copied stdio buffers.
    ssize_t n = ::write(fds[1], msg.data(), msg.size());
    ::_exit(n == static_cast<ssize_t>(msg.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  // The parent closes its copy of the write end just above, so read returns 0 once the child
  // exits. Without that close the loop below would wait forever on the parent's own descriptor.
  std::string msg;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    msg.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // waitpid only reaps the child; its status is not checked. A short write therefore shows up as a
  // truncated message in the comparison.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return msg;
}

// mkdtemp creates the directory with mode 0700, so it is opened to others here. The denial then
// comes from the file's own mode 0 and not from the directory.
TEST_F(LoadTest, PermissionDenied) {
  std::string path = Write("secret.yaml", kMinimal);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(LoadErrorUnprivileged(path), "open " + path + ": permission denied");
}

// The first three cases leave every key unset: an empty file, a file with only a comment, and
// "As", which shows keys match case-sensitively. All three fail validation on bgp.as.
TEST_F(LoadTest, ErrorsNameThePath) {
  struct Case {
    const char* yaml;
    const char* want;  // after the path
  };
  const Case cases[] = {
      {"", ": bgp.as is required"},
      {"# only a comment\n", ": bgp.as is required"},
      {"bgp:\n  As: 1\n", ": bgp.as is required"},
      {"bgp:\n  as: 1\n  as: 2\n",
       ": parse: yaml: unmarshal errors:\n  line 3: mapping key \"as\" already defined at line 2"},
      {"bgp:\n  port: \"179\"\n",
       ": parse: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `179` into int64"},
      {"bgp:\n  as: -1\n",
       ": parse: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `-1` into uint32"},
      {"bgp: {as: 1, peers: [{address: x, as: 0}]}\n",
       ": bgp.router_id: ParseAddr(\"\"): unable to parse IP"},
  };
  // One file serves every case; each case truncates it and writes its own text.
  std::string path = Write("c.yaml", "");
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.yaml;
    std::string want = c.want;
    // Decode problems read "parse <path>: ...", validation ones "<path>: ...".
    if (want.starts_with(": parse: ")) {
      // For example, ": parse: yaml: x" drops its first 7 characters (": parse") to give ": yaml:
      // x". The result is "parse <path>: yaml: x".
      want = "parse " + path + want.substr(std::string_view(": parse").size());
    } else {
      want = path + want;
    }
    // The YAML is streamed into the failure output to show which case broke.
    EXPECT_EQ(LoadError(path), want) << c.yaml;
  }
}

// The flow sequence is never closed, so the text is a syntax error, while the quoted port alone
// would be a type error. Only the syntax message may come out.
TEST_F(LoadTest, SyntaxErrorHidesShapeErrors) {
  std::string path = Write("c.yaml", "bgp:\n  port: \"179\"\n  peers: [\n");
  std::string got = LoadError(path);
  EXPECT_TRUE(got.starts_with("parse " + path + ": yaml: line ")) << got;
  EXPECT_EQ(got.find("unmarshal"), std::string::npos) << got;
}

TEST_F(LoadTest, ValidationAfterDefaults) {
  // kMinimal ends inside rails, so the indented line adds never_blackhole under rails. Its bad
  // prefix is reported with its index.
  std::string path = Write("c.yaml", std::string(kMinimal) + "  never_blackhole: [x]\n");
  EXPECT_EQ(LoadError(path), path + ": rails.never_blackhole[0]: ParsePrefix(\"x\"): no '/'");
  std::string peers =
      Write("p.yaml", std::string(kMinimal) +
                          "bgp:\n  as: 1\n  router_id: 10.0.0.1\n  peers:\n"
                          "  - {address: 10.0.0.2, as: 2}\n  - {address: 10.0.0.3}\n");
  // A repeated top-level key: the mapping is void and nothing is read.
  EXPECT_TRUE(LoadError(peers).starts_with("parse " + peers +
                                           ": yaml: unmarshal errors:\n"
                                           "  line 12: mapping key \"bgp\" already defined at "
                                           "line 1"));
}

// A limit of 0, an empty next_hop and an empty community list all take defaults. Port is absent
// from kMinimal and gets 179.
TEST_F(LoadTest, ZeroValuesBecomeDefaults) {
  std::string path = Write("c.yaml", std::string(kMinimal) +
                                         "  max_flowspec: 0\n  max_rtbh: -5\n"
                                         "rtbh:\n  next_hop: \"\"\n  communities: []\n");
  auto got = Load(path);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->BGP.Port, 179);
  EXPECT_EQ(got->RTBH.NextHop, "192.0.2.1");
  EXPECT_EQ(got->RTBH.Communities, std::vector<std::string>{"65535:666"});
  EXPECT_EQ(got->Rails.MaxFlowspec, 1000);
  // Only zero is replaced by a default: the negative max_rtbh is kept as -5 and not refused.
  EXPECT_EQ(got->Rails.MaxRTBH, -5);
  EXPECT_EQ(got->BGP.AS, 64512u);
  ASSERT_EQ(got->BGP.Peers.size(), 1u);
  EXPECT_EQ(got->BGP.Peers[0].Address, "192.0.2.20");
  EXPECT_EQ(got->API.Token, "s3cret");
  // Keys left out entirely stay empty.
  EXPECT_TRUE(got->MetricsListen.empty());
  EXPECT_EQ(got->BGP.Peers[0].Password, "");
}

// A neighbour's TCP-MD5 password is any scalar, kept as written (up to the
// kernel's 80 bytes); it never appears in an error message, even when the
// neighbour's entry fails otherwise.
TEST_F(LoadTest, NeighbourPassword) {
  const std::string peers = "  peers:\n  - address: 192.0.2.20\n    as: 64513\n";
  // The peer block must match kMinimal's text exactly for find to locate it. Every call writes
  // c.yaml, so each call overwrites the previous file.
  auto withPassword = [&](const std::string& value, const std::string& as = "64513") {
    std::string text = kMinimal;
    std::string repl =
        "  peers:\n  - address: 192.0.2.20\n    as: " + as + "\n    password: " + value + "\n";
    text.replace(text.find(peers), peers.size(), repl);
    return Write("c.yaml", text);
  };
  auto got = Load(withPassword("\"s3cr3t #1\""));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->BGP.Peers[0].Password, "s3cr3t #1");
  // Exactly 80 bytes loads, and the 81 bytes tried below are refused.
  got = Load(withPassword(std::string(80, 'k')));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->BGP.Peers[0].Password.size(), 80u);
  got = Load(withPassword("12345"));  // a number is text for a text field
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->BGP.Peers[0].Password, "12345");

  const std::string longKey(81, 'k');
  std::string path = withPassword(longKey);
  EXPECT_EQ(LoadError(path),
            path + ": bgp.peers[0].password is longer than 80 bytes (the TCP-MD5 limit)");
  // A flow sequence is not a scalar, and the message must not echo its contents.
  path = withPassword("[hunter2]");
  EXPECT_EQ(LoadError(path).find("hunter2"), std::string::npos) << LoadError(path);
  // When the entry fails on as, the message names only that field and not the password.
  path = withPassword("hunter2", "0");
  EXPECT_EQ(LoadError(path), path + ": bgp.peers[0].as is required");
}

TEST_F(LoadTest, FloodLimitsAreRead) {
  std::string yaml = kMinimal;
  // A replace of length 0 inserts the two bgp keys just before "  peers:". metrics_accept_entries
  // is appended at column 0, which makes it a top-level key.
  yaml.replace(yaml.find("  peers:"), 0,
               "  unknown_source_log_interval: 5\n  unknown_source_log_sources: 16\n");
  std::string path = Write("c.yaml", yaml + "metrics_accept_entries: 8\n");
  auto got = Load(path);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->MetricsAcceptEntries, 8);
  EXPECT_EQ(got->BGP.UnknownSourceLogInterval, 5);
  EXPECT_EQ(got->BGP.UnknownSourceLogSources, 16);
}

TEST_F(LoadTest, ListenerLimitsUnderApiAndBesideMetricsListen) {
  // kMinimal ends inside `rails`; the api keys go into an api section of
  // their own, so the file is written whole here.
  std::string text(kMinimal);
  // 16 is the length of "  token: s3cret\n". Replacing it with itself plus two more lines keeps
  // the token and adds the keys inside api.
  text.replace(text.find("  token: s3cret\n"), 16,
               "  token: s3cret\n  header_timeout_seconds: 3\n  max_connections: 0\n");
  // 0x10 is a hex integer and is read as 16.
  text += "metrics_listen: 127.0.0.1:9100\nmetrics_max_connections: 7\nmetrics_drain_bytes: 0x10\n";
  auto got = Load(Write("c.yaml", text));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->API.Limits.HeaderTimeoutSeconds, 3);
  EXPECT_EQ(got->API.Limits.MaxConnections, 512);  // 0 takes the default
  EXPECT_EQ(got->API.Limits.IdleTimeoutSeconds, 120);
  EXPECT_EQ(got->MetricsLimits.MaxConnections, 7);
  EXPECT_EQ(got->MetricsLimits.DrainBytes, 16);
  EXPECT_EQ(got->MetricsLimits.HeaderTimeoutSeconds, 10);
  // Every key of either listener fills its own field.
  for (const ListenerLimitKey& k : kListenerLimitKeys) {
    SCOPED_TRACE(k.api_key);
    std::string one(kMinimal);
    one.replace(one.find("  token: s3cret\n"), 16,
                "  token: s3cret\n  " + std::string(k.api_key) + ": 12345\n");
    one += std::string(k.metrics_key) + ": 54321\n";
    auto l = Load(Write("k.yaml", one));
    ASSERT_TRUE(l.ok()) << l.error().message;
    EXPECT_EQ(l->API.Limits.*k.field, 12345);
    EXPECT_EQ(l->MetricsLimits.*k.field, 54321);
  }
}

TEST_F(LoadTest, NegativeListenerLimitsAreRefused) {
  std::string api(kMinimal);
  api.replace(api.find("  token: s3cret\n"), 16, "  token: s3cret\n  body_timeout_seconds: -1\n");
  std::string path = Write("a.yaml", api);
  EXPECT_EQ(LoadError(path), path + ": api.body_timeout_seconds must not be negative");
  path = Write("m.yaml", std::string(kMinimal) + "metrics_chunk_overhead_bytes: -1\n");
  EXPECT_EQ(LoadError(path), path + ": metrics_chunk_overhead_bytes must not be negative");
  path = Write("t.yaml", std::string(kMinimal) + "metrics_max_connections: \"5\"\n");
  EXPECT_EQ(LoadError(path),
            "parse " + path +
                ": yaml: unmarshal errors:\n  line 12: cannot unmarshal !!str `5` into int64");
}

}  // namespace
}  // namespace config
