#pragma once
// The protocol-buffer exposition of metric families (io.prometheus.client
// MetricFamily), in the three encodings scrapers may ask for.
#include <string>
#include <vector>

#include "metrics.pb.h"
#include "metrics/registry.hpp"

namespace metrics {

io::prometheus::client::MetricFamily ToProto(const Family& f);

// Each family as a varint length prefix followed by the serialized message.
std::string EncodeProtoDelimited(const std::vector<Family>& families);
// Each family in protobuf text format followed by an empty line.
std::string EncodeProtoText(const std::vector<Family>& families);
// Each family as one line of compact (single-line) protobuf text.
std::string EncodeProtoCompact(const std::vector<Family>& families);

}  // namespace metrics
