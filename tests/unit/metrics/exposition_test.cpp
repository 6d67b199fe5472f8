/*
 * Tests turn a gathered set of metric families into an HTTP response through Expose and through
 * the handler from Metrics::Handler, checking status, Content-Type, Content-Encoding and body. A
 * fixture fills one Metrics with a series in every family and holds, as protobuf messages parsed
 * from text, the families each encoding must carry, in order. The protobuf tests parse the body
 * back and compare message by message, so they check content as well as framing. Gunzip and
 * HeaderOf let assertions read compressed bodies and missing headers.
 */
#include "metrics/exposition.hpp"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "metrics.pb.h"
#include "metrics/metrics.hpp"
#include "metrics/protobuf.hpp"

namespace metrics {
namespace {

namespace pb = io::prometheus::client;

// Accept value up to the encoding parameter, written without spaces; each test appends one
// encoding name, while the Content-Type expected back puts a space after each semicolon.
constexpr const char* kProtoAccept =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";

// Matching is exact, case included, and the first match wins; "<absent>" lets a missing header
// fail an equality check against any real value.
std::string HeaderOf(const http::Response& rsp, std::string_view name) {
  for (const auto& h : rsp.headers) {
    if (h.name == name) return h.value;
  }
  return "<absent>";
}

// Window bits of 15 plus 16 make zlib accept only a gzip wrapper, so a raw deflate or zlib body
// fails the checks.
std::string Gunzip(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  // inflate returns Z_OK while it makes progress, so the body is drained 4096 bytes at a time; the
  // loop stops on Z_STREAM_END or on any error, and only the former passes below.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Bytes produced are the buffer size minus the space left, taken on every pass including the
    // one that reaches the stream end.
    out.append(buf, sizeof buf - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// A Metrics with every family populated, and the families it should expose.
class ExposeTest : public ::testing::Test {
 protected:
  // The flowspec gauge is set to 0 to show a zero-valued series is still exposed.
  void SetUp() override {
    m.Announced.Set("rtbh", 2);
    m.Announced.Set("flowspec", 0);
    m.SessionUp.Set("127.0.0.2", 1);
    m.ApplyErrs.Add(3);
  }

  util::Result<std::vector<Family>> Gathered() const { return m.Gather(); }

  // Families come by name and announced series by label value, flowspec before rtbh;
  // ExpectFamilies compares by position, so this order is part of what each test checks.
  std::vector<pb::MetricFamily> Expected() const {
    std::vector<pb::MetricFamily> want(3);
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
        R"(name: "quellroute_announced" help: "Currently announced entries by kind." type: GAUGE
           metric { label { name: "kind" value: "flowspec" } gauge { value: 0 } }
           metric { label { name: "kind" value: "rtbh" } gauge { value: 2 } })",
        &want[0]));
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
        R"(name: "quellroute_apply_errors_total" help: "Failed desired-state applies."
           type: COUNTER metric { counter { value: 3 } })",
        &want[1]));
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
        R"(name: "quellroute_session_up" help: "BGP session established (1) per peer."
           type: GAUGE metric { label { name: "peer" value: "127.0.0.2" } gauge { value: 1 } })",
        &want[2]));
    return want;
  }

  void ExpectFamilies(const std::vector<pb::MetricFamily>& got) const {
    auto want = Expected();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got[i], want[i]))
          << got[i].DebugString();
    }
  }

  Metrics m;
};

