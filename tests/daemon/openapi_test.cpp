// docs/openapi.yaml against the running daemon: every answer the document
// lists (path, method, status) is provoked, and the real answer's status,
// Content-Type and body must match what the document says, bodies checked
// against the document's schemas. Every documented answer must be exercised,
// so the document cannot list an answer the daemon never gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "daemon/support/http_client.hpp"
#include "daemon/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// yaml-cpp's Node assignment writes through to the node it refers to; only
// reset() rebinds a Node variable, so that is what walking the document uses.
//
// Checks a JSON value against an OpenAPI 3.0 schema object: the keywords the
// document uses ($ref, type, nullable, properties, required,
// additionalProperties, items, enum, minimum, maximum, pattern). Problems are
// appended to `errs` with the JSON path where they were found.
class SchemaChecker {
 public:
  explicit SchemaChecker(YAML::Node doc) : doc_(std::move(doc)) {}

  // Follows $ref chains until the node has none; each ref must be a local pointer starting "#/",
  // walked segment by segment from the document root. For "#/a/b" (size 5): pos 2 finds the slash
  // at 3 and takes "a", pos 4 finds none and takes "b" up to 5, then pos 6 passes the size and the
  // walk stops.
  YAML::Node Resolve(YAML::Node n) const {
    while (n["$ref"]) {
      auto ref = n["$ref"].as<std::string>();
      EXPECT_TRUE(ref.starts_with("#/")) << ref;
      YAML::Node cur = doc_;
      size_t pos = 2;
      while (pos <= ref.size()) {
        size_t slash = ref.find('/', pos);
        if (slash == std::string::npos) slash = ref.size();
        // Rebinding with reset keeps the walk from overwriting nodes of doc_ while it descends.
        cur.reset(cur[ref.substr(pos, slash - pos)]);
        pos = slash + 1;
      }
      EXPECT_TRUE(cur.IsDefined()) << ref;
      // The resolved node replaces n, so a target that is itself a $ref is followed on the next
      // turn of the outer loop.
      n.reset(cur);
    }
    return n;
  }

  // Resolves the schema first, then handles null before any type check: null passes only when
  // nullable is present and true, and no other keyword is applied to it.
  void Check(YAML::Node schema, const json& v, const std::string& at,
             std::vector<std::string>& errs) const {
    schema.reset(Resolve(schema));
    auto bad = [&](const std::string& what) { errs.push_back(at + ": " + what + ": " + v.dump()); };
    if (v.is_null()) {
      if (!(schema["nullable"] && schema["nullable"].as<bool>())) bad("null is not allowed");
      return;
    }
    // A schema without type yields "", which falls through to the final branch and is reported, so
    // every schema reached must name one of the five types handled here.
    const std::string type = schema["type"] ? schema["type"].as<std::string>() : "";
    if (type == "object") {
      if (!v.is_object()) return bad("not an object");
      auto props = schema["properties"];
      // Required members are checked before the members present; a member missing from properties
      // is reported only when additionalProperties is present and false, otherwise it passes
      // unchecked.
      for (const auto& r : schema["required"]) {
        if (!v.contains(r.as<std::string>())) bad("lacks " + r.as<std::string>());
      }
      for (const auto& [k, member] : v.items()) {
        if (props && props[k]) {
          Check(props[k], member, at + "." + k, errs);
        } else if (schema["additionalProperties"] && !schema["additionalProperties"].as<bool>()) {
          bad("undocumented member " + k);
        }
      }
    } else if (type == "array") {
      // A type mismatch returns at once, so enum is never checked for a value of the wrong type.
      if (!v.is_array()) return bad("not an array");
      for (size_t i = 0; i < v.size(); ++i) {
        Check(schema["items"], v[i], at + "[" + std::to_string(i) + "]", errs);
      }
    } else if (type == "string") {
      if (!v.is_string()) return bad("not a string");
      if (schema["pattern"] &&
          !std::regex_search(v.get<std::string>(),
                             std::regex(schema["pattern"].as<std::string>()))) {
        bad("does not match " + schema["pattern"].as<std::string>());
      }
    } else if (type == "integer") {
      if (!v.is_number_integer()) return bad("not an integer");
      // Bounds are compared as doubles, and only after is_number_integer has rejected values such
      // as 1.5.
      if (schema["minimum"] && v.get<double>() < schema["minimum"].as<double>())
        bad("below minimum");
      if (schema["maximum"] && v.get<double>() > schema["maximum"].as<double>())
        bad("above maximum");
    } else if (type == "boolean") {
      if (!v.is_boolean()) return bad("not a boolean");
    } else {
      bad("schema without a known type");
    }
    // Enum applies after the type checks: strings compare by value, other values by their JSON
    // text, so integer 6 must be listed as "6" and true as "true".
    if (schema["enum"]) {
      bool found = false;
      for (const auto& e : schema["enum"]) {
        found |= (v.is_string() ? v.get<std::string>() : v.dump()) == e.as<std::string>();
      }
      if (!found) bad("not one of the enum values");
    }
  }

