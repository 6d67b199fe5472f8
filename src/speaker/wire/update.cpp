// Prefix NLRI and whole UPDATE messages.
#include "speaker/wire/update.hpp"

namespace speaker::wire {

void AppendPrefix(std::string& out, Ipv4Prefix p) {
  Writer w(out);
  w.put8(p.len);
  uint32_t masked = p.len == 0 ? 0 : p.addr & (~uint32_t{0} << (32 - p.len));
  for (unsigned i = 0; i < (p.len + 7u) / 8u; ++i)
    w.put8(static_cast<uint8_t>(masked >> (24 - 8 * i)));
}

std::optional<std::vector<Ipv4Prefix>> DecodePrefixes(Bytes field) {
  std::vector<Ipv4Prefix> out;
  Reader r(field);
  while (!r.empty()) {
    Ipv4Prefix p;
    uint64_t addr = 0;
    (void)r.get8(p.len);
    size_t n = (p.len + 7u) / 8u;
    if (p.len > 32 || !r.getN(n, addr)) return std::nullopt;
    // The value read is shifted left by 32 − 8n so its first octet lands in the top octet; 3
    // octets shift by 8. Host bits beyond len are kept as received.
    p.addr = n == 0 ? 0 : static_cast<uint32_t>(addr << (32 - 8 * n));
    out.push_back(p);
  }
  return out;
}

namespace {

size_t PrefixesSize(std::span<const Ipv4Prefix> ps) {
  size_t n = 0;
  for (const auto& p : ps) n += PrefixSize(p.len);
  return n;
}

}  // namespace

size_t EncodedUpdateSize(std::span<const Ipv4Prefix> withdrawn, size_t attribute_octets,
                         std::span<const Ipv4Prefix> nlri) {
  return kUpdateOverhead + PrefixesSize(withdrawn) + attribute_octets + PrefixesSize(nlri);
}

size_t EncodedUpdateSize(const Update& u) {
  size_t attrs = 0;
  for (const auto& a : u.attributes) attrs += AttributeSize(a);
  return EncodedUpdateSize(u.withdrawn, attrs, u.nlri);
}

void AppendUpdate(std::string& out, std::span<const Ipv4Prefix> withdrawn,
                  std::string_view encoded_attributes, std::span<const Ipv4Prefix> nlri) {
  size_t start = BeginMessage(out, MessageType::kUpdate);
  Writer w(out);
  // PrefixesSize adds up PrefixSize for each prefix, which is the octet count AppendPrefix writes,
  // so this length matches the field. Lengths are cast to 16 bits, and the caller keeps them in
  // range.
  w.put16(static_cast<uint16_t>(PrefixesSize(withdrawn)));
  for (const auto& p : withdrawn) AppendPrefix(out, p);
  w.put16(static_cast<uint16_t>(encoded_attributes.size()));
  w.bytes(encoded_attributes);
  for (const auto& p : nlri) AppendPrefix(out, p);
  FinishMessage(out, start);
}

void AppendUpdate(std::string& out, const Update& u) {
  AppendUpdate(out, u.withdrawn, EncodeAttributes(u.attributes), u.nlri);
}

std::string EncodeUpdate(const Update& u) {
  std::string out;
  AppendUpdate(out, u);
  return out;
}

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kAttributeDiscard:
      return "attribute-discard";
    case Verdict::kTreatAsWithdraw:
      return "treat-as-withdraw";
    case Verdict::kSessionReset:
      return "session-reset";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

}  // namespace speaker::wire
