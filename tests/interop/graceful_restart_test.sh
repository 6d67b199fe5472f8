#!/usr/bin/env bash
# Graceful restart with a state file, against BIRD and FRR (both configured
# for graceful restart): a set is PUT, the daemon is killed with SIGKILL and
# started again, while the routers' tables are sampled every 50 ms. The
# number of mitigations they hold never drops during the restart; an entry
# removed from the state file while the daemon was down is withdrawn once
# it is back (the routers drop what End-of-RIB leaves stale). The same with
# SIGTERM, which closes the sessions without a Cease.
#
# FRR 8.4 keeps no flowspec rules across a neighbour's restart: its graceful
# restart covers unicast and VPN families only, so its flowspec count drops
# to 0 while the daemon is away and comes back with the new session. That
# one count is checked only for coming back (docs/routers.md).
set -u
# A lab of its own names and addresses, beside the others.
export LAB_NAME=grst LAB_NET=198.18.16 LAB_GRACEFUL_RESTART=1
source "$SOURCE_DIR/tests/interop/lib.sh"

N=40  # mitigations of each kind

# The daemon listens on port 179 of every address; another run holding it
# (a test or a benchmark on its own lab) makes this one skip.
if ss -Hltn 'sport = :179' | grep -q LISTEN; then
  itest_skip "port 179 is in use in this namespace: another lab run holds it"
fi
itest_init
itest_lab_up
itest_write_config
STATE=$ITEST_DIR/state/divorarored.state
mkdir -p "$(dirname "$STATE")"
cat >>"$ITEST_CONFIG" <<CONF
state_file: $STATE
CONF
# bgp.graceful_restart goes into the bgp section, before "api:".
sed -i 's/^api:$/  graceful_restart:\n    restart_time: 120\napi:/' "$ITEST_CONFIG"

SAMPLER_PID=""
stop_sampler() {
  [[ -n $SAMPLER_PID ]] || return 0
  touch "$ITEST_DIR/sampler.stop"
  wait "$SAMPLER_PID" 2>/dev/null
  SAMPLER_PID=""
}
trap 'rc=$?; stop_sampler; (exit $rc); itest_cleanup' EXIT

# N rtbh /32s in 203.0.113.0/24 and N flowspec rules for 198.51.100.0/24,
# one per destination port.
desired=$("$ITEST_PY" - "$N" <<'PY'
import json, sys
n = int(sys.argv[1])
a = [{"id": f"r{i}", "kind": "rtbh", "match": {"dst_prefix": f"203.0.113.{i}/32"}}
     for i in range(1, n + 1)]
a += [{"id": f"f{i}", "kind": "flowspec",
       "match": {"dst_prefix": "198.51.100.0/24", "proto": 17, "dst_port": 1000 + i},
       "action": {"discard": True}} for i in range(1, n + 1)]
print(json.dumps({"announcements": a}))
PY
)

# "bird_unicast bird_flow frr_unicast frr_flow", each a count of routes
# from the daemon.
counts() {
  echo "$(lab_bird_routes master4 count) $(lab_bird_routes flow4 count)" \
    "$(lab_frr_count unicast) $(lab_frr_count flowspec)"
}
holds() { [[ $(counts) == "$1 $1 $1 $1" ]]; }

