#!/usr/bin/env bash
# Two daemons side by side (docs/redundancy.md): the detector PUTs the same
# desired set to both, BIRD holds a path from each, and when one daemon stops
# (cleanly) or is lost (killed), the other's announcements stay in BIRD's
# tables. A restarted daemon announces again after the detector's next PUT.
set -u
source "$SOURCE_DIR/tests/interop/lib.sh"

itest_init
LAB_SECOND_DAEMON=1
itest_lab_up

# Daemon A: the lab's usual daemon (198.18.0.1, BGP port 179, BIRD and FRR).
itest_write_config "$ITEST_DIR/a.yaml"
api_a=$ITEST_API_ADDR
# Daemon B: 198.18.0.4, its BGP listener on port 1179, BIRD only.
api_b=127.0.0.1:$(itest_free_port)
cat >"$ITEST_DIR/b.yaml" <<CONF
bgp:
  as: $LAB_DAEMON_AS
  router_id: $LAB_DAEMON2_ADDR
  local_address: $LAB_DAEMON2_ADDR
  port: $LAB_DAEMON2_PORT
  peers:
    - address: $LAB_BIRD_ADDR
      as: $LAB_BIRD_AS
api:
  listen: $api_b
  token: $ITEST_TOKEN
rtbh:
  next_hop: $LAB_BLACKHOLE_NEXT_HOP
rails:
  allowed_dst: [198.51.100.0/24, 203.0.113.0/24]
CONF

# The lib keeps one daemon in ITEST_DAEMON_PID; B is started and stopped here.
pid_b=""
stop_b() {
  [[ -n $pid_b ]] || return 0
  kill "-${1:-TERM}" "$pid_b" 2>/dev/null
  for ((i = 0; i < 100; i++)); do kill -0 "$pid_b" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid_b" 2>/dev/null
  wait "$pid_b" 2>/dev/null
  pid_b=""
}
start_b() {
  "$DIVORARORED_BIN" -config "$ITEST_DIR/b.yaml" >>"$ITEST_DIR/b.log" 2>&1 &
  pid_b=$!
}
trap 'rc=$?; stop_b; (exit $rc); itest_cleanup' EXIT

desired='{"announcements":[
  {"id":"r1","kind":"rtbh","match":{"dst_prefix":"203.0.113.7/32"}},
  {"id":"f1","kind":"flowspec","match":{"dst_prefix":"198.51.100.0/24","proto":17,"dst_port":53},
   "action":{"rate_limit_bps":1000000}}]}'
# The detector: the same PUT to every daemon given.
put_to() {
  local addr
  for addr in "$@"; do
    ITEST_API_ADDR=$addr itest_wait 20 "API $addr answers" curl -sf "http://$addr/healthz"
    ITEST_API_ADDR=$addr itest_api PUT /v0/announcements "$desired" | grep -q '"withdrawn":0' ||
      itest_fail "PUT to $addr failed"
  done
}

established() { lab_birdc show protocols "$1" 2>/dev/null | grep -Eq "^$1 .*Established"; }
# The daemons' sessions through which BIRD holds routes in a table, sorted
# and joined ("dvr dvr2"). Each table holds one route of the desired set.
holders() {
  lab_birdc show route table "$1" all 2>/dev/null |
    grep -oE '\[dvr2? ' | tr -d '[ ' | sort -u | tr '\n' ' ' | sed 's/ $//'
}
holds() {
  [[ $(holders master4) == "$1" && $(holders flowtab4) == "$1" ]] &&
    lab_birdc show route table master4 203.0.113.7/32 2>/dev/null | grep -q '203\.0\.113\.7/32'
}

itest_start_daemon "$ITEST_DIR/a.yaml"
start_b
itest_wait 60 "BIRD established with daemon A" established dvr
itest_wait 60 "BIRD established with daemon B" established dvr2
put_to "$api_a" "$api_b"
itest_wait 20 "BIRD holds both paths (rtbh and flowspec)" holds "dvr dvr2"

# A clean stop of A (Cease): B's paths stay.
itest_stop_daemon
itest_wait 20 "BIRD holds only B's paths after A stopped" holds "dvr2"
sleep 5
holds "dvr2" || itest_fail "B's paths did not stay in place"

# A restarts with nothing announced; the detector's next PUT brings its paths back.
itest_start_daemon "$ITEST_DIR/a.yaml"
itest_wait 60 "BIRD established with daemon A again" established dvr
holds "dvr2" || itest_fail "B's paths moved while A restarted"
put_to "$api_a" "$api_b"
itest_wait 20 "BIRD holds both paths again" holds "dvr dvr2"

# B is lost (killed, no Cease): A's paths stay.
stop_b KILL
itest_wait_until_not 30 "BIRD dropped B's session" established dvr2
itest_wait 20 "BIRD holds only A's paths after B was lost" holds "dvr"
itest_daemon_alive || itest_fail "daemon A exited"
itest_log "PASS"
