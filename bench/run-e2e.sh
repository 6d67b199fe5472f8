#!/usr/bin/env bash
# End-to-end benchmark (as root): how long a real router takes to hold what
# the daemon was asked to announce, against a floor of raw pre-encoded
# UPDATEs replayed into the same router by bench/replay (bgp_replay).
#
# Uses the interop lab (scripts/lab/lab.sh): BIRD LAB_NET.2 and FRR
# LAB_NET.3 in namespaces, the daemon / the replay tool at LAB_NET.1
# (LAB_NET 198.18.0 unless set; LAB_NAME prefixes the lab's names, so that
# two labs can run side by side).
# Every route lies in 10.0.0.0/8 (route contents only; nothing connects
# there). Not a pass/fail test; prints a table of medians and ranges.
#
# Environment (defaults):
#   BUILD_DIR    build tree with divorarored and bench/bgp_replay (build/perf-rel)
#   RUNS         repetitions of every measurement (5)
#   SIZES        entry counts against BIRD ("1 100 1000 10000 100000")
#   FRR_SIZES    entry counts against FRR ("1 100 1000 10000"; empty skips FRR)
#   KINDS        "flowspec rtbh"
#   REPEAT_PUTS  repeated unchanged PUTs of the largest size (5)
#   FANOUT       neighbours for the fan-out and memory figures (8; 0 skips)
#   WAIT_S       bound of every wait (180)
#   SETTLE_S     pause after 10,000 or more routes left a router, before the
#                next measurement (5): BIRD and FRR keep working for a few
#                seconds after a large withdrawal, and a small measurement
#                made meanwhile shows their clean-up, not the daemon
set -uo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$SOURCE_DIR/build/perf-rel}
DIVORARORED_BIN=${DIVORARORED_BIN:-$BUILD_DIR/divorarored}
REPLAY_BIN=${REPLAY_BIN:-$BUILD_DIR/bench/bgp_replay}
RUNS=${RUNS:-5}
SIZES=${SIZES:-"1 100 1000 10000 100000"}
FRR_SIZES=${FRR_SIZES-"1 100 1000 10000"}
KINDS=${KINDS:-"flowspec rtbh"}
REPEAT_PUTS=${REPEAT_PUTS:-5}
FANOUT=${FANOUT:-8}
FANOUT_PIDS=""
WAIT_S=${WAIT_S:-180}
SETTLE_S=${SETTLE_S:-5}
WAIT_TOOL=$SOURCE_DIR/bench/e2e/wait_count.py
PUT_TOOL=$SOURCE_DIR/bench/e2e/put.py
TOKEN=bench-token

[[ $(id -u) == 0 ]] || { echo "run as root" >&2; exit 1; }
for f in "$DIVORARORED_BIN" "$REPLAY_BIN"; do
  [[ -x $f ]] || { echo "missing $f (build: ninja -C $BUILD_DIR divorarored bgp_replay)" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/dvr-bench.XXXXXX)
chmod 755 "$WORK"
export LAB_DIR=$WORK/lab
# shellcheck source=../scripts/lab/lab.sh
source "$SOURCE_DIR/scripts/lab/lab.sh"

DAEMON_PID=""
REPLAY_PID=""
WAITER_PID=""
PUTTER_PID=""
PUTTER_CTL=""
RESULTS=$WORK/results.tsv  # section  label  value(ms or bytes)
: >"$RESULTS"

log() { echo "[bench $(date +%T)] $*" >&2; }

