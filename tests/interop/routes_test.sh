#!/usr/bin/env bash
# Routes reaching real routers: an rtbh /32 and two flowspec rules (discard and
# a rate limit) PUT through the API show up in BIRD's and FRR's tables with the
# black-hole next hop and community and the traffic-rate action; the empty set
# removes them; a BIRD restart gets them back once the session re-establishes.
set -u
source "$SOURCE_DIR/tests/interop/lib.sh"

RTBH='{"id":"r1","kind":"rtbh","match":{"dst_prefix":"203.0.113.7/32"}}'
FLOW_DISCARD='{"id":"f1","kind":"flowspec","match":{"dst_prefix":"203.0.113.0/24","proto":17,"dst_port":53},"action":{"discard":true}}'
FLOW_RATE='{"id":"f2","kind":"flowspec","match":{"dst_prefix":"198.51.100.0/24","proto":6,"dst_port":443},"action":{"rate_limit_bps":1000000}}'
ALL_THREE="{\"announcements\":[$RTBH,$FLOW_DISCARD,$FLOW_RATE]}"

# PUTs $1 and fails the test unless the answer is exactly $2.
put_expect() {
  local got
  got=$(itest_api PUT /v0/announcements "$1")
  [[ $got == "$2" ]] || itest_fail "PUT answered '$got', want '$2'"
}

# --- BIRD ---

# The /32 in master4 from the daemon, next hop 192.0.2.1, community (65535,666).
bird_has_rtbh() {
  local out
  out=$(lab_bird_routes master4) || return 1
  "$ITEST_PY" - "$out" <<'PY'
import re, sys
blocks = re.split(r"\n(?=\S)", sys.argv[1])
for b in blocks:
    if b.startswith("203.0.113.7/32"):
        ok = re.search(r"BGP\.next_hop:\s+192\.0\.2\.1\b", b) and re.search(r"BGP\.community:.*\(65535,666\)", b)
        sys.exit(0 if ok else 1)
sys.exit(1)
PY
}

# Both rules in flowtab4 with their match and traffic-rate action (BIRD shows
# the extended community as (generic, 0x80060000, <float bits>)).
bird_has_flows() {
  local out
  out=$(lab_bird_routes flow4) || return 1
  "$ITEST_PY" - "$out" <<'PY'
import re, sys
want = {
    "203.0.113.0/24": ("17", "53", "(generic, 0x80060000, 0x0)"),
    "198.51.100.0/24": ("6", "443", "(generic, 0x80060000, 0x47f42400)"),
}
found = set()
for b in re.split(r"\n(?=\S)", sys.argv[1]):
    m = re.match(r"flow4 \{ dst (\S+);", b)
    if not m or m.group(1) not in want:
        continue
    proto, port, rate = want[m.group(1)]
    head = b.splitlines()[0]
    if (re.search(r"proto %s;" % proto, head) and re.search(r"dport %s;" % port, head)
            and rate in b):
        found.add(m.group(1))
sys.exit(0 if found == set(want) else 1)
PY
}

bird_empty() {
  [[ $(lab_bird_routes master4 count) == 0 && $(lab_bird_routes flow4 count) == 0 ]]
}

# --- FRR ---

# The /32 with next hop 192.0.2.1 and the well-known BLACKHOLE community.
frr_has_rtbh() {
  local json
  json=$(lab_vtysh "show bgp ipv4 unicast 203.0.113.7/32 json") || return 1
  "$ITEST_PY" - "$json" <<'PY'
import json, sys
d = json.loads(sys.argv[1])
for p in d.get("paths", []):
    hops = [h.get("ip") for h in p.get("nexthops", [])]
    comm = p.get("community", {}).get("string", "")
    if "192.0.2.1" in hops and "blackhole" in comm.split():
        sys.exit(0)
sys.exit(1)
PY
}

# Both rules with destination, protocol, port and rate (FRR prints the
# traffic-rate in bytes per second: 125000 for 1,000,000 bit/s, 0 to discard).
frr_has_flows() {
  local out
  out=$(lab_vtysh "show bgp ipv4 flowspec detail") || return 1
  "$ITEST_PY" - "$out" <<'PY'
import re, sys
want = {
    "203.0.113.0/24": ("17", "53", "FS:rate 0.000000"),
    "198.51.100.0/24": ("6", "443", "FS:rate 125000.000000"),
}
found = set()
for b in sys.argv[1].split("BGP flowspec entry")[1:]:
    m = re.search(r"Destination Address (\S+)", b)
    if not m or m.group(1) not in want:
        continue
    proto, port, rate = want[m.group(1)]
    if (re.search(r"IP Protocol = %s\b" % proto, b) and re.search(r"Destination Port = %s\b" % port, b)
            and rate in b):
        found.add(m.group(1))
sys.exit(0 if found == set(want) else 1)
PY
}

frr_empty() {
  [[ $(lab_frr_count unicast) == 0 && $(lab_frr_count flowspec) == 0 ]]
}

all_routes_present() { bird_has_rtbh && bird_has_flows && frr_has_rtbh && frr_has_flows; }

# The lab's namespaces and bridge have fixed names: bringing it up tears down
# whatever run holds them now. A daemon already listening on port 179 here
# means another run (test or benchmark) is using the lab. Checked before
# itest_init, whose cleanup would tear the lab down as well.
if ss -Hltn 'sport = :179' | grep -q LISTEN; then
  itest_skip "port 179 is in use in this namespace: the lab is busy with another run"
fi
itest_init
itest_lab_up
itest_write_config
itest_start_daemon
itest_wait_api

itest_wait 60 "BIRD session ESTABLISHED" itest_bird_established
itest_wait 60 "FRR session ESTABLISHED in both families" itest_frr_established
itest_wait 10 "BIRD channels ipv4 and flow4 up" itest_bird_families

# Announce.
put_expect "$ALL_THREE" '{"added":3,"withdrawn":0}'
itest_wait 20 "BIRD holds the rtbh /32 with next hop and community" bird_has_rtbh
itest_wait 20 "BIRD holds both flowspec rules with their rates" bird_has_flows
itest_wait 20 "FRR holds the rtbh /32 with next hop and blackhole" frr_has_rtbh
itest_wait 20 "FRR holds both flowspec rules with their rates" frr_has_flows
itest_root_table_clean || itest_fail "lab routes reached the root namespace's kernel table"

# Withdraw everything.
put_expect '{"announcements":[]}' '{"added":0,"withdrawn":3}'
itest_wait 20 "BIRD tables empty after the empty set" bird_empty
itest_wait 20 "FRR tables empty after the empty set" frr_empty

# Announce again, then restart BIRD: the routes come back with the session.
put_expect "$ALL_THREE" '{"added":3,"withdrawn":0}'
itest_wait 20 "all routes present again" all_routes_present
lab_stop_pidfile "$LAB_DIR/bird/bird.pid"
lab_bird_up || itest_fail "BIRD did not start again"
# The daemon waits 5 s in IDLE plus 1-2 s before connecting; BIRD also
# connects in after its own 5 s connect retry.
itest_wait 60 "BIRD session ESTABLISHED after its restart" itest_bird_established
itest_wait 20 "BIRD holds the rtbh /32 again" bird_has_rtbh
itest_wait 20 "BIRD holds both flowspec rules again" bird_has_flows
frr_has_rtbh && frr_has_flows || itest_fail "FRR lost routes while BIRD restarted"

itest_daemon_alive || itest_fail "the daemon exited"
itest_log "PASS"
