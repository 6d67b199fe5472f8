#!/usr/bin/env bash
# TCP-MD5 (RFC 2385) with BIRD: BIRD requires a password on its session with
# the daemon. A daemon configured without it, or with another, gets no
# session (the kernels drop the unsigned or wrongly signed segments); with the
# same password the session comes up. FRR, configured without a password,
# reaches ESTABLISHED beside it on the same listener. The password never
# appears in the daemon's output.
set -u
source "$SOURCE_DIR/tests/interop/lib.sh"

itest_init
command -v nstat >/dev/null || itest_skip "nstat (iproute2) not installed"
LAB_BIRD_PASSWORD="lab-md5-Secret.42"
itest_lab_up

# Writes the lab configuration with BIRD's neighbour entry given password $1
# (none when empty) and starts the daemon on it.
start_with_password() {
  itest_write_config
  if [[ -n $1 ]]; then
    "$ITEST_PY" - "$ITEST_CONFIG" "$LAB_BIRD_ADDR" "$1" <<'PY'
import sys
path, addr, password = sys.argv[1:]
lines = open(path).read().split("\n")
i = lines.index(f"    - address: {addr}")
lines.insert(i + 2, f'      password: "{password}"')
open(path, "w").write("\n".join(lines))
PY
  fi
  itest_start_daemon
}

# Segments dropped for a missing, unexpected or wrong signature (absolute
# counts), by the root namespace's kernel (BIRD's attempts to reach the daemon)
# and by BIRD's (the daemon's attempts to reach BIRD). Both are counted: BIRD
# backs off after failed sessions and may not try at all within the window,
# while the daemon keeps connecting out every few seconds.
md5_drops_here() {
  nstat -asz TcpExtTCPMD5NotFound TcpExtTCPMD5Unexpected TcpExtTCPMD5Failure 2>/dev/null |
    awk '/^TcpExt/ {n += $2} END {print n + 0}'
}
md5_drops() {
  local root bird
  root=$(md5_drops_here)
  bird=$(ip netns exec "$LAB_BIRD_NS" bash -c "$(declare -f md5_drops_here); md5_drops_here")
  echo $((root + bird))
}

no_password_leak() {
  ! grep -qF -- "$LAB_BIRD_PASSWORD" "$ITEST_DAEMON_LOG" && ! grep -qF -- "wrong-password" "$ITEST_DAEMON_LOG"
}

for password in "" "wrong-password"; do
  itest_log "daemon with ${password:+a wrong}${password:-no} password for BIRD"
  before=$(md5_drops)
  start_with_password "$password"
  # The daemon's first connection attempt comes after 1-2 s, BIRD's every 5 s:
  # 20 s give both several tries.
  for ((i = 0; i < 100; i++)); do
    itest_bird_established && itest_fail "BIRD established a session (password '${password}')"
    sleep 0.2
  done
  itest_daemon_alive || itest_fail "the daemon exited"
  after=$(md5_drops)
  ((after > before)) || itest_fail "the kernel dropped no segment for its signature ($before -> $after)"
  no_password_leak || itest_fail "a password appears in the daemon's output"
  itest_stop_daemon
done

itest_log "daemon with BIRD's password"
start_with_password "$LAB_BIRD_PASSWORD"
itest_wait 60 "BIRD session ESTABLISHED with TCP-MD5" itest_bird_established
itest_wait 60 "FRR session ESTABLISHED without a password" itest_frr_established
itest_wait 10 "BIRD channels ipv4 and flow4 up" itest_bird_families
# Routes flow over the signed session.
itest_wait_api
itest_api PUT /v0/announcements \
  '{"announcements":[{"kind":"rtbh","match":{"dst_prefix":"203.0.113.7/32"}}]}' | grep -q '"added":1' ||
  itest_fail "PUT was not applied"
bird_has_route() { lab_birdc show route table master4 protocol dvr 2>/dev/null | grep -q '203\.0\.113\.7/32'; }
itest_wait 20 "BIRD holds the rtbh route" bird_has_route
no_password_leak || itest_fail "the password appears in the daemon's output"
itest_log "PASS"