stop_pid() {
  local pid=$1 i
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

cleanup() {
  trap - EXIT
  stop_pid "${WAITER_PID:-}"
  stop_pid "${PUTTER_PID:-}"
  stop_pid "${REPLAY_PID:-}"
  stop_pid "${DAEMON_PID:-}"
  local pid
  for pid in ${FANOUT_PIDS:-}; do stop_pid "$pid"; done
  fanout_down
  lab_down
  log "work directory: $WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { echo "$EPOCHREALTIME"; }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }
record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$RESULTS"; }

table_of() { [[ $1 == flowspec ]] && echo flowtab4 || echo master4; }
frr_family_of() { [[ $1 == flowspec ]] && echo flowspec || echo unicast; }

# wait_for_line FILE TEXT TENTHS: waits until FILE has a line TEXT.
wait_for_line() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -qx "$2" "$1" 2>/dev/null && return 0
    sleep 0.01
  done
  return 1
}

# Starts the count waiter in the background: waiter_start ROUTER ARGS...;
# returns once its first line ("polling") is out, so the poller is live.
waiter_start() {
  : >"$WORK/waiter.out"
  "$WAIT_TOOL" "$@" >"$WORK/waiter.out" &
  WAITER_PID=$!
  wait_for_line "$WORK/waiter.out" polling 300 || { log "waiter did not start"; return 1; }
}

# Waits for the waiter; sets WAITER_TIME to the epoch time it saw its target
# at. Fails on timeout. (Not to be called in a subshell: it waits for a child.)
waiter_result() {
  wait "$WAITER_PID" 2>/dev/null
  WAITER_PID=""
  WAITER_TIME=$(tail -n 1 "$WORK/waiter.out")
  [[ $WAITER_TIME != polling && -n $WAITER_TIME ]]
}

BIRD_SOCKETS=""  # comma-separated control sockets of the BIRDs being counted
bird_wait_args() { echo "bird ${BIRD_SOCKETS:-$LAB_DIR/bird/bird.ctl} $(table_of "$1") ${2:-dvr}"; }
frr_wait_args() { echo "frr $LAB_DIR/frr/vty $(frr_family_of "$1") $LAB_DAEMON_ADDR"; }

# --- inputs, built before anything is timed ---

# A PUT body of N entries of a kind, 10.0.0.0 upwards, one /32 each (the
# same addresses the replay tool uses).
make_body() {
  local kind=$1 n=$2 out=$WORK/body-$1-$2.json
  [[ -s $out ]] || /usr/bin/python3 - "$kind" "$n" >"$out" <<'PY'
import ipaddress, json, sys
kind, n = sys.argv[1], int(sys.argv[2])
base = int(ipaddress.IPv4Address("10.0.0.0"))
items = []
for i in range(n):
    dst = f"{ipaddress.IPv4Address(base + i)}/32"
    e = {"id": f"b{i}", "kind": kind, "match": {"dst_prefix": dst}}
    if kind == "flowspec":
        e["action"] = {"discard": True}
    items.append(e)
json.dump({"announcements": items}, sys.stdout, separators=(",", ":"))
PY
  echo "$out"
}

# --- the floor: bgp_replay into a router ---

# replay_once ROUTER KIND N: Established first, then time from "go" until the
# router holds N; then close and time until it holds none.
replay_once() {
  local router=$1 kind=$2 n=$3 peer args
  if [[ $router == bird ]]; then peer=$LAB_BIRD_ADDR; args=$(bird_wait_args "$kind"); else
    peer=$LAB_FRR_ADDR; args=$(frr_wait_args "$kind"); fi
  local ctl t0 t1 attempt
  # The router refuses sessions for a few seconds after the previous one
  # ended (BIRD's error wait): retry the set-up a few times.
  for ((attempt = 1; attempt <= 10; attempt++)); do
    rm -f "$WORK/replay.in"
    mkfifo "$WORK/replay.in"
    : >"$WORK/replay.out"
    "$REPLAY_BIN" --bind "$LAB_DAEMON_ADDR" --peer "$peer" --kind "$kind" --count "$n" --wait-go \
      <"$WORK/replay.in" >"$WORK/replay.out" 2>>"$WORK/replay.err" &
    REPLAY_PID=$!
    exec {ctl}>"$WORK/replay.in"
    local i
    for ((i = 0; i < 3000; i++)); do
      grep -qx ready "$WORK/replay.out" && break
      kill -0 "$REPLAY_PID" 2>/dev/null || break
      sleep 0.01
    done
    grep -qx ready "$WORK/replay.out" && break
    exec {ctl}>&-
    stop_pid "$REPLAY_PID"
    REPLAY_PID=""
    sleep 1
  done
  if [[ -z $REPLAY_PID ]]; then
    log "replay to $router did not get Established (see $WORK/replay.err)"
    return 1
  fi
  # shellcheck disable=SC2086
  waiter_start $args "$n" "$WAIT_S" || return 1
  t0=$(now)
  echo go >&"$ctl"
  waiter_result || log "replay: $router did not reach $n"
  t1=$WAITER_TIME; [[ -n $t1 && $t1 != polling ]] && record "floor-$router-$kind-$n" add "$(ms_between "$t0" "$t1")"
  # shellcheck disable=SC2086
  waiter_start $args 0 "$WAIT_S" || return 1
  t0=$(now)
  echo close >&"$ctl"
  waiter_result || log "replay: $router did not empty"
  t1=$WAITER_TIME; [[ -n $t1 && $t1 != polling ]] && record "floor-$router-$kind-$n" del "$(ms_between "$t0" "$t1")"
  exec {ctl}>&-
  wait "$REPLAY_PID" 2>/dev/null
  REPLAY_PID=""
  # The router waits a moment after a session ends before it accepts the next.
  sleep "${REPLAY_GAP_S:-2}"
}

# --- the daemon ---

# write_config PEERS... where each peer is ADDR:AS.
write_config() {
  local api_port max=0 n p
  for n in $SIZES $FRR_SIZES; do ((n > max)) && max=$n; done
  api_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  API=127.0.0.1:$api_port
  {
    echo "bgp:"
    echo "  as: $LAB_DAEMON_AS"
    echo "  router_id: $LAB_DAEMON_ADDR"
    echo "  local_address: $LAB_DAEMON_ADDR"
    echo "  port: -1"  # connect out only: nothing else's port 179 is touched
    echo "  peers:"
    for p in "$@"; do echo "    - address: ${p%%:*}"; echo "      as: ${p##*:}"; done
    echo "api:"
    echo "  listen: $API"
    echo "  token: $TOKEN"
    echo "rtbh:"
    echo "  next_hop: $LAB_BLACKHOLE_NEXT_HOP"
    echo '  communities: ["65535:666"]'
    echo "rails:"
    echo "  allowed_dst: [10.0.0.0/8]"
    echo "  never_blackhole: []"
    echo "  max_flowspec: $max"
    echo "  max_rtbh: $max"
  } >"$WORK/daemon.yaml"
}

# start_daemon: waits until every configured BIRD/FRR session is Established.
start_daemon() {
  "$DIVORARORED_BIN" -config "$WORK/daemon.yaml" >"$WORK/daemon.log" 2>&1 &
  DAEMON_PID=$!
  putter_start || return 1
  local i
  for ((i = 0; i < 300; i++)); do
    kill -0 "$DAEMON_PID" 2>/dev/null || { log "daemon exited"; tail "$WORK/daemon.log" >&2; return 1; }
    curl -sf "http://$API/healthz" >/dev/null 2>&1 && all_established "$@" && return 0
    sleep 0.2
  done
  log "daemon sessions not established"
  return 1
}

# all_established NEIGHBOURS: the daemon's GET lists that many neighbours
# as Established.
all_established() {
  local want=$1 got
  got=$(curl -s -H "Authorization: Bearer $TOKEN" "http://$API/v0/announcements" | grep -o '"ESTABLISHED"' | wc -l)
  ((got >= want))
}

stop_daemon() {
  putter_stop
  stop_pid "$DAEMON_PID"
  DAEMON_PID=""
  sleep "${REPLAY_GAP_S:-2}"
}

# The PUT client (bench/e2e/put.py) runs for as long as the daemon does and
# talks through two FIFOs; it takes the time at which each request leaves,
# so that no process start falls inside a measurement, and the script waits
# for its answers in a blocking read, so that no polling competes for the CPU.
PUTTER_OUT=""
putter_start() {
  rm -f "$WORK/put.in" "$WORK/put.out"
  mkfifo "$WORK/put.in" "$WORK/put.out"
  /usr/bin/python3 "$PUT_TOOL" "$API" "$TOKEN" <"$WORK/put.in" >"$WORK/put.out" &
  PUTTER_PID=$!
  exec {PUTTER_CTL}>"$WORK/put.in"
  exec {PUTTER_OUT}<"$WORK/put.out"
  local line
  read -r -t 30 line <&"$PUTTER_OUT" && [[ $line == ready ]] || { log "PUT client did not start"; return 1; }
}

putter_stop() {
  [[ -n $PUTTER_CTL ]] && exec {PUTTER_CTL}>&-
  [[ -n $PUTTER_OUT ]] && exec {PUTTER_OUT}<&-
  PUTTER_CTL=""
  PUTTER_OUT=""
  stop_pid "$PUTTER_PID"
  PUTTER_PID=""
}

# put_body FILE: sends the PUT and waits for its answer; sets PUT_STATUS,
# PUT_SENT (epoch seconds at which the request left), PUT_MS (answer time)
# and PUT_REPLY (the answer's body). Fails when no answer comes in WAIT_S.
put_body() {
  local line
  echo "put $1" >&"$PUTTER_CTL"
  read -r -t "$WAIT_S" line <&"$PUTTER_OUT" || { log "no answer to PUT $1"; return 1; }
  echo "$line" >>"$WORK/put.log"
  read -r _ PUT_STATUS PUT_SENT PUT_MS PUT_REPLY <<<"$line"
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$DAEMON_PID/status"; }

# daemon_once ROUTER KIND N [WAIT_ARGS_PROTOCOL] [TARGET]: time from sending
# the PUT until the router holds TARGET (default N) routes, then the empty
# PUT until none.
daemon_once() {
  local router=$1 kind=$2 n=$3 proto=${4:-dvr} target=${5:-$3} label=${6:-daemon-$1-$2-$3} empty_target=${7:-0}
  local body empty args t1
  body=$(make_body "$kind" "$n")
  empty=$(make_body "$kind" 0)
  if [[ $router == bird ]]; then args=$(bird_wait_args "$kind" "$proto"); else args=$(frr_wait_args "$kind"); fi
  # shellcheck disable=SC2086
  waiter_start $args "$target" "$WAIT_S" || return 1
  put_body "$body" || return 1
  [[ $PUT_STATUS == 200 ]] || log "PUT answered $PUT_STATUS: $PUT_REPLY"
  record "$label" put "$PUT_MS"
  waiter_result || log "$label: router did not reach $target"
  t1=$WAITER_TIME; [[ -n $t1 && $t1 != polling ]] && record "$label" add "$(ms_between "$PUT_SENT" "$t1")"
  # shellcheck disable=SC2086
  waiter_start $args "$empty_target" "$WAIT_S" || return 1
  put_body "$empty" || return 1
  [[ $PUT_STATUS == 200 ]] || log "empty PUT answered $PUT_STATUS"
  waiter_result || log "$label: router did not empty"
  t1=$WAITER_TIME; [[ -n $t1 && $t1 != polling ]] && record "$label" del "$(ms_between "$PUT_SENT" "$t1")"
}

# --- the phases ---

# settle N: after a series of N entries, waits SETTLE_S when N is large, so
# that the next series starts on a router that has finished with it.
settle() { (($1 >= 10000)) && sleep "$SETTLE_S"; return 0; }

# phase_series floor|daemon ROUTER SIZES: RUNS measurements of every kind and
# size, by the replay (floor) or through the daemon.
phase_series() {
  local what=$1 router=$2 sizes=$3 kind n r
  for kind in $KINDS; do for n in $sizes; do
    for ((r = 1; r <= RUNS; r++)); do
      log "$what $router $kind $n run $r"
      if [[ $what == floor ]]; then replay_once "$router" "$kind" "$n"; else daemon_once "$router" "$kind" "$n"; fi
    done
    settle "$n"
  done; done
}

# A PUT of the largest set, then the same body again: only decode, rails and
# diff remain. The first repeats follow the first PUT at once, while the
# router is still taking in the set (and the daemon still encoding what it
# pulls); the second series comes once the router holds the whole set, as a
# detector's periodic re-PUT usually does.
phase_repeat_put() {
  local kind n body args
  n=$(echo $SIZES | tr ' ' '\n' | sort -n | tail -1)
  for kind in $KINDS; do
    body=$(make_body "$kind" "$n")
    args=$(bird_wait_args "$kind")
    # shellcheck disable=SC2086
    waiter_start $args "$n" "$WAIT_S" || return 1
    put_body "$body" || return 1
    log "repeat $kind $n: first PUT $PUT_STATUS in $PUT_MS ms"
    repeat_puts "$body" "repeat-$kind-$n"
    waiter_result || log "repeat $kind $n: router did not reach $n"
    repeat_puts "$body" "repeat-$kind-$n-held"
    put_body "$(make_body "$kind" 0)"
    settle "$n"
  done
}

# repeat_puts BODY LABEL: REPEAT_PUTS unchanged PUTs of BODY, recorded as LABEL.
repeat_puts() {
  local i
  for ((i = 1; i <= REPEAT_PUTS; i++)); do
    put_body "$1" || return 1
    [[ $PUT_REPLY == *'"added":0'*'"withdrawn":0'* ]] || log "repeat PUT changed something: $PUT_REPLY"
    record "$2" put "$PUT_MS"
  done
}

# Memory per announced entry: VmRSS once the routers hold the largest set
# minus VmRSS before the PUT, divided by the entries. NEIGHBOURS is how many
# BIRDs (BIRD_SOCKETS) receive it.
phase_memory() {
  local neighbours=$1 kind n before after body
  n=$(echo $SIZES | tr ' ' '\n' | sort -n | tail -1)
  for kind in $KINDS; do
    before=$(rss_kb)
    body=$(make_body "$kind" "$n")
    # shellcheck disable=SC2046
    waiter_start $(bird_wait_args "$kind") $((n * neighbours)) "$WAIT_S" || return 1
    put_body "$body"
    waiter_result || log "memory: routers did not reach $n x $neighbours"
    after=$(rss_kb)
    record "memory-$kind-$n-x$neighbours" bytes "$(((after - before) * 1024 / n))"
    log "memory $kind x$neighbours: VmRSS $before kB -> $after kB"
    # shellcheck disable=SC2046
    waiter_start $(bird_wait_args "$kind") 0 "$WAIT_S" || return 1
    put_body "$(make_body "$kind" 0)"
    waiter_result || log "memory: routers did not empty"
  done
}

# Fan-out: FANOUT BIRDs, each in a namespace of its own (LAB_NAME-fo1...) on
# the lab's bridge at LAB_NET.101 upwards, each with the lab's BIRD
# configuration. (One BIRD with several protocols towards the same neighbour
# address did not bring more than one session up.)
fanout_addr() { echo "$LAB_NET.$((100 + $1))"; }

fanout_up() {
  local i socks=()
  for ((i = 1; i <= FANOUT; i++)); do
    lab_net_router "$LAB_NAME-fo$i" "$(fanout_addr "$i")" "$LAB_NAME-v-fo$i" || return 1
    (LAB_DIR=$WORK/fo$i LAB_BIRD_NS=$LAB_NAME-fo$i LAB_BIRD_ADDR=$(fanout_addr "$i") lab_bird_up) || return 1
    socks+=("$WORK/fo$i/bird/bird.ctl")
  done
  BIRD_SOCKETS=$(IFS=,; echo "${socks[*]}")
}

fanout_down() {
  local i
  for ((i = 1; i <= FANOUT; i++)); do
    lab_stop_pidfile "$WORK/fo$i/bird/bird.pid"
    lab_ns_exists "$LAB_NAME-fo$i" && ip netns del "$LAB_NAME-fo$i"
    ip link del "$LAB_NAME-v-fo$i" 2>/dev/null
  done
  BIRD_SOCKETS=""
  return 0
}

# The floor for fan-out: FANOUT replay tools at once, one per BIRD, started
# together once all are Established.
fanout_floor_once() {
  local kind=$1 n=$2 i ctls=() pids=() t0 t1 ok=1
  for ((i = 1; i <= FANOUT; i++)); do
    rm -f "$WORK/fo$i.in"
    mkfifo "$WORK/fo$i.in"
    : >"$WORK/fo$i.out"
    "$REPLAY_BIN" --bind "$LAB_DAEMON_ADDR" --peer "$(fanout_addr "$i")" --kind "$kind" --count "$n" --wait-go \
      <"$WORK/fo$i.in" >"$WORK/fo$i.out" 2>>"$WORK/replay.err" &
    pids+=($!)
    exec {ctl}>"$WORK/fo$i.in"
    ctls+=("$ctl")
  done
  FANOUT_PIDS="${pids[*]}"
  for ((i = 1; i <= FANOUT; i++)); do
    wait_for_line "$WORK/fo$i.out" ready 600 || { log "fan-out replay $i not Established"; ok=0; }
  done
  if ((ok)); then
    # shellcheck disable=SC2046
    waiter_start $(bird_wait_args "$kind") $((n * FANOUT)) "$WAIT_S" || ok=0
  fi
  if ((ok)); then
    t0=$(now)
    for ctl in "${ctls[@]}"; do echo go >&"$ctl"; done
    waiter_result && record "floor-bird-$kind-$n-x$FANOUT" add "$(ms_between "$t0" "$WAITER_TIME")"
    # shellcheck disable=SC2046
    waiter_start $(bird_wait_args "$kind") 0 "$WAIT_S"
    t0=$(now)
    for ctl in "${ctls[@]}"; do echo close >&"$ctl"; done
    waiter_result && record "floor-bird-$kind-$n-x$FANOUT" del "$(ms_between "$t0" "$WAITER_TIME")"
  fi
  for ctl in "${ctls[@]}"; do exec {ctl}>&-; done
  for i in "${pids[@]}"; do stop_pid "$i"; done
  FANOUT_PIDS=""
  sleep "${REPLAY_GAP_S:-2}"
}

phase_fanout() {
  local i peers=() kind n r
  n=$(echo $SIZES | tr ' ' '\n' | sort -n | tail -1)
  fanout_up || { log "fan-out BIRDs did not start"; return 1; }
  for kind in $KINDS; do for ((r = 1; r <= RUNS; r++)); do
    log "fan-out floor x$FANOUT $kind $n run $r"
    fanout_floor_once "$kind" "$n"
  done; done
  for ((i = 1; i <= FANOUT; i++)); do peers+=("$(fanout_addr "$i"):$LAB_BIRD_AS"); done
  write_config "${peers[@]}"
  start_daemon "$FANOUT" || return 1
  phase_memory "$FANOUT"
  for kind in $KINDS; do for ((r = 1; r <= RUNS; r++)); do
    log "fan-out daemon x$FANOUT $kind $n run $r"
    daemon_once bird "$kind" "$n" dvr $((n * FANOUT)) "fanout-$kind-$n-x$FANOUT"
  done; done
  stop_daemon
  fanout_down
}

print_table() {
  /usr/bin/python3 "$SOURCE_DIR/bench/e2e/summary.py" "$RESULTS"
}

main() {
  log "lab up (LAB_DIR=$LAB_DIR)"
  lab_down
  lab_up || { log "lab did not come up"; exit 1; }
  local n
  for n in $SIZES $FRR_SIZES; do for kind in $KINDS; do make_body "$kind" "$n" >/dev/null; done; done
  for kind in $KINDS; do make_body "$kind" 0 >/dev/null; done

  phase_series floor bird "$SIZES"
  write_config "$LAB_BIRD_ADDR:$LAB_BIRD_AS"
  start_daemon 1 || exit 1
  phase_memory 1  # first, on a fresh heap
  # A fresh session for the timings: after 100,000 flowspec rules went
  # through one BIRD session, BIRD took about 30 ms to count a single rule
  # more on that session for a while, although it had read it at once (the
  # daemon had written it within a millisecond of the PUT); a new session, or
  # the replay's, shows no such delay.
  stop_daemon
  start_daemon 1 || exit 1
  phase_series daemon bird "$SIZES"
  phase_repeat_put
  stop_daemon

  if [[ -n $FRR_SIZES ]]; then
    phase_series floor frr "$FRR_SIZES"
    write_config "$LAB_FRR_ADDR:$LAB_FRR_AS"
    start_daemon 1 || exit 1
    phase_series daemon frr "$FRR_SIZES"
    stop_daemon
  fi

  ((FANOUT > 0)) && phase_fanout
  print_table | tee "$WORK/table.md"
}

main "$@"
