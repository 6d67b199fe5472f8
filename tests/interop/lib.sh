# Shared shell functions for the interop tests: the lab of scripts/lab/lab.sh
# (BIRD and FRR in network namespaces), a daemon configuration for it, the
# daemon in the background, bounded waits and cleanup by PID.
#
# A test sources this file, calls itest_init (which skips with exit 77 when it
# cannot run), then itest_lab_up, itest_write_config and itest_start_daemon.
# Cleanup runs from an EXIT trap: the daemon is stopped by its PID and the
# lab torn down, also when the test fails half-way.

: "${SOURCE_DIR:?SOURCE_DIR must point at the source tree}"
# shellcheck source=../../scripts/lab/lab.sh
source "$SOURCE_DIR/scripts/lab/lab.sh"

ITEST_NAME=${ITEST_NAME:-$(basename "$0" .sh)}
ITEST_DIR=""
ITEST_CONFIG=""
ITEST_DAEMON_LOG=""
ITEST_DAEMON_PID=""
ITEST_API_ADDR=""
ITEST_TOKEN=interop-token
ITEST_FAILED=0
# The system interpreter starts faster than a version-manager shim.
if [[ -x /usr/bin/python3 ]]; then ITEST_PY=/usr/bin/python3; else ITEST_PY=python3; fi

itest_log() { echo "[$ITEST_NAME] $*" >&2; }

itest_skip() {
  itest_log "SKIP: $*"
  exit 77
}

itest_fail() {
  itest_log "FAIL: $*"
  ITEST_FAILED=1
  exit 1
}

# Checks what the test needs, makes its work directory and arms cleanup.
itest_init() {
  [[ $(id -u) == 0 ]] || itest_skip "needs root for network namespaces"
  lab_check_tools 2>/dev/null || itest_skip "bird/birdc/vtysh/zebra/bgpd not installed"
  command -v "$ITEST_PY" >/dev/null || itest_skip "python3 not installed"
  command -v curl >/dev/null || itest_skip "curl not installed"
  [[ -n ${DIVORARORED_BIN:-} && -x $DIVORARORED_BIN ]] || itest_skip "DIVORARORED_BIN not set or not executable"
  ITEST_DIR=$(mktemp -d "/tmp/dvr-itest.$ITEST_NAME.XXXXXX")
  chmod 755 "$ITEST_DIR"  # the FRR daemons run as their own user
  export LAB_DIR=$ITEST_DIR/lab
  trap itest_cleanup EXIT
  trap 'exit 130' INT TERM
}

itest_cleanup() {
  local rc=$?
  trap - EXIT
  itest_stop_daemon
  if ((rc != 0 && rc != 77)) || ((ITEST_FAILED)); then
    itest_dump_logs
  fi
  lab_down
  if ((rc == 0)); then rm -rf "$ITEST_DIR"; else itest_log "work directory kept: $ITEST_DIR"; fi
  exit "$rc"
}

itest_dump_logs() {
  local f
  for f in "$ITEST_DAEMON_LOG" "$LAB_DIR/bird/bird.log" "$LAB_DIR/frr/bgpd.log"; do
    [[ -n $f && -s $f ]] || continue
    echo "----- last lines of $f" >&2
    tail -n 40 "$f" >&2
  done
  if [[ -S $LAB_DIR/bird/bird.ctl ]]; then lab_birdc show protocols all dvr >&2 2>&1; fi
  if [[ -S $LAB_DIR/frr/vty/bgpd.vty ]]; then lab_vtysh "show bgp summary" >&2 2>&1; fi
}

# A fresh lab: whatever an earlier run left behind is torn down first.
itest_lab_up() {
  lab_down
  lab_up || itest_fail "lab did not come up"
}

# Waits up to $1 seconds for the command that follows to succeed, polling
# every 0.2 s. Fails the test with $2 as the reason when time runs out.
itest_wait() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  "$@" >/dev/null 2>&1 && return 0
  itest_fail "timed out after ${seconds}s waiting for: $what"
}

# The same, waiting for the command to stop succeeding.
itest_wait_until_not() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    if ! "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  "$@" >/dev/null 2>&1 || return 0
  itest_fail "timed out after ${seconds}s waiting for: $what"
}

