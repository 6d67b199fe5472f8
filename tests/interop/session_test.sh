#!/usr/bin/env bash
# The daemon's BGP sessions with real routers: BIRD 2 and FRR in network
# namespaces reach ESTABLISHED with the daemon with IPv4 unicast and IPv4
# flow specification negotiated, and drop the session when the daemon stops.
set -u
source "$SOURCE_DIR/tests/interop/lib.sh"

itest_init
itest_lab_up

# The lab itself: both routers run and listen on their own port 179.
ip netns exec "$LAB_BIRD_NS" ss -Hltn 'sport = :179' | grep -q LISTEN ||
  itest_fail "BIRD does not listen on port 179"
ip netns exec "$LAB_FRR_NS" ss -Hltn 'sport = :179' | grep -q LISTEN ||
  itest_fail "bgpd does not listen on port 179"
lab_birdc show status | grep -q "Daemon is up and running" || itest_fail "BIRD does not answer"
lab_vtysh "show bgp summary json" | "$ITEST_PY" -c 'import json,sys; json.load(sys.stdin)' ||
  itest_fail "bgpd does not answer"

itest_write_config
itest_start_daemon

itest_wait 60 "BIRD session ESTABLISHED" itest_bird_established
itest_wait 60 "FRR session ESTABLISHED in both families" itest_frr_established
itest_wait 10 "BIRD channels ipv4 and flow4 up" itest_bird_families
itest_wait 10 "FRR negotiated ipv4 unicast and flowspec" itest_frr_families

# The FQDN capability carries this machine's host name (cut to 64 octets).
want_host=$(hostname | cut -c1-64)
got_host=$(lab_vtysh "show bgp neighbors $LAB_DAEMON_ADDR json" |
  "$ITEST_PY" -c "import json,sys; print(json.load(sys.stdin)['$LAB_DAEMON_ADDR'].get('hostname',''))")
[[ $got_host == "$want_host" ]] || itest_fail "FRR learned host name '$got_host', want '$want_host'"

itest_daemon_alive || itest_fail "the daemon exited"
itest_root_table_clean || itest_fail "lab routes reached the root namespace's kernel table"

# Stopping the daemon ends both sessions (Cease); neither router keeps them up.
itest_stop_daemon
itest_wait_until_not 20 "BIRD session down after the daemon stopped" itest_bird_established
itest_wait_until_not 20 "FRR session down after the daemon stopped" itest_frr_established

itest_log "PASS"