 private:
  YAML::Node doc_;
};

// One provoked answer; `what` labels the trace, and (path, method, status) is what counts as
// exercised.
struct Call {
  std::string what;
  std::string method, path;  // path as documented
  bool token;
  std::string body;
  int status;
  // Used for the 413 case: the headers declare 1,000,000,000 octets and no body follows, so that
  // answer comes from the declared length alone.
  std::string raw;  // when set: sent as is instead of method/path/body
};

TEST(OpenApi, DaemonAnswersAsDocumented) {
  // SOURCE_DIR comes from the build; only the major version "3." is required.
  const YAML::Node doc = YAML::LoadFile(std::string(SOURCE_DIR) + "/docs/openapi.yaml");
  ASSERT_EQ(doc["openapi"].as<std::string>().substr(0, 2), "3.");
  SchemaChecker checker(doc);

  testsupport::TempDir dir;
  testsupport::LoopbackConfigOptions o;
  const int port = testsupport::FreeTcpPort();
  o.api_listen = "127.0.0.1:" + std::to_string(port);
  // The never_blackhole prefix is what the "never-blackhole rail" call announces, so that call
  // gets 400.
  o.extra_yaml = "  never_blackhole: [198.51.100.1/32]\n  max_flowspec: 10\n  max_rtbh: 10\n";
  const std::string cfg = dir.Write("c.yaml", testsupport::LoopbackConfig(o));
  testsupport::Process d({testsupport::DaemonBinary(), "-config", cfg});
  // The log line is awaited first, then the port must accept connections before any call is made.
  ASSERT_TRUE(d.WaitForStderr("msg=\"api listening\"")) << d.Stderr();
  ASSERT_TRUE(testsupport::WaitForTcpPort(port));

  const std::string bearer = "Bearer " + o.token;
  const std::string put = "PUT /v0/announcements HTTP/1.1\r\nHost: x\r\nAuthorization: " + bearer +
                          "\r\nContent-Length: 1000000000\r\n\r\n";
  // The calls run in order against one daemon and share its state: "GET of nothing" sees an empty
  // set, "GET of three entries" sees what "PUT of both kinds" stored, and "PUT of nothing" empties
  // it again.
  const std::vector<Call> calls = {
      {"health", "GET", "/healthz", false, "", 200, ""},
      {"GET without token", "GET", "/v0/announcements", false, "", 401, ""},
      {"PUT without token", "PUT", "/v0/announcements", false, "{}", 401, ""},
      {"GET of nothing", "GET", "/v0/announcements", true, "", 200, ""},
      {"PUT of both kinds", "PUT", "/v0/announcements", true,
       R"({"announcements":[{"id":"a<b","kind":"rtbh","match":{"dst_prefix":"203.0.113.7/32"},)"
       R"("communities":["65535:666","64500:1"]},{"kind":"flowspec","match":{"dst_prefix":)"
       R"("203.0.113.0/24","proto":6,"src_port":1024,"dst_port":80,"tcp_flags":2},)"
       R"("action":{"rate_limit_bps":1000000}},{"kind":"flowspec","match":{"dst_prefix":)"
       R"("198.51.100.0/24"},"action":{"discard":true}}]})",
       200, ""},
      {"GET of three entries", "GET", "/v0/announcements", true, "", 200, ""},
      {"empty body", "PUT", "/v0/announcements", true, "", 400, ""},
      {"never-blackhole rail", "PUT", "/v0/announcements", true,
       R"({"announcements":[{"kind":"rtbh","match":{"dst_prefix":"198.51.100.1/32"}}]})", 400, ""},
      {"community without colon", "PUT", "/v0/announcements", true,
       R"({"announcements":[{"kind":"rtbh","match":{"dst_prefix":"203.0.113.8/32"},)"
       R"("communities":["65535-666"]},{"kind":"rtbh","match":{"dst_prefix":"203.0.113.9/32"},)"
       R"("communities":["x"]}]})",
       502, ""},
      {"body above the limit", "PUT", "/v0/announcements", true, "", 413, put},
      {"PUT of nothing", "PUT", "/v0/announcements", true, "{}", 200, ""},
  };

  std::string listing;
  std::set<std::tuple<std::string, std::string, int>> documented, exercised;
  // Each path maps operation names to operations; the YAML keys are lowercase, so they are
  // uppercased to match Call::method before going into the set.
  for (const auto& p : doc["paths"]) {
    for (const auto& op : p.second) {
      for (const auto& r : op.second["responses"]) {
        std::string method = op.first.as<std::string>();
        for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        documented.emplace(p.first.as<std::string>(), method, r.first.as<int>());
      }
    }
  }

  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    testsupport::HttpResponse resp;
    // A raw call opens its own connection, writes the bytes as given and reads a single response.
    if (!c.raw.empty()) {
      auto conn = testsupport::HttpConn::Connect("127.0.0.1", static_cast<uint16_t>(port));
      ASSERT_TRUE(conn.ok()) << conn.error().message;
      ASSERT_TRUE(conn->SendRaw(c.raw).ok());
      auto r = conn->ReadResponse();
      ASSERT_TRUE(r.ok()) << r.error().message;
      resp = *r;
    } else {
      testsupport::HttpRequest req{c.method, c.path, {}, c.body};
      if (c.token) req.headers.emplace_back("Authorization", bearer);
      auto r = testsupport::HttpDo("127.0.0.1", static_cast<uint16_t>(port), req, 30s);
      ASSERT_TRUE(r.ok()) << r.error().message;
      resp = *r;
    }
    // A wrong status stops the test, since later calls rely on the state earlier ones left.
    ASSERT_EQ(resp.status, c.status) << resp.body;
    exercised.emplace(c.path, c.method, c.status);

    // The calls use only GET and PUT, so the lowercase key is picked between those two.
    YAML::Node op = doc["paths"][c.path][std::string(c.method == "GET" ? "get" : "put")];
    ASSERT_TRUE(op.IsDefined()) << c.method << " " << c.path << " is not documented";
    // A response entry may itself be a $ref into the shared responses, so it is resolved before
    // use.
    YAML::Node answer = checker.Resolve(op["responses"][std::to_string(c.status)]);
    ASSERT_TRUE(answer.IsDefined())
        << c.status << " is not documented for " << c.method << " " << c.path;
    // Exactly one media type per answer is allowed, and the Content-Type header must equal it in
    // full.
    ASSERT_EQ(answer["content"].size(), 1u);
    const std::string mediaType = answer["content"].begin()->first.as<std::string>();
    EXPECT_EQ(resp.Header("Content-Type").value_or(""), mediaType);
    const YAML::Node schema = answer["content"][mediaType]["schema"];
    std::vector<std::string> errs;
    if (mediaType == "application/json") {
      // A JSON body must be exactly one line: it ends with a newline and that newline is the first
      // one.
      ASSERT_TRUE(resp.body.ends_with("\n")) << resp.body;
      json body = json::parse(resp.body, nullptr, false);
      ASSERT_FALSE(body.is_discarded()) << resp.body;
      EXPECT_EQ(resp.body.find('\n'), resp.body.size() - 1) << "not one line of JSON";
      checker.Check(schema, body, "body", errs);
    } else {
      // Any other body is checked as a JSON string, so its schema must be of type string, with
      // pattern applied to the whole text.
      checker.Check(schema, json(resp.body), "body", errs);
    }
    // Every schema problem is reported, not only the first.
    for (const auto& e : errs) ADD_FAILURE() << e;
    if (c.what == "GET of three entries") listing = resp.body;
  }
  // Set equality fails both for a documented answer no call provokes and for a provoked answer
  // that is not documented.
  EXPECT_EQ(exercised, documented)
      << "the document lists answers this test does not provoke, or the reverse";

  // The listing after the PUT of three entries carried every member the
  // schemas describe, so each of them was checked above.
  for (const char* member : {"\"communities\"", "\"proto\"", "\"src_port\"", "\"dst_port\"",
                             "\"tcp_flags\"", "\"rate_limit_bps\"", "\"discard\"", "\"action\":{}",
                             "\"peers\":[{\"address\"", "\\u003c"}) {
    EXPECT_NE(listing.find(member), std::string::npos) << member << " not in " << listing;
  }
  d.Signal(SIGTERM);
  // After SIGTERM the daemon must exit with status 0 within 20 s.
  EXPECT_EQ(d.Wait(20s), 0) << d.Stderr();
}

}  // namespace
