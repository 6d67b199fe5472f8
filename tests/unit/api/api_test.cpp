#include "api/api.hpp"

#include <gtest/gtest.h>

#include "announce/json.hpp"

namespace {

using announce::Announcement;

// Records what the handlers asked of it and answers from canned values.
class FakeApplier : public api::Applier {
 public:
  api::ApplyResult ApplyDesired(std::stop_token ctx,
                                const std::vector<Announcement>& desired) override {
    ++apply_calls;
    last_desired = desired;
    had_stop_token = ctx.stop_possible();
    return apply_result;
  }
  std::vector<Announcement> Current() override { return current; }
  std::optional<std::vector<api::PeerState>> PeerStates(std::stop_token) override { return peers; }

  int apply_calls = 0;
  std::vector<Announcement> last_desired;
  bool had_stop_token = false;
  api::ApplyResult apply_result;
  std::vector<Announcement> current;
  std::optional<std::vector<api::PeerState>> peers;
};

// A body of n valid flowspec entries.
std::string Entries(int n) {
  std::string body = R"({"announcements":[)";
  for (int i = 0; i < n; ++i) {
    if (i) body += ',';
    body += R"({"kind":"flowspec","match":{"dst_prefix":"192.0.2.)" + std::to_string(i) +
            R"(/32"},"action":{"discard":true}})";
  }
  return body + "]}";
}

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
    if (auth) req.headers.push_back({"authorization", *auth});
    if (auto pre = handler_->Precheck(req)) return *pre;
    req.body = std::move(body);
    req.stop = stop_.get_token();
    return handler_->Handle(req);
  }
  static std::optional<std::string> Header(const http::Response& r, std::string_view name) {
    http::Request view;
    view.headers = r.headers;
    auto v = view.Get(name);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  }
  static void ExpectErrorForm(const http::Response& r, int status, const std::string& msg) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, msg + "\n");
    EXPECT_EQ(Header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(Header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(Header(r, "WWW-Authenticate").has_value());
  }

  FakeApplier applier_;
  std::stop_source stop_;
  std::shared_ptr<http::Handler> handler_ = api::New("s3cret", applier_, Rails());
};

TEST(TokenAccepted, AuthorizationForms) {
  struct Case {
    std::string token;
    std::optional<std::string> header;
    bool ok;
  };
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
    std::optional<std::string_view> h;
    if (tc.header) h = *tc.header;
    EXPECT_EQ(api::TokenAccepted(tc.token, h), tc.ok);
  }
}

TEST_F(ApiTest, HealthzNeedsNoTokenAndCallsNothing) {
  for (std::string method : {"GET", "HEAD"}) {
    auto r = Serve(method, "/healthz", "", std::nullopt);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok\n");
    EXPECT_EQ(Header(r, "Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(applier_.apply_calls, 0);
}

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
  EXPECT_TRUE(handler_->Precheck(head).has_value());
  EXPECT_EQ(applier_.apply_calls, 0);
}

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
  }
  EXPECT_EQ(applier_.apply_calls, 0);
}

TEST_F(ApiTest, PutAppliesTheDecodedSetAndReportsCounts) {
  applier_.apply_result = {3, 1, util::Status::Ok()};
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

  for (std::string body : {"{}", R"({"announcements":null})", R"({"announcements":[]})"}) {
    applier_.apply_result = {0, 0, util::Status::Ok()};
    auto empty = Serve("PUT", "/v0/announcements", body);
    EXPECT_EQ(empty.status, 200) << body;
    EXPECT_TRUE(applier_.last_desired.empty()) << body;
  }
}

TEST_F(ApiTest, PutPassesOnTheReconciliationError) {
  applier_.apply_result = {1, 0, util::Error{"announce a: bad\nannounce b: worse"}};
  ExpectErrorForm(Serve("PUT", "/v0/announcements", "{}"), 502,
                  "announce a: bad\nannounce b: worse");
}

TEST_F(ApiTest, GetListsAnnouncementsAndPeers) {
  auto r = Serve("GET", "/v0/announcements");
  EXPECT_EQ(r.status, 200);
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
  announce::AppendJSON(entry, a);
  EXPECT_NE(entry.find("\\u003cid\\u003e"), std::string::npos);
  EXPECT_EQ(r.body, "{\"announcements\":[" + entry + "," + entry +
                        "],\"peers\":[{\"address\":\"127.0.0.2\",\"state\":\"ESTABLISHED\"},"
                        "{\"address\":\"::1\",\"state\":\"ACTIVE\"}]}\n");
  applier_.peers = std::vector<api::PeerState>{};
  applier_.current.clear();
  EXPECT_EQ(Serve("GET", "/v0/announcements").body, "{\"announcements\":[],\"peers\":[]}\n");
}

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
  EXPECT_EQ(b.max_entries, 1164u);
  EXPECT_EQ(b.message, "more than 1164 announcements exceed max_flowspec 1000 + max_rtbh 100");
  EXPECT_EQ(b.max_communities, 1164u * 1024u);
  EXPECT_EQ(b.communities_message,
            "more than 1191936 communities exceed 1024 for each of 1164 announcements");
  r.MaxFlowspec = -5;  // a negative limit accepts nothing
  r.MaxRTBH = 0;
  EXPECT_EQ(api::PutEntryBound(r).max_entries, 64u);
  r.MaxFlowspec = INT64_MAX;  // no overflow
  r.MaxRTBH = INT64_MAX;
  EXPECT_EQ(api::PutEntryBound(r).max_entries, SIZE_MAX);
}

}  // namespace
