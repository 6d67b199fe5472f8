/*
 * Exercises the HTTP handler built by api::New through Precheck and Handle, with a fake Applier in
 * place of the reconciler and a small rails configuration. The fixture's Serve does what a server
 * does: it hands the bare request head to Precheck first, and only if that returns nothing does it
 * attach the body and stop token and call Handle. Tests compare exact status, body text and
 * headers. They read the fake's counters and last_desired to prove which refusals never reached
 * the applier. Separate tests pin the free functions TokenAccepted, PutBodyLimit and
 * PutEntryBound.
 */
#include "api/api.hpp"

#include <gtest/gtest.h>

#include "announce/json.hpp"

namespace {

using announce::Announcement;

// Records what the handlers asked of it and answers from canned values.
class FakeApplier : public api::Applier {
 public:
  // Counts the call and keeps the desired set so tests can assert what the decoder produced;
  // stop_possible() being true shows the handler passed on the request's live stop token.
  api::ApplyResult ApplyDesired(std::stop_token ctx,
                                const std::vector<Announcement>& desired) override {
    ++apply_calls;
    last_desired = desired;
    had_stop_token = ctx.stop_possible();
    return apply_result;
  }
  // Writes the same last_desired as ApplyDesired, so a test sees the input of whichever of plan or
  // apply ran last.
  util::Result<api::Plan> PlanDesired(const std::vector<Announcement>& desired) override {
    ++plan_calls;
    last_desired = desired;
    return plan_result;
  }
  std::vector<Announcement> Current() override { return current; }
  std::vector<api::NeighbourInfo> Neighbours() override { return neighbours; }
  // Leaving peers as nullopt makes the GET listing write peers as null rather than as an empty
  // array.
  std::optional<std::vector<api::PeerState>> PeerStates(std::stop_token) override { return peers; }

  int apply_calls = 0;
  int plan_calls = 0;
  // Defaults to an empty plan, so a plan request answers zero counts unless a test stores a plan
  // or an error.
  util::Result<api::Plan> plan_result = api::Plan{};
  std::vector<Announcement> last_desired;
  bool had_stop_token = false;
  api::ApplyResult apply_result;
  std::vector<Announcement> current;
  std::optional<std::vector<api::PeerState>> peers;
  std::vector<api::NeighbourInfo> neighbours;
};

// A body of n valid flowspec entries.
std::string Entries(int n) {
  // Index i becomes the last octet, so the counts used here (at most 85) stay valid addresses
  // inside allowed_dst and the count is the only fault.
  std::string body = R"({"announcements":[)";
  for (int i = 0; i < n; ++i) {
    if (i) body += ',';
    body += R"({"kind":"flowspec","match":{"dst_prefix":"192.0.2.)" + std::to_string(i) +
            R"(/32"},"action":{"discard":true}})";
  }
  return body + "]}";
}

// Limits of 10 each keep the count cases small; the never_blackhole /28 lies inside the allowed
// /24, so an rtbh entry can pass the scope check and still be refused.
config::RailsConfig Rails() {
  config::RailsConfig r;
  r.AllowedDst = {"192.0.2.0/24"};
  r.NeverBlackhole = {"192.0.2.0/28"};
  r.MaxFlowspec = 10;
  r.MaxRTBH = 10;
  return r;
}

class ApiTest : public ::testing::Test {
 protected:
  // What a client would receive: the router's early answer or the handler's.
  http::Response Serve(std::string method, std::string target, std::string body = "",
                       std::optional<std::string> auth = "Bearer s3cret") {
    http::Request req;
    req.method = std::move(method);
    req.target = std::move(target);
    // Serve sends the header name in lower case while other tests send Authorization, and both
    // authenticate, so header lookup ignores case.
    if (auth) req.headers.push_back({"authorization", *auth});
    // Precheck runs before the body and stop token are set, as a server would run it on headers
    // alone; an early answer means Handle is never reached.
    if (auto pre = handler_->Precheck(req)) return *pre;
    req.body = std::move(body);
    req.stop = stop_.get_token();
    return handler_->Handle(req);
  }
  // Reuses http::Request::Get to find a response header, so the same lookup rules apply; the value
  // is copied out because the view dies on return.
  static std::optional<std::string> Header(const http::Response& r, std::string_view name) {
    http::Request view;
    view.headers = r.headers;
    auto v = view.Get(name);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  }
  // The plain-text shape every refusal shares: the message plus a newline, nosniff, and no
  // WWW-Authenticate header even on a 401.
  static void ExpectErrorForm(const http::Response& r, int status, const std::string& msg) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, msg + "\n");
    EXPECT_EQ(Header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(Header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(Header(r, "WWW-Authenticate").has_value());
  }

  FakeApplier applier_;
  std::stop_source stop_;
  // Declared after applier_ so it exists when api::New receives it; no status source is passed,
  // which the status test relies on for its first answer.
  std::shared_ptr<http::Handler> handler_ = api::New("s3cret", applier_, Rails());
};