# A TCP port on 127.0.0.1 that nothing listens on right now.
itest_free_port() {
  "$ITEST_PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Writes the daemon's configuration for the lab into $ITEST_DIR/daemon.yaml
# (or $1): AS 64500 on the bridge address, BIRD and FRR as eBGP neighbours,
# the API on a free loopback port.
itest_write_config() {
  ITEST_CONFIG=${1:-$ITEST_DIR/daemon.yaml}
  ITEST_API_ADDR=127.0.0.1:$(itest_free_port)
  cat >"$ITEST_CONFIG" <<CONF
bgp:
  as: $LAB_DAEMON_AS
  router_id: $LAB_DAEMON_ADDR
  local_address: $LAB_DAEMON_ADDR
  port: 179
  peers:
    - address: $LAB_BIRD_ADDR
      as: $LAB_BIRD_AS
    - address: $LAB_FRR_ADDR
      as: $LAB_FRR_AS
api:
  listen: $ITEST_API_ADDR
  token: $ITEST_TOKEN
rtbh:
  next_hop: $LAB_BLACKHOLE_NEXT_HOP
  communities: ["65535:666"]
rails:
  allowed_dst: [198.51.100.0/24, 203.0.113.0/24]
  never_blackhole: []
  max_flowspec: 100000
  max_rtbh: 100000
CONF
}

# Starts the daemon in the background; its PID is $ITEST_DAEMON_PID and its
# output goes to $ITEST_DAEMON_LOG. Returns once the speaker has started.
itest_start_daemon() {
  ITEST_DAEMON_LOG=$ITEST_DIR/daemon.log
  "$DIVORARORED_BIN" -config "${1:-$ITEST_CONFIG}" >"$ITEST_DAEMON_LOG" 2>&1 &
  ITEST_DAEMON_PID=$!
  itest_wait 20 "the daemon to start its BGP speaker" itest_daemon_started
}

itest_daemon_started() {
  itest_daemon_alive || itest_fail "the daemon exited during start-up"
  grep -q 'level=INFO msg="bgp started"' "$ITEST_DAEMON_LOG"
}

# For tests that drive the control API: waits until it answers.
itest_wait_api() {
  itest_wait 20 "the daemon's API to answer" curl -sf "http://$ITEST_API_ADDR/healthz"
}

# Stops the daemon by its PID: TERM, then KILL after 10 s.
itest_stop_daemon() {
  [[ -n $ITEST_DAEMON_PID ]] || return 0
  if kill -0 "$ITEST_DAEMON_PID" 2>/dev/null; then
    kill -TERM "$ITEST_DAEMON_PID" 2>/dev/null
    local i
    for ((i = 0; i < 100; i++)); do
      kill -0 "$ITEST_DAEMON_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$ITEST_DAEMON_PID" 2>/dev/null
  fi
  wait "$ITEST_DAEMON_PID" 2>/dev/null
  ITEST_DAEMON_PID=""
}

itest_daemon_alive() { [[ -n $ITEST_DAEMON_PID ]] && kill -0 "$ITEST_DAEMON_PID" 2>/dev/null; }

# The control API: itest_api METHOD PATH [BODY]; prints the response body.
itest_api() {
  local method=$1 path=$2 body=${3:-}
  local args=(-s -X "$method" -H "Authorization: Bearer $ITEST_TOKEN")
  [[ -n $body ]] && args+=(-H "Content-Type: application/json" --data-binary "$body")
  curl "${args[@]}" "http://$ITEST_API_ADDR$path"
}

# --- what the routers see ---

itest_bird_established() {
  lab_birdc show protocols all dvr 2>/dev/null | grep -Eq 'BGP state:[[:space:]]+Established'
}

# Both BIRD channels (ipv4, flow4) up, i.e. both families negotiated.
itest_bird_families() {
  local out
  out=$(lab_birdc show protocols all dvr 2>/dev/null) || return 1
  "$ITEST_PY" - "$out" <<'PY'
import re, sys
text = sys.argv[1]
states = dict(re.findall(r"Channel (\w+)\s*\n\s*State:\s+(\w+)", text))
sys.exit(0 if states.get("ipv4") == "UP" and states.get("flow4") == "UP" else 1)
PY
}

# FRR's session with the daemon is Established in the families given
# (default: ipv4Unicast and ipv4Flowspec).
itest_frr_established() {
  local json
  json=$(lab_vtysh "show bgp summary json" 2>/dev/null) || return 1
  "$ITEST_PY" - "$json" "$LAB_DAEMON_ADDR" "${@:-ipv4Unicast ipv4Flowspec}" <<'PY'
import json, sys
data, peer, families = json.loads(sys.argv[1]), sys.argv[2], " ".join(sys.argv[3:]).split()
for fam in families:
    if data.get(fam, {}).get("peers", {}).get(peer, {}).get("state") != "Established":
        sys.exit(1)
PY
}

# Both families were advertised by both sides (FRR's view of the capabilities).
itest_frr_families() {
  local json
  json=$(lab_vtysh "show bgp neighbors $LAB_DAEMON_ADDR json" 2>/dev/null) || return 1
  "$ITEST_PY" - "$json" "$LAB_DAEMON_ADDR" <<'PY'
import json, sys
n = json.loads(sys.argv[1]).get(sys.argv[2], {})
mp = n.get("neighborCapabilities", {}).get("multiprotocolExtensions", {})
ok = all(mp.get(f, {}).get("advertisedAndReceived") for f in ("ipv4Unicast", "ipv4Flowspec"))
sys.exit(0 if ok else 1)
PY
}

# Routes of the lab must never reach the root namespace's kernel table.
itest_root_table_clean() {
  ! ip route show table all 2>/dev/null | grep -Eq '^(blackhole )?(203\.0\.113\.|198\.51\.100\.)'
}