TEST_F(ExposeTest, TextByDefault) {
  // Empty Accept and Accept-Encoding select the plain text format with no compression.
  http::Response rsp = Expose(Gathered(), "", "");
  EXPECT_EQ(rsp.status, 200);
  EXPECT_EQ(HeaderOf(rsp, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(HeaderOf(rsp, "Content-Encoding"), "<absent>");
  EXPECT_NE(rsp.body.find("quellroute_session_up{peer=\"127.0.0.2\"} 1\n"), std::string::npos);
}

TEST_F(ExposeTest, GzipRoundTrip) {
  http::Response plain = Expose(Gathered(), "", "");
  // gzip is picked out of a list; compression must change neither the Content-Type nor, once
  // inflated, any byte of the body.
  http::Response zipped = Expose(Gathered(), "", "deflate, gzip");
  EXPECT_EQ(HeaderOf(zipped, "Content-Encoding"), "gzip");
  EXPECT_EQ(HeaderOf(zipped, "Content-Type"), HeaderOf(plain, "Content-Type"));
  EXPECT_EQ(Gunzip(zipped.body), plain.body);
}

TEST_F(ExposeTest, ProtoDelimitedParsesBack) {
  http::Response rsp = Expose(Gathered(), std::string(kProtoAccept) + "delimited", "gzip");
  EXPECT_EQ(HeaderOf(rsp, "Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited");
  std::string body = Gunzip(rsp.body);
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(body.data()),
                                            static_cast<int>(body.size()));
  std::vector<pb::MetricFamily> got;
  uint32_t size = 0;
  // Each message is prefixed with its length as a varint; PushLimit stops the parse there so the
  // next message is not read into this one, and ReadVarint32 fails at end of input.
  while (in.ReadVarint32(&size)) {
    auto limit = in.PushLimit(static_cast<int>(size));
    ASSERT_TRUE(got.emplace_back().ParseFromCodedStream(&in));
    EXPECT_TRUE(in.ConsumedEntireMessage());
    in.PopLimit(limit);
  }
  // The loop also ends on an unreadable length, so the position must equal the body size to show
  // every byte was framed.
  EXPECT_EQ(in.CurrentPosition(), static_cast<int>(body.size()));
  ExpectFamilies(got);
}

TEST_F(ExposeTest, ProtoTextParsesBackOneBlockPerFamily) {
  http::Response rsp = Expose(Gathered(), std::string(kProtoAccept) + "text", "");
  EXPECT_EQ(HeaderOf(rsp, "Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=text");
  std::vector<pb::MetricFamily> got;
  std::string_view body = rsp.body;
  // Each family ends with a blank line, the last one included; a block without it stays in body
  // and fails the emptiness check.
  for (size_t end; (end = body.find("\n\n")) != std::string_view::npos;
       body.remove_prefix(end + 2)) {
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(std::string(body.substr(0, end)),
                                                              &got.emplace_back()));
  }
  EXPECT_EQ(body, "");
  ExpectFamilies(got);
  // The multi-line form puts a newline right after the name field, which the compact form does
  // not.
  EXPECT_TRUE(rsp.body.starts_with("name: \"quellroute_announced\"\n")) << rsp.body;
}

TEST_F(ExposeTest, ProtoCompactIsOneLinePerFamily) {
  http::Response rsp = Expose(Gathered(), std::string(kProtoAccept) + "compact-text", "");
  EXPECT_EQ(HeaderOf(rsp, "Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=compact-text");
  std::vector<pb::MetricFamily> got;
  std::string_view body = rsp.body;
  // Each family takes exactly one newline-terminated line.
  for (size_t end; (end = body.find('\n')) != std::string_view::npos; body.remove_prefix(end + 1)) {
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(std::string(body.substr(0, end)),
                                                              &got.emplace_back()));
  }
  EXPECT_EQ(body, "");
  ExpectFamilies(got);
  EXPECT_TRUE(rsp.body.starts_with(
      "name: \"quellroute_announced\" help: \"Currently announced entries by kind.\" type: GAUGE "
      "metric { label { name: \"kind\" value: \"flowspec\" } gauge { value: 0 } }"))
      << rsp.body;
}

TEST(Expose, GatherErrorIsA500WithoutCompression) {
  // A failed gather gets 500 with a fixed lead-in and the error text; the gzip request is ignored
  // and the Content-Type names no version.
  http::Response rsp = Expose(util::Error{"collector x failed"}, "", "gzip");
  EXPECT_EQ(rsp.status, 500);
  EXPECT_EQ(rsp.body, "An error has occurred while serving metrics:\n\ncollector x failed");
  EXPECT_EQ(HeaderOf(rsp, "Content-Encoding"), "<absent>");
  EXPECT_EQ(HeaderOf(rsp, "Content-Type"), "text/plain; charset=utf-8");
}

TEST(ExpositionHandler, SameAnswerForEveryMethodAndPath) {
  Metrics m;
  auto handler = m.Handler();
  // answer requires Precheck to let the request through, then returns what Handle builds; the body
  // is filled to show its contents change nothing.
  auto answer = [&](std::string method, std::string target, std::vector<http::Header> headers) {
    http::Request req;
    req.method = std::move(method);
    req.target = std::move(target);
    req.headers = std::move(headers);
    req.body = "ignored";
    EXPECT_FALSE(handler->Precheck(req).has_value());
    return handler->Handle(req);
  };
  http::Response first = answer("GET", "/metrics", {});
  // Another path, another method and a query string must all get the same status and body as GET
  // /metrics.
  for (const auto& [method, target] : {std::pair{"GET", "/"}, {"POST", "/anything?x=1"}}) {
    http::Response rsp = answer(method, target, {});
    EXPECT_EQ(rsp.status, first.status);
    EXPECT_EQ(rsp.body, first.body);
  }
  // A body too large to read is not refused: the answer comes without it.
  http::Request big;
  big.method = "POST";
  big.target = "/";
  // Precheck decides from headers alone: this length is answered early with the full response,
  // while 65536 below is let through, so the cutoff lies between those two; the header name is
  // matched in either case.
  big.headers = {{"content-length", "1048577"}};
  auto early = handler->Precheck(big);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->status, first.status);
  EXPECT_EQ(early->body, first.body);
  big.headers = {{"Content-Length", "65536"}};
  EXPECT_FALSE(handler->Precheck(big).has_value());

  // Header names are matched without regard to case; the first one counts.
  http::Response proto = answer("GET", "/",
                                {{"aCCEPT", std::string(kProtoAccept) + "compact-text"},
                                 {"Accept", "text/plain"},
                                 {"accept-encoding", "gzip"}});
  EXPECT_EQ(HeaderOf(proto, "Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=compact-text");
  // Accept-Encoding is found in lower case too, so the response is compressed.
  EXPECT_EQ(HeaderOf(proto, "Content-Encoding"), "gzip");
}

}  // namespace
}  // namespace metrics