TEST(TokenAccepted, AuthorizationForms) {
  struct Case {
    std::string token;
    std::optional<std::string> header;
    bool ok;
  };
  // The rows fix the rule: an exact "Bearer " prefix (case and a single space matter) is stripped
  // once, then the rest must equal the token byte for byte. An empty token never matches, not even
  // an empty header.
  const Case cases[] = {
      {"s3cret", "Bearer s3cret", true},
      {"s3cret", "s3cret", true},
      {"s3cret", std::nullopt, false},
      {"s3cret", "", false},
      {"s3cret", "bearer s3cret", false},
      {"s3cret", "Bearer  s3cret", false},
      {"s3cret", "Bearer s3cre", false},
      {"s3cret", "Bearer s3cretx", false},
      {"s3cret", "Bearer s3creT", false},  // same length, last byte differs
      {"s3cret", "Bearer " + std::string(100000, 's'), false},
      {std::string(300, 't'), "Bearer " + std::string(300, 't'), true},  // several blocks
      {std::string(300, 't'), "Bearer " + std::string(299, 't'), false},
      {"s3cret", "Basic s3cret", false},
      {"Bearer x", "Bearer Bearer x", true},  // the scheme word is removed once only
      {"Bearer x", "Bearer x", false},
      {"", "", false},
      {"", "Bearer ", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.token + " / " + tc.header.value_or("<none>"));
    // An absent header is passed as an empty optional, distinct from an empty string value; both
    // are refused.
    std::optional<std::string_view> h;
    if (tc.header) h = *tc.header;
    EXPECT_EQ(api::TokenAccepted(tc.token, h), tc.ok);
  }
}

