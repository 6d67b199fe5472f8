/*
 * Checks the negotiation helpers on their own: Negotiate maps an Accept header to one of four
 * formats, ContentType names the header sent for each, and GzipAccepted decides compression from
 * Accept-Encoding. The table cases pin the choice rules: the highest q wins, ties go to the
 * earlier entry, entries that cannot be served or parsed are skipped, and text is the fallback
 * when no served protobuf entry remains. A second test shows that Negotiate reads only a bounded
 * number of entries.
 */
#include "metrics/negotiation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace metrics {
namespace {

TEST(Negotiate, PicksFormatFromAccept) {
  struct Case {
    const char* accept;
    Format want;
  };
  const Case cases[] = {
      {"", Format::kText},
      {"*/*", Format::kText},
      {"text/plain", Format::kText},
      {"text/plain; version=0.0.4", Format::kText},
      {"application/json", Format::kText},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited",
       Format::kProtoDelimited},
      {"application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text",
       Format::kProtoText},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=compact-text",
       Format::kProtoCompact},
      // The scrape header Prometheus sends: protobuf first, text as fallback.
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;"
       "q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.1",
       Format::kProtoDelimited},
      // Higher q wins over order.
      {"text/plain;q=0.5,application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited",
       Format::kProtoDelimited},
      // Equal q: the order written decides.
      {"text/plain,application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited",
       Format::kText},
      {"application/"
       "vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text;q=0.9,"
       "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;"
       "q=0.9",
       Format::kProtoText},
      // Unserved entries are skipped, not taken as a reason for text.
      {"text/plain;version=1.0.0,application/vnd.google.protobuf;"
       "proto=io.prometheus.client.MetricFamily;encoding=compact-text;q=0.2",
       Format::kProtoCompact},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=json,"
       "application/"
       "vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text;q=0.1",
       Format::kProtoText},
      {"application/vnd.google.protobuf;proto=other.Message;encoding=delimited", Format::kText},
      {"application/vnd.google.protobuf;encoding=delimited", Format::kText},
      // A q that does not parse counts as 0.
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;"
       "q=x,application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text;"
       "q=0.01",
       Format::kProtoText},
      // A parameter given twice counts with its last value.
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=json;"
       "encoding=text",
       Format::kProtoText},
      {"text/plain;q=0.2;q=0.9,application/vnd.google.protobuf;"
       "proto=io.prometheus.client.MetricFamily;encoding=text;q=0.5",
       Format::kText},
      // Malformed ranges are dropped.
      {"text, plain/a/b, ;;, "
       "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited",
       Format::kProtoDelimited},
  };
  // The Accept value is printed on failure so the failing row can be found.
  for (const Case& c : cases) {
    EXPECT_EQ(Negotiate(c.accept), c.want) << "Accept: " << c.accept;
  }
}

TEST(Negotiate, LooksAtABoundedNumberOfEntries) {
  const std::string delimited =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";
  // Each "*" entry has no slash, so it is dropped as malformed but still counts toward the limit;
  // the delimited entry comes last.
  auto after = [&](size_t junk) {
    std::string h;
    for (size_t i = 0; i < junk; ++i) h += "*,";
    return h + delimited;
  };
  // The second argument is the entry limit: three junk entries plus delimited make four, all read;
  // with four junk entries delimited is fifth and never reached, leaving text.
  EXPECT_EQ(Negotiate(after(3), 4), Format::kProtoDelimited);
  EXPECT_EQ(Negotiate(after(4), 4), Format::kText);  // the fifth entry is not read
  // Without a second argument the limit is kAcceptEntries, with the same edge.
  EXPECT_EQ(Negotiate(after(kAcceptEntries - 1)), Format::kProtoDelimited);
  EXPECT_EQ(Negotiate(after(kAcceptEntries)), Format::kText);
  // A header of a million entries is answered from its first few.
  EXPECT_EQ(Negotiate(after(1 << 20)), Format::kText);
  // Placed first, the delimited entry is within the limit and wins however many entries follow.
  EXPECT_EQ(Negotiate(delimited + "," + after(1 << 20)), Format::kProtoDelimited);
}

// Each format has one fixed header value with a space after each semicolon; text names version
// 0.0.4 and utf-8.
TEST(ContentType, NamesEachFormat) {
  EXPECT_EQ(ContentType(Format::kText), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(ContentType(Format::kProtoDelimited),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited");
  EXPECT_EQ(ContentType(Format::kProtoText),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=text");
  EXPECT_EQ(ContentType(Format::kProtoCompact),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=compact-text");
}

// gzip counts as a whole entry after spaces and tabs are trimmed, or followed directly by ';' and
// parameters; matching is case sensitive, and a q below 1, as in gzip;q=0.5, still counts.
TEST(GzipAccepted, ExactEntryOrParameterised) {
  struct Case {
    const char* header;
    bool want;
  };
  const Case cases[] = {
      {"", false},
      {"gzip", true},
      {"identity, gzip", true},
      {" gzip ;q=1", false},  // "gzip ;" is neither "gzip" nor "gzip;..."
      {"gzip;q=0.5", true},
      {"deflate,\tgzip\t", true},
      {"x-gzip", false},
      {"gzipped", false},
      {"GZIP", false},
      {"br, deflate", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GzipAccepted(c.header), c.want) << "Accept-Encoding: " << c.header;
  }
}

}  // namespace
}  // namespace metrics
