// YAML text in, decoded records (or the reader's message) out. Successful
// decodes are shown as the list of fields that are not zero, one per line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"

namespace config {
namespace {

// Renders items as double-quoted strings separated by single spaces inside brackets, so {"a","b"}
// becomes ["a" "b"]. Nothing is escaped, so an item containing a quote shows it raw.
std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += fmt::format("{}\"{}\"", i ? " " : "", items[i]);
  return out + "]";
}

// The non-zero fields of a Config as "key=value" lines, in declaration order.
std::string Flatten(const Config& c) {
  // Fields left at zero or empty produce no line, so an empty, comment-only or all-null document
  // flattens to the empty string, which is what those golden cases expect.
  std::vector<std::string> lines;
  auto text = [&](const char* key, const std::string& v) {
    // Quotes are added but nothing is escaped, so a tab, quote or newline in the value appears
    // raw, as the QuotingAndBlockScalars case relies on.
    if (!v.empty()) lines.push_back(fmt::format("{}=\"{}\"", key, v));
  };
  auto number = [&](const char* key, int64_t v) {
    // A field that the YAML sets explicitly to 0 looks the same here as one never set.
    if (v != 0) lines.push_back(fmt::format("{}={}", key, v));
  };
  auto list = [&](const char* key, const std::vector<std::string>& v) {
    if (!v.empty()) lines.push_back(fmt::format("{}={}", key, List(v)));
  };
  // Line order follows this sequence of calls, not the key order of the YAML text. That is why
  // StateFileAndGracefulRestart expects restart_time before state_file although state_file comes
  // first in its input.
  number("bgp.as", c.BGP.AS);
  text("bgp.router_id", c.BGP.RouterID);
  text("bgp.local_address", c.BGP.LocalAddress);
  number("bgp.port", c.BGP.Port);
  number("bgp.graceful_restart.restart_time", c.BGP.RestartTime);
  // Peers are printed even when both fields are zero, one indexed line each, so a dropped or
  // duplicated peer changes the output. The MergeKeys case shows as=0 this way.
  for (size_t i = 0; i < c.BGP.Peers.size(); ++i) {
    lines.push_back(fmt::format("bgp.peers[{}]: address=\"{}\" as={}", i, c.BGP.Peers[i].Address,
                                c.BGP.Peers[i].AS));
  }
  text("api.listen", c.API.Listen);
  text("api.token", c.API.Token);
  number("api.desired_ttl", c.API.DesiredTTL);
  text("metrics_listen", c.MetricsListen);
  text("rtbh.next_hop", c.RTBH.NextHop);
  list("rtbh.communities", c.RTBH.Communities);
  list("rails.allowed_dst", c.Rails.AllowedDst);
  list("rails.never_blackhole", c.Rails.NeverBlackhole);
  number("rails.max_flowspec", c.Rails.MaxFlowspec);
  number("rails.max_rtbh", c.Rails.MaxRTBH);
  text("state_file", c.StateFile);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// One golden case. Success and failure share the want string, so a decode that succeeds where an
// error was expected fails the comparison through its flattening, and the other way round.
struct DecodeCase {
  const char* name;
  std::string yaml;
  std::string want;  // Flatten() of the result, or the error message
};

// Gives gtest the case name to print for a parameter instead of a byte dump of the struct. gtest
// finds it by argument-dependent lookup in this namespace.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

// A parameterized fixture with no state of its own. Each suite below feeds Golden its own case
// list, and the lambda closing each list names every test after its case.
class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, Golden) {
  const DecodeCase& c = GetParam();
  auto got = Decode(c.yaml);
  // A failure becomes its message and a success its flattening, so one equality checks both which
  // outcome occurred and its content.
  EXPECT_EQ(got.ok() ? Flatten(*got) : got.error().message, c.want) << c.yaml;
}

// Sets every field Flatten reports except restart_time, desired_ttl and state_file, which get
// their own cases.
const char* kFullExample = R"(# every key
bgp:
  as: 64512
  router_id: 192.0.2.10
  local_address: 192.0.2.10
  port: 179
  peers:
    - address: 192.0.2.20
      as: 64513
    - address: 192.0.2.21
      as: 64513
api:
  listen: 127.0.0.1:8080
  token: s3cret
metrics_listen: 127.0.0.1:9100
rtbh:
  next_hop: 192.0.2.1
  communities: [65535:666]
rails:
  allowed_dst:
  - 198.51.100.0/24
  - 203.0.113.0/24
  never_blackhole: [198.51.100.1/32]
  max_flowspec: 1000
  max_rtbh: 100
)";