// Serve sends no Authorization header here, showing that /healthz bypasses the token; HEAD is
// answered with the same body as GET at this layer.
TEST_F(ApiTest, HealthzNeedsNoTokenAndCallsNothing) {
  for (std::string method : {"GET", "HEAD"}) {
    auto r = Serve(method, "/healthz", "", std::nullopt);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok\n");
    EXPECT_EQ(Header(r, "Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(applier_.apply_calls, 0);
}

// Calls Precheck directly so no body is ever attached: a 401 here proves the token is judged from
// the head alone, for every method the route allows.
TEST_F(ApiTest, GuardedRoutesRefuseBadTokensBeforeReadingTheBody) {
  for (std::string method : {"GET", "HEAD", "PUT"}) {
    for (std::optional<std::string> auth : {std::optional<std::string>{}, {"bearer s3cret"}}) {
      http::Request head;
      head.method = method;
      head.target = "/v0/announcements";
      if (auth) head.headers.push_back({"Authorization", *auth});
      auto pre = handler_->Precheck(head);
      ASSERT_TRUE(pre.has_value()) << method;
      ExpectErrorForm(*pre, 401, "unauthorized");
    }
  }
  // Only the first Authorization value counts.
  http::Request head;
  head.method = "GET";
  head.target = "/v0/announcements";
  head.headers = {{"Authorization", "wrong"}, {"Authorization", "Bearer s3cret"}};
  // A value from Precheck means an early answer, here a refusal, despite the valid second header.
  EXPECT_TRUE(handler_->Precheck(head).has_value());
  EXPECT_EQ(applier_.apply_calls, 0);
}

// No token is sent, yet the redirect, the 405 and the 404 still arrive, so the router answers
// before authentication; the query string survives the redirect.
TEST_F(ApiTest, RouterAnswersComeBeforeTheTokenCheck) {
  auto r = Serve("GET", "/v0//announcements?x=1", "", std::nullopt);
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(Header(r, "Location"), "/v0/announcements?x=1");
  ExpectErrorForm(Serve("POST", "/v0/announcements", "", std::nullopt), 405, "Method Not Allowed");
  ExpectErrorForm(Serve("GET", "/v0/announcements/", "", std::nullopt), 404, "404 page not found");
}

TEST_F(ApiTest, PutRefusalsLeaveTheApplierAlone) {
  struct Case {
    const char* name;
    std::string body;
    std::string msg;
  };
  // Messages are the decoder's or the rails' own text. The decoder's entry margin is max_flowspec
  // plus max_rtbh plus 64, here 10 + 10 + 64 = 84, so 84 entries still reach the rails count and
  // 85 do not.
  const Case cases[] = {
      {"empty body", "", "EOF"},
      {"truncated", R"({"announcements":[)", "unexpected EOF"},
      {"outside scope",
       R"({"announcements":[{"kind":"flowspec","match":{"dst_prefix":"203.0.113.0/24"},"action":{"discard":true}}]})",
       "announcements[0]: 203.0.113.0/24 outside allowed_dst"},
      {"never blackhole",
       R"({"announcements":[{"kind":"rtbh","match":{"dst_prefix":"192.0.2.5/32"}}]})",
       "announcements[0]: 192.0.2.5/32 is in never_blackhole"},
      // Within the decoder's margin the rails count the entries...
      {"a few too many", Entries(21), "21 flowspec announcements exceed max_flowspec 10"},
      {"margin full", Entries(84), "84 flowspec announcements exceed max_flowspec 10"},
      // ...beyond it the decoder stops reading.
      {"past the margin", Entries(85),
       "more than 84 announcements exceed max_flowspec 10 + max_rtbh 10"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ExpectErrorForm(Serve("PUT", "/v0/announcements", tc.body), 400, tc.msg);
    // A plan of the same body is refused with the same answer.
    ExpectErrorForm(Serve("POST", "/v0/announcements/plan", tc.body), 400, tc.msg);
  }
  // None of the refusals, on either route, reached the fake.
  EXPECT_EQ(applier_.apply_calls, 0);
  EXPECT_EQ(applier_.plan_calls, 0);
}

TEST_F(ApiTest, PlanAnswersThePlanAndAppliesNothing) {
  applier_.plan_result = api::Plan{{{"rtbh|192.0.2.200/32|<x>", "a&b"}, {"flowspec|k2", ""}},
                                   {{"rtbh|192.0.2.201/32", "old"}}};
  // A query string on the plan route is ignored.
  auto r = Serve("POST", "/v0/announcements/plan?x",
                 R"({"announcements":[{"kind":"rtbh","match":{"dst_prefix":"192.0.2.200/32"}}]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Header(r, "Content-Type"), "application/json");
  EXPECT_EQ(
      r.body,
      "{\"added\":2,\"withdrawn\":1,\"add\":[{\"key\":\"rtbh|192.0.2.200/32|\\u003cx\\u003e\","
      "\"id\":\"a\\u0026b\"},{\"key\":\"flowspec|k2\",\"id\":\"\"}],"
      "\"withdraw\":[{\"key\":\"rtbh|192.0.2.201/32\",\"id\":\"old\"}]}\n");
  // The body was decoded and handed to PlanDesired, never to ApplyDesired.
  ASSERT_EQ(applier_.last_desired.size(), 1u);
  EXPECT_EQ(applier_.last_desired[0].Match.DstPrefix, "192.0.2.200/32");
  EXPECT_EQ(applier_.apply_calls, 0);

  applier_.plan_result = api::Plan{};
  // An empty object decodes to no entries, and an empty plan still lists both arrays.
  EXPECT_EQ(Serve("POST", "/v0/announcements/plan", "{}").body,
            "{\"added\":0,\"withdrawn\":0,\"add\":[],\"withdraw\":[]}\n");

  // A planning error becomes a 502 with the error text as the plain-text body.
  applier_.plan_result = util::Error{"planning is not available"};
  ExpectErrorForm(Serve("POST", "/v0/announcements/plan", "{}"), 502, "planning is not available");
}

TEST_F(ApiTest, PlanRouteKeepsTheOtherRoutesAnswers) {
  // A bad token on the plan route gets the same 401 as the other guarded routes.
  ExpectErrorForm(Serve("POST", "/v0/announcements/plan", "{}", "Bearer wrong"), 401,
                  "unauthorized");
  struct Case {
    const char* method;
    const char* path;
    const char* allow;
  };
  // Each path's Allow header lists only its own methods; the plan route does not widen the Allow
  // list of its parent path, and it allows POST alone.
  const Case cases[] = {
      {"POST", "/v0/announcements", "GET, HEAD, PUT"},
      {"PUT", "/healthz", "GET, HEAD"},
      {"GET", "/v0/announcements/plan", "POST"},
      {"PUT", "/v0/announcements/plan", "POST"},
      {"POST", "/v0/status", "GET, HEAD"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.path);
    auto r = Serve(tc.method, tc.path, "", std::nullopt);
    ExpectErrorForm(r, 405, "Method Not Allowed");
    EXPECT_EQ(Header(r, "Allow"), tc.allow);
  }
  // A trailing slash after plan is not matched as a prefix and gives a 404.
  ExpectErrorForm(Serve("POST", "/v0/announcements/plan/", "", std::nullopt), 404,
                  "404 page not found");
  EXPECT_EQ(applier_.plan_calls, 0);
}

TEST_F(ApiTest, PutAppliesTheDecodedSetAndReportsCounts) {
  // The answer carries the fake's counts rather than the body's size, so 3 and 1 for two entries
  // show the handler reports what the applier returns.
  applier_.apply_result = {3, 1, util::Status::Ok()};
  // Unknown fields, the query string and the bytes after the first JSON value are all tolerated.
  auto r = Serve(
      "PUT", "/v0/announcements?ignored",
      R"({"announcements":[{"kind":"rtbh","match":{"dst_prefix":"192.0.2.200/32"}},)"
      R"({"kind":"flowspec","match":{"dst_prefix":"192.0.2.0/25"},"action":{"discard":true}}],)"
      R"("unknown":1} trailing bytes)");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"added\":3,\"withdrawn\":1}\n");
  EXPECT_EQ(Header(r, "Content-Type"), "application/json");
  ASSERT_EQ(applier_.last_desired.size(), 2u);
  EXPECT_EQ(applier_.last_desired[0].Kind, "rtbh");
  EXPECT_EQ(applier_.last_desired[1].Match.DstPrefix, "192.0.2.0/25");
  EXPECT_TRUE(applier_.had_stop_token);

  // A missing, null or empty announcements list each decode to an empty desired set, which is
  // still passed to the applier.
  for (std::string body : {"{}", R"({"announcements":null})", R"({"announcements":[]})"}) {
    applier_.apply_result = {0, 0, util::Status::Ok()};
    auto empty = Serve("PUT", "/v0/announcements", body);
    EXPECT_EQ(empty.status, 200) << body;
    EXPECT_TRUE(applier_.last_desired.empty()) << body;
  }
}

TEST_F(ApiTest, PutPassesOnTheReconciliationError) {
  // A failing status wins over the counts: the answer is a 502 with the multi-line message passed
  // through verbatim, inner newline included.
  applier_.apply_result = {1, 0, util::Error{"announce a: bad\nannounce b: worse"}};
  ExpectErrorForm(Serve("PUT", "/v0/announcements", "{}"), 502,
                  "announce a: bad\nannounce b: worse");
}

TEST_F(ApiTest, GetListsAnnouncementsAndPeers) {
  auto r = Serve("GET", "/v0/announcements");
  EXPECT_EQ(r.status, 200);
  // With nothing announced and peers left as nullopt, announcements is an empty array but peers is
  // null.
  EXPECT_EQ(r.body, "{\"announcements\":[],\"peers\":null}\n");
  EXPECT_EQ(Header(r, "Content-Type"), "application/json");

  Announcement a;
  a.ID = "<id>";
  a.Kind = "rtbh";
  a.Match.DstPrefix = "192.0.2.200/32";
  applier_.current = {a, a};
  applier_.peers = std::vector<api::PeerState>{{"127.0.0.2", "ESTABLISHED"}, {"::1", "ACTIVE"}};
  r = Serve("GET", "/v0/announcements?x");
  std::string entry;
  // Entries must appear exactly as AppendJSON writes them, with the id's angle brackets escaped;
  // the duplicate is listed twice, in applier order.
  announce::AppendJSON(entry, a);
  EXPECT_NE(entry.find("\\u003cid\\u003e"), std::string::npos);
  EXPECT_EQ(r.body, "{\"announcements\":[" + entry + "," + entry +
                        "],\"peers\":[{\"address\":\"127.0.0.2\",\"state\":\"ESTABLISHED\"},"
                        "{\"address\":\"::1\",\"state\":\"ACTIVE\"}]}\n");
  // An empty peer vector is written as [] rather than null.
  applier_.peers = std::vector<api::PeerState>{};
  applier_.current.clear();
  EXPECT_EQ(Serve("GET", "/v0/announcements").body, "{\"announcements\":[],\"peers\":[]}\n");
}

class FixedStatus : public api::StatusSource {
 public:
  // Returns whatever the test last stored, so each get() reflects the fields set just before it.
  api::DaemonStatus Status() override { return status; }
  api::DaemonStatus status;
};

TEST_F(ApiTest, StatusShowsWhatIsKnown) {
  Announcement a;
  a.Kind = "rtbh";
  applier_.current = {a, a};
  // Without a status source: the counts alone, both kinds always listed.
  auto r = Serve("GET", "/v0/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Header(r, "Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"announced\":{\"flowspec\":0,\"rtbh\":2}}\n");
  // The status route still requires the token.
  ExpectErrorForm(Serve("GET", "/v0/status", "", std::nullopt), 401, "unauthorized");

  FixedStatus src;
  // A second handler with a status source; its requests go straight to Handle, skipping Precheck,
  // since the route and token are known to be good.
  auto handler = api::New("s3cret", applier_, Rails(), &src);
  auto get = [&] {
    http::Request req;
    req.method = "GET";
    req.target = "/v0/status";
    req.headers.push_back({"Authorization", "Bearer s3cret"});
    return handler->Handle(req).body;
  };
  src.status.version = "1.2<3";
  src.status.started = std::chrono::system_clock::from_time_t(1772360130);  // 2026-03-01T10:15:30Z
  // The version text is escaped, started prints as UTC to the second, last_apply is null while
  // unset, and the desired_ttl fields are left out until desired_ttl is set.
  EXPECT_EQ(get(),
            "{\"version\":\"1.2\\u003c3\",\"started\":\"2026-03-01T10:15:30Z\",\"last_apply\":null,"
            "\"announced\":{\"flowspec\":0,\"rtbh\":2}}\n");

  // A failed apply: result reads "error" and an error field carries the escaped message; the time
  // is started plus 61 seconds.
  src.status.last_apply = api::LastApply{src.status.started + std::chrono::seconds(61),
                                         "desired_ttl", 0, 2, util::Error{"withdraw k: \"no\""}};
  src.status.desired_ttl = 30;
  EXPECT_EQ(get(),
            "{\"version\":\"1.2\\u003c3\",\"started\":\"2026-03-01T10:15:30Z\",\"last_apply\":"
            "{\"time\":\"2026-03-01T10:16:31Z\",\"cause\":\"desired_ttl\",\"result\":\"error\","
            "\"added\":0,\"withdrawn\":2,\"error\":\"withdraw k: \\\"no\\\"\"},"
            "\"desired_ttl\":30,\"desired_ttl_left\":null,"
            "\"announced\":{\"flowspec\":0,\"rtbh\":2}}\n");

  // Once the status is ok, result reads "ok" and the error field disappears; desired_ttl_left
  // appears as a number once it is set.
  src.status.last_apply->status = util::Status::Ok();
  src.status.last_apply->cause = "put";
  src.status.desired_ttl_left = 7;
  const std::string body = get();
  EXPECT_NE(body.find("\"cause\":\"put\",\"result\":\"ok\",\"added\":0,\"withdrawn\":2},"
                      "\"desired_ttl\":30,\"desired_ttl_left\":7,"),
            std::string::npos)
      << body;
}

TEST_F(ApiTest, NeighboursInTheOrderGiven) {
  EXPECT_EQ(Serve("GET", "/v0/neighbours").body, "{\"neighbours\":[]}\n");
  const auto t = std::chrono::system_clock::from_time_t(1772360130);  // 2026-03-01T10:15:30Z
  // The first neighbour fills every optional field; the second keeps the defaults, so the output
  // also shows the null, empty and zero forms.
  api::NeighbourInfo up{"::1", 64501, "ESTABLISHED", t};
  up.last_error = api::NeighbourInfo::Error{"read: \"x\"<", t + std::chrono::seconds(1)};
  up.hold_time = 90;
  up.families = {"ipv4-unicast", "ipv4-flowspec"};
  up.own_paths_sent = 3;
  up.pending = 4;
  up.messages_sent = 5;
  up.messages_received = 6;
  // AS 4200000000 checks that four-byte AS numbers print as plain unsigned values.
  applier_.neighbours = {up, {"127.0.0.2", 4200000000, "ACTIVE", t}};
  auto r = Serve("GET", "/v0/neighbours");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Header(r, "Content-Type"), "application/json");
  EXPECT_EQ(
      r.body,
      "{\"neighbours\":[{\"address\":\"::1\",\"as\":64501,\"state\":\"ESTABLISHED\","
      "\"since\":\"2026-03-01T10:15:30Z\",\"last_error\":{\"message\":\"read: \\\"x\\\"\\u003c\","
      "\"time\":\"2026-03-01T10:15:31Z\"},\"hold_time\":90,"
      "\"families\":[\"ipv4-unicast\",\"ipv4-flowspec\"],\"own_paths_sent\":3,\"pending\":4,"
      "\"messages_sent\":5,\"messages_received\":6},"
      "{\"address\":\"127.0.0.2\",\"as\":4200000000,"
      "\"state\":\"ACTIVE\",\"since\":\"2026-03-01T10:15:30Z\",\"last_error\":null,"
      "\"hold_time\":null,\"families\":[],\"own_paths_sent\":0,\"pending\":0,"
      "\"messages_sent\":0,\"messages_received\":0}]}\n");
  ExpectErrorForm(Serve("GET", "/v0/neighbours", "", std::nullopt), 401, "unauthorized");
}

// The cap is 1 MiB plus 16 KiB per allowed entry; negative limits count as zero, and the sum is
// capped at 512 MiB instead of overflowing.
TEST(PutBodyLimit, ScalesWithTheLimitsWithinBounds) {
  config::RailsConfig r;
  r.MaxFlowspec = 1000;
  r.MaxRTBH = 100;
  EXPECT_EQ(api::PutBodyLimit(r), (1u << 20) + 1100u * 16384u);
  r.MaxFlowspec = -5;
  r.MaxRTBH = -1;
  EXPECT_EQ(api::PutBodyLimit(r), 1u << 20);
  r.MaxFlowspec = INT64_MAX;
  r.MaxRTBH = INT64_MAX;
  EXPECT_EQ(api::PutBodyLimit(r), std::size_t{512} << 20);
}

TEST(PutEntryBound, LimitsPlusAMarginAndAMessageNamingThem) {
  config::RailsConfig r;
  r.MaxFlowspec = 1000;
  r.MaxRTBH = 100;
  auto b = api::PutEntryBound(r);
  // 1000 + 100 + 64 = 1164 entries before the decoder stops reading.
  EXPECT_EQ(b.max_entries, 1164u);
  EXPECT_EQ(b.message, "more than 1164 announcements exceed max_flowspec 1000 + max_rtbh 100");
  // 1024 communities per entry: 1164 * 1024 = 1191936.
  EXPECT_EQ(b.max_communities, 1164u * 1024u);
  EXPECT_EQ(b.communities_message,
            "more than 1191936 communities exceed 1024 for each of 1164 announcements");
  r.MaxFlowspec = -5;  // a negative limit accepts nothing
  r.MaxRTBH = 0;
  // 0 + 0 + 64: a negative limit adds nothing, but the margin stays.
  EXPECT_EQ(api::PutEntryBound(r).max_entries, 64u);
  r.MaxFlowspec = INT64_MAX;  // no overflow
  r.MaxRTBH = INT64_MAX;
  // The sum saturates at SIZE_MAX rather than wrapping.
  EXPECT_EQ(api::PutEntryBound(r).max_entries, SIZE_MAX);
}

}  // namespace
