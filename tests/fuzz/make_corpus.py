#!/usr/bin/env python3
"""Writes the seed corpora under corpus/<target>/: small valid inputs that
show each fuzz target the shapes it should mutate. Run from this folder."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def h(s):
    return bytes.fromhex(s.replace(" ", "").replace("\n", ""))


def msg(mtype, body):
    return b"\xff" * 16 + (19 + len(body)).to_bytes(2, "big") + bytes([mtype]) + body


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# --- BGP messages: first octet = options (bit 0: 4-octet AS, bit 1: iBGP) ---
caps = h("02 00" "01 04 00 01 00 01" "01 04 00 01 00 85" "41 04 00 00 FB F5"
         "05 0C 00 01 00 01 00 02 00 01 00 85 00 02" "49 06 04 70 65 65 72 00")
open_msg = msg(1, h("04 FB F5 00 5A 7F 00 00 02") + bytes([len(caps) + 2, 2, len(caps)]) + caps)
keepalive = msg(4, b"")
rtbh_ebgp = msg(2, h("00 00 00 1B 40 01 01 02 40 02 06 02 01 00 00 FB F4 40 03 04 C0 00 02 01"
                     "C0 08 04 FF FF 02 9A 20 CB 00 71 07"))
rtbh_ibgp = msg(2, h("00 00 00 1C 40 01 01 02 40 02 00 40 03 04 C0 00 02 01 40 05 04 00 00 00 64"
                     "C0 08 04 FF FF 02 9A 20 CB 00 71 07"))
rtbh_withdraw = msg(2, h("00 05 20 CB 00 71 07 00 00"))
flow_ebgp = msg(2, h("00 00 00 2C 40 01 01 02 40 02 06 02 01 00 00 FB F4 80 0E 11 00 01 85 00 00"
                     "0B 01 18 CB 00 71 03 81 11 05 81 35 C0 10 08 80 06 00 00 47 F4 24 00"))
flow_withdraw = msg(2, h("00 00 00 12 80 0F 0F 00 01 85 0B 01 18 CB 00 71 03 81 11 05 81 35"))
two_octet = msg(2, h("00 00 00 24 40 01 01 00 40 02 04 02 01 5B A0 40 03 04 0A 00 00 01"
                     "C0 11 06 02 01 00 01 00 00 C0 07 06 5B A0 0A 00 00 01 18 0A 01 02"))
mp_unicast = msg(2, h("00 00 00 1D 40 01 01 00 40 02 06 02 01 00 00 FB F5"
                      "80 0E 0D 00 01 01 04 0A 00 00 01 00 18 0A 01 02"))
notification = msg(3, h("06 03"))
refresh = msg(5, h("00 01 00 85"))
write("fuzz_bgp_message", "open_keepalive", b"\x01" + open_msg + keepalive)
write("fuzz_bgp_message", "rtbh_ebgp", b"\x01" + rtbh_ebgp + rtbh_withdraw)
write("fuzz_bgp_message", "rtbh_ibgp", b"\x03" + rtbh_ibgp)
write("fuzz_bgp_message", "flowspec", b"\x01" + flow_ebgp + flow_withdraw)
write("fuzz_bgp_message", "two_octet_as4path", b"\x00" + two_octet)
write("fuzz_bgp_message", "mp_reach_unicast", b"\x01" + mp_unicast)
write("fuzz_bgp_message", "notification_refresh", b"\x01" + notification + refresh)

# --- flowspec NLRI sequences (the octets after MP_REACH's reserved octet) ---
write("fuzz_flowspec_nlri", "dst_proto_port", h("0B 01 18 CB 00 71 03 81 11 05 81 35"))
write("fuzz_flowspec_nlri", "dst_only_two", h("05 01 18 CB 00 71 02 01 00"))
write("fuzz_flowspec_nlri", "ports_flags", h("10 01 20 CB 00 71 07 05 91 01 BB 06 81 7B 09 81 12"))
write("fuzz_flowspec_nlri", "range_and", h("0E 01 18 0A 00 00 05 03 50 D5 01 BB 0A 81 40"))
write("fuzz_flowspec_nlri", "all_types", h(
    "27 01 18 0A 00 00 02 10 C0 A8 03 81 06 04 81 50 05 81 35 06 81 7B"
    "07 81 08 08 81 00 09 81 12 0A 81 40 0B 81 2E 0C 81 01"))

# --- desired-state JSON bodies ---
write("fuzz_desired_json", "empty", '{"announcements":[]}')
write("fuzz_desired_json", "rtbh",
      '{"announcements":[{"id":"a","kind":"rtbh","match":{"dst_prefix":"203.0.113.7/32"},'
      '"communities":["65535:666","64500:1"]}]}')
write("fuzz_desired_json", "flowspec",
      '{"announcements":[{"id":"f","kind":"flowspec","match":{"dst_prefix":"203.0.113.0/24",'
      '"proto":17,"src_port":123,"dst_port":53,"tcp_flags":18},'
      '"action":{"discard":true,"rate_limit_bps":1000000}}]}')
write("fuzz_desired_json", "escapes",
      '{"announcements":[{"id":"\\u003c\\ud83d\\ude00\\n\\"x","kind":"rtbh",'
      '"match":{"dst_prefix":"198.51.100.1/32"},"action":{}}]} trailing')

# --- configuration YAML ---
with open(os.path.join(HERE, "..", "..", "examples", "divorarored.yaml")) as f:
    write("fuzz_config", "example", f.read())
write("fuzz_config", "minimal",
      "bgp:\n  as: 65536\n  router_id: 10.0.0.1\n  port: -1\n  local_address: '::'\n"
      "  peers:\n    - {address: '::1', as: 64501}\napi:\n  listen: '[::1]:8080'\n  token: t\n"
      "rails:\n  allowed_dst: [10.0.0.0/8]\n")
write("fuzz_config", "tags_anchors",
      "bgp: &b\n  as: !!int 0x10\n  router_id: !!str 1.2.3.4\n  peers: []\nx: *b\n"
      "rtbh:\n  next_hop: 10.0.0.1\n  communities: [\"1:2\", '3:4']\n")

# --- addresses and prefixes ---
for i, t in enumerate(["203.0.113.7", "10.0.0.1/8", "::ffff:1.2.3.4", "fe80::1%eth0",
                       "2001:db8::/32", "0.0.0.0/0", "1:2:3:4:5:6:7:8/128", "::/0"]):
    write("fuzz_netaddr", f"seed{i}", t)

# --- API requests: method, target, header lines, blank line, body ---
# --- API requests: first octet = size of the pieces the body arrives in, then
# the octets a client sends ---
def req(first, text):
    return bytes([first]) + text.replace("\n", "\r\n").encode()


put_body = '{"announcements":[{"id":"a","kind":"rtbh","match":{"dst_prefix":"203.0.113.7/32"}}]}'
write("fuzz_api_request", "put",
      req(63, "PUT /v0/announcements HTTP/1.1\nHost: t\nAuthorization: Bearer tok\n"
          "Content-Type: application/json\nContent-Length: %d\n\n" % len(put_body)) + put_body.encode())
write("fuzz_api_request", "get",
      req(0, "GET /v0/announcements?x=1 HTTP/1.1\nHost: t\nAuthorization: Bearer tok\n\n"))
write("fuzz_api_request", "healthz", req(0, "HEAD /healthz HTTP/1.1\nHost: t\n\n"))
write("fuzz_api_request", "unclean", req(0, "GET //v0/./announcements/.. HTTP/1.1\nHost: t\n\n"))
write("fuzz_api_request", "wrong_token",
      req(0, "PUT /v0/announcements HTTP/1.1\nHost: t\nAuthorization: tok2\nContent-Length: 2\n\n{}"))
half = len(put_body) // 2
write("fuzz_api_request", "chunked_extensions_trailers",
      req(6, "PUT /v0/announcements HTTP/1.1\nHost: t\nAuthorization: Bearer tok\n"
          "Transfer-Encoding: chunked\n\n"
          "%x;name=value;q=\"quoted\"\n%s\n%x;x\n%s\n0;last\nX-Trailer: t\nX-Other: u\n\n"
          % (half, put_body[:half], len(put_body) - half, put_body[half:])))
write("fuzz_api_request", "chunked_bad_coding",
      req(3, "PUT /v0/announcements HTTP/1.1\nHost: t\nAuthorization: Bearer tok\n"
          "Transfer-Encoding: chunked, identity\n\n2\n{}\n0\n\n"))