// Inputs that decode. Unknown keys are skipped at every depth, including differently cased ones
// such as AS. Text fields keep the scalar's source spelling, so 0x10 stays "0x10", while integer
// fields read hex, 0o and leading-zero octal, binary and underscore forms. Fractions are cut
// toward zero. Null list elements vanish, but a quoted empty string stays. Only the first document
// of a stream is read, so a broken third document goes unseen.
INSTANTIATE_TEST_SUITE_P(
    Reading, DecodeTest,
    ::testing::Values(
        DecodeCase{"FullExample", kFullExample,
                   "bgp.as=64512\n"
                   "bgp.router_id=\"192.0.2.10\"\n"
                   "bgp.local_address=\"192.0.2.10\"\n"
                   "bgp.port=179\n"
                   "bgp.peers[0]: address=\"192.0.2.20\" as=64513\n"
                   "bgp.peers[1]: address=\"192.0.2.21\" as=64513\n"
                   "api.listen=\"127.0.0.1:8080\"\n"
                   "api.token=\"s3cret\"\n"
                   "metrics_listen=\"127.0.0.1:9100\"\n"
                   "rtbh.next_hop=\"192.0.2.1\"\n"
                   "rtbh.communities=[\"65535:666\"]\n"
                   "rails.allowed_dst=[\"198.51.100.0/24\" \"203.0.113.0/24\"]\n"
                   "rails.never_blackhole=[\"198.51.100.1/32\"]\n"
                   "rails.max_flowspec=1000\n"
                   "rails.max_rtbh=100\n"},
        DecodeCase{"DesiredTTL", "api:\n  desired_ttl: 90\n", "api.desired_ttl=90\n"},
        DecodeCase{"StateFileAndGracefulRestart",
                   "state_file: /var/lib/d/state.json\nbgp:\n  graceful_restart:\n"
                   "    restart_time: 120\n",
                   "bgp.graceful_restart.restart_time=120\nstate_file=\"/var/lib/d/state.json\"\n"},
        DecodeCase{"GracefulRestartNotAMapping", "bgp:\n  graceful_restart: 120\n",
                   "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `120` into "
                   "config.GracefulRestartConfig"},
        DecodeCase{"EmptyFile", "", ""}, DecodeCase{"OnlyComments", "# nothing here\n\n", ""},
        DecodeCase{"NullDocument", "~\n", ""},
        DecodeCase{"OnlyFirstDocument", "bgp: {as: 1}\n---\nbgp: {as: 2}\n--- [\n", "bgp.as=1\n"},
        DecodeCase{"UnknownKeysIgnoredAtEveryLevel",
                   "As: 5\nextra: {deep: [1, {x: y}]}\nbgp:\n  router-id: x\n  AS: 7\n  as: 3\n"
                   "  peers:\n  - {address: a, as: 1, color: red}\n",
                   "bgp.as=3\nbgp.peers[0]: address=\"a\" as=1\n"},
        DecodeCase{"TextKeepsSourceText",
                   "bgp:\n  router_id: 0x10\n  local_address: 1_000\napi:\n  token: 012\n"
                   "  listen: :8080\nmetrics_listen: 1e3\nrtbh:\n  next_hop: .inf\n",
                   "bgp.router_id=\"0x10\"\nbgp.local_address=\"1_000\"\napi.listen=\":8080\"\n"
                   "api.token=\"012\"\nmetrics_listen=\"1e3\"\nrtbh.next_hop=\".inf\"\n"},
        DecodeCase{"TextListElementsOfAnyScalar",
                   "rtbh:\n  communities: [65535:666, 1e3, true, \"q\", 'single', 2001-01-01]\n",
                   "rtbh.communities=[\"65535:666\" \"1e3\" \"true\" \"q\" \"single\" "
                   "\"2001-01-01\"]\n"},
        DecodeCase{
            "QuotingAndBlockScalars",
            "api:\n  token: \"a\\tb \\\"c\\\"\"\n  listen: |\n    two\n    lines\n"
            "metrics_listen: 'it''s'\n",
            "api.listen=\"two\nlines\n\"\napi.token=\"a\tb \"c\"\"\nmetrics_listen=\"it's\"\n"},
        DecodeCase{"NonAsciiText", "api:\n  token: pässwörd\n", "api.token=\"pässwörd\"\n"},
        DecodeCase{"ByteOrderMark",
                   "\xEF\xBB\xBF"
                   "bgp: {as: 9}\n",
                   "bgp.as=9\n"},
        DecodeCase{"NullAndMissingValuesLeaveZero",
                   "bgp:\n  as:\n  port: ~\n  router_id: null\n  peers:\napi: ~\nrails:\n", ""},
        DecodeCase{"NullListElementsDropped",
                   "bgp:\n  peers: [~, {address: a, as: 1}, null]\nrtbh:\n"
                   "  communities:\n  - a\n  -\n  - b\n",
                   "bgp.peers[0]: address=\"a\" as=1\nrtbh.communities=[\"a\" \"b\"]\n"},
        DecodeCase{"QuotedEmptyTextIsKept", "rtbh:\n  communities: [\"\"]\n",
                   "rtbh.communities=[\"\"]\n"},
        DecodeCase{"IntegerForms",
                   "bgp:\n  as: 0x10\n  port: 1_000\nrails:\n  max_flowspec: 0o17\n"
                   "  max_rtbh: -5\n",
                   "bgp.as=16\nbgp.port=1000\nrails.max_flowspec=15\nrails.max_rtbh=-5\n"},
        DecodeCase{"OctalAndBinary", "bgp:\n  as: 017\n  port: 0b11\n", "bgp.as=15\nbgp.port=3\n"},
        DecodeCase{"FractionCutTowardZero",
                   "bgp:\n  as: 65535.9\nrails:\n  max_rtbh: -2.7\n  max_flowspec: 1e3\n",
                   "bgp.as=65535\nrails.max_flowspec=1000\nrails.max_rtbh=-2\n"},
        DecodeCase{"LimitsOfIntegerFields",
                   "bgp:\n  as: 4294967295\n  port: -9223372036854775808\n"
                   "rails:\n  max_rtbh: 9223372036854775807\n",
                   "bgp.as=4294967295\nbgp.port=-9223372036854775808\n"
                   "rails.max_rtbh=9223372036854775807\n"},
        DecodeCase{"ExplicitTags",
                   "bgp:\n  as: !!float 5\n  port: !!int 0x10\n  router_id: !!str 1.2.3.4\n",
                   "bgp.as=5\nbgp.router_id=\"1.2.3.4\"\nbgp.port=16\n"},
        DecodeCase{"BinaryText", "api:\n  token: !!binary |\n    aGVs\n    bG8=\n",
                   "api.token=\"hello\"\n"},
        DecodeCase{"AnchorsAndAliases",
                   "rails:\n  allowed_dst: &scope [10.0.0.0/8]\n  never_blackhole: *scope\n"
                   "bgp:\n  peers:\n  - &p {address: a, as: 1}\n  - *p\n",
                   "bgp.peers[0]: address=\"a\" as=1\nbgp.peers[1]: address=\"a\" as=1\n"
                   "rails.allowed_dst=[\"10.0.0.0/8\"]\nrails.never_blackhole=[\"10.0.0.0/8\"]\n"},
        DecodeCase{"MergeKeys",
                   "defaults: &peer {as: 64513, address: x}\nbgp:\n  peers:\n"
                   "  - <<: *peer\n    address: a\n  - address: b\n    <<: [{as: 7}, *peer]\n"
                   "  - {\"<<\": {as: 9}, address: c}\n",
                   "bgp.peers[0]: address=\"a\" as=64513\nbgp.peers[1]: address=\"b\" as=7\n"
                   "bgp.peers[2]: address=\"c\" as=0\n"},
        DecodeCase{"FlowStyleEverywhere",
                   "{bgp: {as: 1, peers: [{address: a, as: 2}]}, api: {token: t}}",
                   "bgp.as=1\nbgp.peers[0]: address=\"a\" as=2\napi.token=\"t\"\n"},
        DecodeCase{"EmptyListsStayEmpty", "rtbh: {communities: []}\nrails: {allowed_dst: []}\n",
                   ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Builds the multi-problem message: a fixed header, then each problem on its own line indented by
// two spaces, in the order given.
std::string UnmarshalErrors(std::initializer_list<const char*> lines) {
  std::string out = "yaml: unmarshal errors:";
  for (const char* l : lines) out += std::string("\n  ") + l;
  return out;
}

// Well-formed YAML whose nodes do not fit their fields. Each problem is one line naming the source
// line, the node's tag, the value and the target type. A value longer than ten characters is cut
// to seven plus "...", so abcdefghij stays whole but abcdefghijk becomes abcdefg.... A collection
// is named by its tag alone. Decoding carries on after each problem, so AllProblemsInFileOrder
// gets all seven lines.
INSTANTIATE_TEST_SUITE_P(
    WrongShapes, DecodeTest,
    ::testing::Values(
        DecodeCase{"QuotedDigitsForNumber", "bgp:\n  port: \"179\"\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!str `179` into int64"})},
        DecodeCase{"NegativeAS", "bgp:\n  as: -1\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!int `-1` into uint32"})},
        DecodeCase{"ASAboveUint32", "bgp:\n  as: 4294967296\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!int `4294967296` into uint32"})},
        DecodeCase{"FloatASAboveUint32", "bgp:\n  as: 4294967296.5\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!float `4294967...` into uint32"})},
        DecodeCase{"PortAboveInt64", "bgp:\n  port: 9223372036854775808\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!int `9223372...` into int64"})},
        DecodeCase{"PortFloatAboveInt64", "bgp:\n  port: 1e19\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!float `1e19` into int64"})},
        DecodeCase{"LimitNotANumber", "rails:\n  max_rtbh: .nan\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!float `.nan` into int64"})},
        DecodeCase{"BoolForNumber", "rails:\n  max_flowspec: true\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!bool `true` into int64"})},
        DecodeCase{
            "TimestampForNumber", "bgp:\n  as: 2001-12-14\n",
            UnmarshalErrors({"line 2: cannot unmarshal !!timestamp `2001-12-14` into uint32"})},
        DecodeCase{"ValueOfTenCharactersKept", "bgp:\n  as: abcdefghij\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!str `abcdefghij` into uint32"})},
        DecodeCase{"ValueOfElevenCharactersCut", "bgp:\n  as: abcdefghijk\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!str `abcdefg...` into uint32"})},
        DecodeCase{"ExplicitStrTagForNumber", "bgp:\n  port: !!str 179\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!str `179` into int64"})},
        DecodeCase{"LocalTagForNumber", "bgp:\n  port: !custom 179\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !custom `179` into int64"})},
        DecodeCase{"CollectionTagOnScalar", "bgp:\n  as: !!map 5\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!map `5` into uint32"})},
        DecodeCase{"ScalarForSection", "bgp: 5\n",
                   UnmarshalErrors({"line 1: cannot unmarshal !!int `5` into config.BGPConfig"})},
        DecodeCase{"QuotedEmptyForSection", "api: \"\"\n",
                   UnmarshalErrors({"line 1: cannot unmarshal !!str `` into config.APIConfig"})},
        DecodeCase{"ListForSection", "rails: [a]\n",
                   UnmarshalErrors({"line 1: cannot unmarshal !!seq into config.RailsConfig"})},
        DecodeCase{"ScalarForList", "rtbh:\n  communities: 65535:666\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!str `65535:666` into []string"})},
        DecodeCase{"MappingForPeers", "bgp:\n  peers:\n    address: a\n",
                   UnmarshalErrors({"line 3: cannot unmarshal !!map into []config.Peer"})},
        DecodeCase{
            "ScalarForPeer", "bgp:\n  peers:\n  - 192.0.2.1\n",
            UnmarshalErrors({"line 3: cannot unmarshal !!str `192.0.2.1` into config.Peer"})},
        DecodeCase{"ListForText", "bgp:\n  router_id:\n  - 1.2.3.4\n",
                   UnmarshalErrors({"line 3: cannot unmarshal !!seq into string"})},
        DecodeCase{"MappingForText", "api: {token: {a: b}}\n",
                   UnmarshalErrors({"line 1: cannot unmarshal !!map into string"})},
        DecodeCase{"ListInsideTextList", "rails:\n  allowed_dst: [[10.0.0.0/8]]\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!seq into string"})},
        DecodeCase{"ScalarDocument", "hello\n",
                   UnmarshalErrors({"line 1: cannot unmarshal !!str `hello` into config.Config"})},
        DecodeCase{"ListDocument", "- a\n",
                   UnmarshalErrors({"line 1: cannot unmarshal !!seq into config.Config"})},
        DecodeCase{"MappingAsKey", "? [a]\n: 1\nbgp: {as: 1}\n",
                   UnmarshalErrors({"line 1: cannot unmarshal !!seq into string"})},
        DecodeCase{"AllProblemsInFileOrder",
                   "bgp:\n  as: x\n  port: \"1\"\n  peers:\n    - address: [1]\n      as: -1\n"
                   "    - 7\napi: 5\nrails:\n  max_rtbh: y\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!str `x` into uint32",
                                    "line 3: cannot unmarshal !!str `1` into int64",
                                    "line 5: cannot unmarshal !!seq into string",
                                    "line 6: cannot unmarshal !!int `-1` into uint32",
                                    "line 7: cannot unmarshal !!int `7` into config.Peer",
                                    "line 8: cannot unmarshal !!int `5` into config.APIConfig",
                                    "line 10: cannot unmarshal !!str `y` into int64"})}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    RepeatedKeys, DecodeTest,
    ::testing::Values(
        DecodeCase{"InSection", "bgp:\n  as: 1\n  router_id: 1.2.3.4\n  as: 2\n",
                   UnmarshalErrors({"line 4: mapping key \"as\" already defined at line 2"})},
        // None of the mapping's values is read, so its other problems go unseen.
        DecodeCase{"VoidsTheWholeMapping", "bgp:\n  port: x\n  as: 1\n  as: 2\napi: 7\n",
                   UnmarshalErrors({"line 4: mapping key \"as\" already defined at line 3",
                                    "line 5: cannot unmarshal !!int `7` into config.APIConfig"})},
        DecodeCase{"QuotedAndPlainAreTheSameKey", "bgp: {as: 1}\n\"bgp\": {as: 2}\n",
                   UnmarshalErrors({"line 2: mapping key \"bgp\" already defined at line 1"})},
        DecodeCase{"EveryPairListed", "a: 1\nb: 1\na: 2\nb: 2\na: 3\n",
                   UnmarshalErrors({"line 3: mapping key \"a\" already defined at line 1",
                                    "line 5: mapping key \"a\" already defined at line 1",
                                    "line 4: mapping key \"b\" already defined at line 2",
                                    "line 5: mapping key \"a\" already defined at line 3"})},
        DecodeCase{"InPeer", "bgp:\n  peers:\n  - address: a\n    address: b\n",
                   UnmarshalErrors({"line 4: mapping key \"address\" already defined at line 3"})},
        DecodeCase{"KeyTextQuoted", "\"a\\\"b\": 1\n'a\"b': 2\n",
                   UnmarshalErrors({"line 2: mapping key \"a\\\"b\" already defined at line 1"})},
        DecodeCase{"NullKeysBySpelling", "bgp:\n  ~: 1\n  null: 2\n  as: 3\n  ~: 4\n",
                   UnmarshalErrors({"line 5: mapping key \"~\" already defined at line 2"})},
        DecodeCase{"IgnoredSectionNotChecked", "extra:\n  x: 1\n  x: 2\nbgp: {as: 4}\n",
                   "bgp.as=4\n"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Errors that stop decoding at once and are reported alone, without the unmarshal-errors header.
// They cover a tag the value cannot satisfy, a merge of its own anchor, bad base64, merging a
// scalar, and control or malformed UTF-8 bytes. In TagDoesNotFitValue the earlier as: x shape
// problem is not reported.
INSTANTIATE_TEST_SUITE_P(
    Fatal, DecodeTest,
    ::testing::Values(
        DecodeCase{"TagDoesNotFitValue", "bgp:\n  as: x\n  port: !!int abc\n",
                   "yaml: cannot decode !!str `abc` as a !!int"},
        DecodeCase{"MergeOfItself", "bgp: &b\n  as: 1\n  <<: *b\n",
                   "yaml: anchor 'b' value contains itself"},
        DecodeCase{"MergeOfItselfInFlow", "bgp: &loop {as: 1, <<: [{port: 2}, *loop]}\n",
                   "yaml: anchor 'loop' value contains itself"},
        DecodeCase{"NullTagOnText", "api:\n  token: !!null x\n",
                   "yaml: cannot decode !!str `x` as a !!null"},
        DecodeCase{"BadBase64", "api:\n  token: !!binary aGVsbG8\n",
                   "yaml: !!binary value contains invalid base64 data"},
        DecodeCase{"MergeOfScalar", "bgp:\n  <<: 5\n",
                   "yaml: map merge requires map or sequence of maps as the value"},
        DecodeCase{"ControlCharacter", "bgp:\n  as: 1\x01\n",
                   "yaml: line 2: control characters are not allowed"},
        DecodeCase{"NulByte", std::string("a: b\0c\n", 7),
                   "yaml: line 1: control characters are not allowed"},
        DecodeCase{"InvalidUtf8", "a: \xff\n", "yaml: line 1: invalid leading UTF-8 octet"},
        DecodeCase{"TruncatedUtf8", "a: \xc3", "yaml: line 1: incomplete UTF-8 octet sequence"},
        DecodeCase{"OverlongUtf8", "a: \xc0\xaf\n",
                   "yaml: line 1: invalid length of a UTF-8 sequence"},
        DecodeCase{"Surrogate", "a: \xed\xa0\x80\n", "yaml: line 1: invalid Unicode character"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Text that yaml-cpp would accept although it is not YAML, losing a setting.
INSTANTIATE_TEST_SUITE_P(
    NotYaml, DecodeTest,
    ::testing::Values(
        DecodeCase{"ColonMissingOnLastLine",
                   "bgp:\n  as: 1\nrails:\n  allowed_dst: [10.0.0.0/8]\n  max_rtbh 50\n",
                   "yaml: line 5: could not find expected ':'"},
        DecodeCase{"ColonMissingAtTopLevel", "bgp: {as: 1}\napi\n",
                   "yaml: line 2: could not find expected ':'"},
        // An indented line after a key is that key's value: YAML, if not a mapping.
        DecodeCase{"IndentedTextIsAValue", "rails:\n  max_rtbh 50\n",
                   UnmarshalErrors({"line 2: cannot unmarshal !!str `max_rtb...` into "
                                    "config.RailsConfig"})},
        DecodeCase{"EmptyValueOnLastLineIsFine", "bgp:\n  as: 1\n  port:", "bgp.as=1\n"},
        DecodeCase{"FlowKeyWithoutValueIsFine", "bgp: {as: 1, port}\n", "bgp.as=1\n"},
        DecodeCase{"DoubleQuoteNotClosed", "bgp: {as: 1}\napi:\n  token: \"abc\n\n",
                   "yaml: line 3: found unexpected end of stream"},
        DecodeCase{"EscapedQuoteDoesNotClose", "api:\n  token: \"abc\\\"\n",
                   "yaml: line 2: found unexpected end of stream"},
        DecodeCase{"SingleQuoteNotClosed", "api:\n  token: &t 'it''s\n",
                   "yaml: line 2: found unexpected end of stream"},
        DecodeCase{"CarriageReturnsAreLineBreaks",
                   "bgp:\r  as: 1\r  port: 2\rapi:\r\n  token: \"a\r\n  b\"\r\n",
                   "bgp.as=1\nbgp.port=2\napi.token=\"a b\"\n"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Syntax errors: "yaml: line N: " and the parser's own description, which is
// not ours to fix; only the frame is checked.
TEST(DecodeSyntax, LineAndDescription) {
  // line is the number expected after "yaml: line ". The parser's description after it is only
  // checked to be present, single-line and not capitalised.
  struct Case {
    std::string yaml;
    int line;
  };
  const Case cases[] = {
      {"bgp: [1,\n", 2},
      {"bgp:\n  as: 1\n port: 2\n", 3},
      {"bgp:\n\tas: 1\n", 2},
      {"a: b: c\n", 1},
      {"a: *missing\n", 1},
      // Only the syntax error is reported, not the wrong shape before it.
      {"bgp:\n  as: x\n  peers: [\n", 4},
  };
  for (const Case& c : cases) {
    auto got = Decode(c.yaml);
    ASSERT_FALSE(got.ok()) << c.yaml;
    std::string prefix = fmt::format("yaml: line {}: ", c.line);
    EXPECT_TRUE(got.error().message.starts_with(prefix)) << c.yaml << " -> " << got.error().message;
    EXPECT_GT(got.error().message.size(), prefix.size());
    // A syntax error must be a single line and not part of the multi-line unmarshal list. Its
    // description must not start with a capital letter, so it reads on after the colon of the
    // prefix.
    EXPECT_EQ(got.error().message.find('\n'), std::string::npos);
    char first = got.error().message[prefix.size()];
    EXPECT_FALSE(first >= 'A' && first <= 'Z') << got.error().message;
  }
}

// Concatenates n copies of s. A zero or negative n gives the empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Hostile input ends in an error value, quickly, never in a crash.
TEST(DecodeRobustness, DeepNestingIsRefused) {
  // 3000 lines, each key indented one space deeper than the one above, so nesting grows through
  // indentation alone, without brackets.
  std::string indented = "x:\n";
  for (int i = 1; i < 3000; ++i) indented += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  // Four deeply nested shapes: 100000 open flow lists, 100000 open flow mappings, 50000 nested
  // block list entries and the indented chain. Each must end in an error beginning "yaml: line ".
  for (const std::string& yaml : {"x: " + Repeat("[", 100000), "x: " + Repeat("{a: ", 100000),
                                  Repeat("- ", 50000) + "a", indented}) {
    auto got = Decode(yaml);
    ASSERT_FALSE(got.ok()) << yaml.substr(0, 20);
    EXPECT_TRUE(got.error().message.starts_with("yaml: line ")) << got.error().message;
  }
}

TEST(DecodeRobustness, AliasesAreNotExpanded) {
  // Nine levels of nine references: a billion leaves if anything expanded them.
  std::string yaml = "l0: &l0 [x, x, x, x, x, x, x, x, x]\n";
  // Level i is a list of nine aliases to level i-1, so l9 would stand for nine to the ninth power
  // leaves if aliases were expanded.
  for (int i = 1; i <= 9; ++i) {
    yaml += fmt::format("l{}: &l{} [", i, i);
    for (int k = 0; k < 9; ++k) yaml += fmt::format("{}*l{}", k ? ", " : "", i - 1);
    yaml += "]\n";
  }
  // allowed_dst gets l9, whose elements are lists and so cannot be text. never_blackhole gets the
  // flat list l0, but the result as a whole is still an error.
  yaml += "rails:\n  allowed_dst: *l9\n  never_blackhole: *l0\n";
  auto got = Decode(yaml);
  ASSERT_FALSE(got.ok());
  // Each of the nine elements is the list l8 (line 9) where a text belongs.
  std::string want = "yaml: unmarshal errors:";
  for (int k = 0; k < 9; ++k) want += "\n  line 9: cannot unmarshal !!seq into string";
  EXPECT_EQ(got.error().message, want);
  // An alias to a flat list decodes normally, so aliases as such are accepted and only the nested
  // shape above fails.
  Config shallow = *Decode("a: &a [x, y]\nrails:\n  never_blackhole: *a\n");
  EXPECT_EQ(shallow.Rails.NeverBlackhole, (std::vector<std::string>{"x", "y"}));
}

TEST(DecodeRobustness, MergesAreBounded) {
  // A chain of merges a few levels deep works.
  std::string chain = "a0: &a0 {as: 7}\n";
  // Each a_i is a mapping whose only content merges a_(i-1), so a5 resolves through five merges to
  // as: 7. The doubled braces are fmt escapes for literal ones.
  for (int i = 1; i <= 5; ++i) chain += fmt::format("a{}: &a{} {{<<: *a{}}}\n", i, i, i - 1);
  auto got = Decode(chain + "bgp: *a5\n");
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->BGP.AS, 7u);

  // Extending the same chain to 200 levels passes the merge depth limit. The test only places that
  // limit somewhere above 5 and at or below 200.
  for (int i = 6; i <= 200; ++i) chain += fmt::format("a{}: &a{} {{<<: *a{}}}\n", i, i, i - 1);
  got = Decode(chain + "bgp: *a200\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "yaml: merge keys nested too deeply");

  // Nine merges of nine merges of ...: work that grows as 9^9 is cut short.
  std::string fan = "l0: &l0 {as: 1, port: 2}\n";
  // Each level merges nine aliases of the level below, so resolving l9 would visit the base
  // mapping 9^9 times. Decoding must stop with the aliasing message instead.
  for (int i = 1; i <= 9; ++i) {
    fan += fmt::format("l{}: &l{} {{<<: [", i, i);
    for (int k = 0; k < 9; ++k) fan += fmt::format("{}*l{}", k ? ", " : "", i - 1);
    fan += "]}\n";
  }
  got = Decode(fan + "bgp: *l9\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "yaml: document contains excessive aliasing");
}

// A fixed-seed linear congruential generator gives the same 200 blocks of 512 bytes on every run.
// Each byte is bits 16 to 23 of the state.
TEST(DecodeRobustness, BinaryGarbage) {
  uint32_t state = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string junk;
    for (int i = 0; i < 512; ++i) {
      state = state * 1103515245u + 12345u;
      junk.push_back(static_cast<char>(state >> 16));
    }
    auto got = Decode(junk);
    // Some garbage may happen to decode, so only failures are checked, for the "yaml: " prefix.
    // Finishing the loop at all is the main assertion.
    if (!got.ok()) {
      EXPECT_TRUE(got.error().message.starts_with("yaml: "));
    }
  }
}

// Listing every pair as EveryPairListed does would give 5000·4999/2 = 12,497,500 lines here. So
// only the first pair and a 100000-byte ceiling on the message are checked.
TEST(DecodeRobustness, ManyRepeatedKeysStayBounded) {
  std::string yaml;
  for (int i = 0; i < 5000; ++i) yaml += "a: 1\n";
  auto got = Decode(yaml);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().message.starts_with(
      "yaml: unmarshal errors:\n  line 2: mapping key \"a\" already defined at line 1\n"));
  EXPECT_LT(got.error().message.size(), 100000u);
}

}  // namespace
}  // namespace config
