/*
 * Converts gathered metric families into Prometheus MetricFamily messages and writes them in three
 * encodings. ToProto builds one message per family. Each encoder walks the families in the order
 * given, calls ToProto afresh for each one, and appends the result to a single output string. The
 * delimited form puts the byte length of each serialized message in front of it as a varint. The
 * two text forms end each message with a newline.
 */
#include "metrics/protobuf.hpp"

#include <google/protobuf/text_format.h>

namespace metrics {

namespace pb = io::prometheus::client;

namespace {

// Base-128 varint: the low seven bits go first, and every byte but the last has its high bit set.
// For example, 300 becomes 0xAC 0x02, and 0 becomes a single zero byte.
void AppendVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

}  // namespace

pb::MetricFamily ToProto(const Family& f) {
  pb::MetricFamily mf;
  mf.set_name(f.name);
  mf.set_help(f.help);
  // Any type other than kCounter is written as GAUGE.
  mf.set_type(f.type == MetricType::kCounter ? pb::COUNTER : pb::GAUGE);
  for (const Sample& s : f.samples) {
    pb::Metric* m = mf.add_metric();
    // An unlabelled family gets metrics with no label pair, so its samples' label_value is
    // dropped.
    if (!f.label_name.empty()) {
      pb::LabelPair* l = m->add_label();
      l->set_name(f.label_name);
      l->set_value(s.label_value);
    }
    if (f.type == MetricType::kCounter) {
      m->mutable_counter()->set_value(s.value);
    } else {
      m->mutable_gauge()->set_value(s.value);
    }
  }
  return mf;
}

std::string EncodeProtoDelimited(const std::vector<Family>& families) {
  std::string out;
  for (const Family& f : families) {
    std::string msg = ToProto(f).SerializeAsString();
    AppendVarint(out, msg.size());
    out += msg;
  }
  return out;
}

std::string EncodeProtoText(const std::vector<Family>& families) {
  std::string out;
  for (const Family& f : families) {
    std::string text;
    google::protobuf::TextFormat::PrintToString(ToProto(f), &text);
    out += text;
    out.push_back('\n');
  }
  return out;
}

std::string EncodeProtoCompact(const std::vector<Family>& families) {
  std::string out;
  for (const Family& f : families) {
    out += ToProto(f).ShortDebugString();
    out.push_back('\n');
  }
  return out;
}

}  // namespace metrics