# Samples the four counts every 50 ms (the four queries run side by side)
# into $1 until the stop file appears, for at most 120 s.
start_sampler() {
  rm -f "$ITEST_DIR/sampler.stop"
  "$ITEST_PY" - "$1" "$ITEST_DIR/sampler.stop" "$LAB_DIR" "$LAB_DAEMON_ADDR" <<'PY' &
import json, os, subprocess, sys, time
out, stop, lab, daemon = sys.argv[1:]
bird = ["birdc", "-s", f"{lab}/bird/bird.ctl"]
vtysh = ["vtysh", "--vty_socket", f"{lab}/frr/vty", "-d", "bgpd", "-c",
         f"show bgp neighbors {daemon} json"]
cmds = [bird + ["show", "route", "table", "master4", "protocol", "dvr", "count"],
        bird + ["show", "route", "table", "flowtab4", "protocol", "dvr", "count"], vtysh]

def bird_count(text):
    for line in text.splitlines():
        parts = line.split()
        if len(parts) > 3 and parts[1] == "of" and parts[0].isdigit():
            return int(parts[0])
    return -1

def frr_counts(text):
    try:
        info = json.loads(text)[daemon].get("addressFamilyInfo", {})
    except (ValueError, KeyError):
        return [-1, -1]
    return [info.get(af, {}).get("acceptedPrefixCounter", 0)
            for af in ("ipv4Unicast", "ipv4Flowspec")]

start = time.monotonic()
with open(out, "w") as f:
    while not os.path.exists(stop) and time.monotonic() - start < 120:
        t = time.monotonic()
        ps = [subprocess.Popen(c, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
              for c in cmds]
        texts = [p.communicate(timeout=10)[0] for p in ps]
        row = [bird_count(texts[0]), bird_count(texts[1])] + frr_counts(texts[2])
        f.write("%.3f %s\n" % (t - start, " ".join(map(str, row))))
        f.flush()
        time.sleep(max(0.0, 0.05 - (time.monotonic() - t)))
PY
  SAMPLER_PID=$!
}

# Checks the samples in $1: BIRD's two counts and FRR's unicast count at
# least $2 in every sample (a failed query counts as -1), and enough samples.
check_samples() {
  "$ITEST_PY" - "$1" "$2" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
floor = int(sys.argv[2])
if len(rows) < 20:
    sys.exit("only %d samples" % len(rows))
bad = [r for r in rows if min(int(x) for x in r[1:4]) < floor]
gaps = [float(b[0]) - float(a[0]) for a, b in zip(rows, rows[1:])]
print("%d samples over %.1f s, largest gap %.0f ms, lowest counts %s" % (
    len(rows), float(rows[-1][0]), 1000 * max(gaps),
    " ".join(str(min(int(r[i]) for r in rows)) for i in range(1, 5))), file=sys.stderr)
if bad:
    sys.exit("counts below %d: %s" % (floor, " | ".join(" ".join(r) for r in bad[:5])))
PY
}

# Removes the entries with these IDs from the state file (the daemon is down).
edit_state() {
  "$ITEST_PY" - "$STATE" "$@" <<'PY'
import json, sys
path, drop = sys.argv[1], set(sys.argv[2:])
with open(path) as f:
    s = json.load(f)
assert s["version"] == 1
s["announcements"] = [a for a in s["announcements"] if a["id"] not in drop]
with open(path, "w") as f:
    json.dump(s, f)
PY
}

both_established() { itest_bird_established && itest_frr_established; }
bird_down() { ! itest_bird_established; }

# One restart: stop the daemon with signal $1 while sampling, drop one entry
# of each kind from the state file, start it again; the tables go from $2
# entries of each kind to $2 - 1 without ever holding fewer.
restart_round() {
  local sig=$1 before=$2 after=$(($2 - 1)) samples=$ITEST_DIR/samples.$1
  start_sampler "$samples"
  sleep 0.5
  kill "-$sig" "$ITEST_DAEMON_PID"
  wait "$ITEST_DAEMON_PID" 2>/dev/null
  ITEST_DAEMON_PID=""
  itest_wait 30 "BIRD noticed the session ended" bird_down
  sleep 1
  [[ $(counts) == "$before $before $before "* ]] ||
    itest_fail "after SIG$sig the routers hold $(counts), want $before of each"
  edit_state "r$before" "f$before"
  itest_start_daemon
  grep -q 'msg="state restored"' "$ITEST_DAEMON_LOG" || itest_fail "the state file was not restored"
  itest_wait 60 "BIRD and FRR established again" both_established
  itest_wait 30 "the entries removed from the file withdrawn" holds "$after"
  sleep 1
  stop_sampler
  check_samples "$samples" "$after" || itest_fail "the routers' tables dropped during the SIG$sig restart"
  holds "$after" || itest_fail "after the SIG$sig restart the routers hold $(counts)"
}

itest_start_daemon
itest_wait_api
itest_wait 60 "BIRD and FRR established" both_established
itest_api PUT /v0/announcements "$desired" | grep -q "\"added\":$((2 * N))," || itest_fail "PUT failed"
itest_wait 30 "the routers hold the whole set" holds "$N"
[[ $(stat -c %a "$STATE") == 600 ]] || itest_fail "state file mode $(stat -c %a "$STATE"), want 600"

restart_round KILL "$N"
restart_round TERM "$((N - 1))"
itest_log "PASS"
