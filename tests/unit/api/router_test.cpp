/*
 * Tests api::Router's matching against a table shaped after Go's ServeMux, and the CleanPath
 * helper. Match returns either the index of a registered route or a ready response. That response
 * is a 405 with an Allow header, a 404, a 400, or a 301 to the cleaned path with the query kept.
 * Route indices follow the order given to the constructor.
 */
#include "api/router.hpp"

#include <gtest/gtest.h>

namespace {

// Route indices are positions in this list: 0 is /healthz, 1 is PUT announcements and 2 is GET
// announcements; a GET route also accepts HEAD.
const api::Router& TheRouter() {
  static const api::Router r(
      {{"GET", "/healthz"}, {"PUT", "/v0/announcements"}, {"GET", "/v0/announcements"}});
  return r;
}

struct RouteCase {
  std::string method;
  std::string target;
  int route;  // -1: answered by the router
  int status;
  std::string allow_or_location;
  std::string body;
};

TEST(Router, ServeMuxBehaviour) {
  // Method names match case-sensitively, percent escapes are decoded before matching, an absolute
  // URL is reduced to its path, and a path that needs cleaning is redirected rather than served.
  const RouteCase cases[] = {
      {"GET", "/healthz", 0, 0, "", ""},
      {"HEAD", "/healthz", 0, 0, "", ""},
      {"PUT", "/v0/announcements", 1, 0, "", ""},
      {"GET", "/v0/announcements", 2, 0, "", ""},
      {"HEAD", "/v0/announcements", 2, 0, "", ""},
      {"GET", "/v0/announcements?x=1&y", 2, 0, "", ""},
      {"GET", "/v0/%61nnouncements", 2, 0, "", ""},
      {"GET", "http://host/healthz", 0, 0, "", ""},
      {"POST", "/v0/announcements", -1, 405, "GET, HEAD, PUT", "Method Not Allowed\n"},
      {"DELETE", "/v0/announcements", -1, 405, "GET, HEAD, PUT", "Method Not Allowed\n"},
      {"PUT", "/healthz", -1, 405, "GET, HEAD", "Method Not Allowed\n"},
      {"get", "/healthz", -1, 405, "GET, HEAD", "Method Not Allowed\n"},
      {"GET", "/v0/announcements/", -1, 404, "", "404 page not found\n"},
      {"GET", "/", -1, 404, "", "404 page not found\n"},
      {"GET", "/HEALTHZ", -1, 404, "", "404 page not found\n"},
      {"GET", "/v0//announcements", -1, 301, "/v0/announcements",
       "<a href=\"/v0/announcements\">Moved Permanently</a>.\n\n"},
      {"PUT", "/v0/./announcements?a=1&b=2", -1, 301, "/v0/announcements?a=1&b=2", ""},
      {"GET", "/x/../healthz?q", -1, 301, "/healthz?q",
       "<a href=\"/healthz?q\">Moved Permanently</a>.\n\n"},
      {"GET", "//v0/announcements/", -1, 301, "/v0/announcements/",
       "<a href=\"/v0/announcements/\">Moved Permanently</a>.\n\n"},
      {"GET", "/a//b c", -1, 301, "/a/b%20c", "<a href=\"/a/b%20c\">Moved Permanently</a>.\n\n"},
      {"GET", "/bad%zz", -1, 400, "", "400 Bad Request\n"},
      {"GET", "*", -1, 400, "", "400 Bad Request\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.target);
    auto m = TheRouter().Match(tc.method, tc.target);
    if (tc.route >= 0) {
      ASSERT_TRUE(m.route.has_value());
      EXPECT_EQ(*m.route, static_cast<size_t>(tc.route));
      continue;
    }
    ASSERT_TRUE(m.response.has_value());
    const auto& r = *m.response;
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.body);
    http::Request view;
    view.headers = r.headers;
    if (tc.status == 405) {
      EXPECT_EQ(view.Get("Allow"), tc.allow_or_location);
    }
    if (tc.status == 301) {
      EXPECT_EQ(view.Get("Location"), tc.allow_or_location);
      // Only GET redirects carry an HTML body and content type; the PUT redirect's body is empty.
      if (tc.method == "GET") {
        EXPECT_EQ(view.Get("Content-Type"), "text/html; charset=utf-8");
      } else {
        EXPECT_FALSE(view.Get("Content-Type").has_value());
      }
    } else {
      EXPECT_EQ(view.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(view.Get("X-Content-Type-Options"), "nosniff");
    }
  }
}

// OPTIONS * gets an empty 200 from the router itself, while GET * is a 400.
TEST(Router, OptionsStarIsAnsweredEmpty) {
  auto m = TheRouter().Match("OPTIONS", "*");
  ASSERT_TRUE(m.response.has_value());
  EXPECT_EQ(m.response->status, 200);
  EXPECT_EQ(m.response->body, "");
}

// An empty or relative path gains a leading slash, a trailing slash is kept, a final dot element
// is dropped, and .. never climbs above the root.
TEST(CleanPath, GoSemantics) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},          {"/", "/"},           {"//", "/"},        {"/a/b", "/a/b"},
      {"/a/b/", "/a/b/"}, {"/a//b", "/a/b"},    {"/a/./b", "/a/b"}, {"/a/../b", "/b"},
      {"/../..", "/"},    {"/a/..", "/"},       {"/a/../", "/"},    {"a/b", "/a/b"},
      {"/a/b/.", "/a/b"}, {"/a/b/./", "/a/b/"}, {"/...", "/..."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(api::CleanPath(in), want) << in;
}

}  // namespace
