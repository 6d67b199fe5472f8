#!/usr/bin/env bash
# Interop lab: BIRD 2 and FRR as eBGP neighbours of the daemon, each in a
# network namespace of its own, joined to a bridge in the root namespace.
#
#   root namespace   dvr-br0 198.18.0.1/24   the daemon, AS 64500
#   dvr-bird         eth0    198.18.0.2/24   BIRD, AS 64501
#   dvr-frr          eth0    198.18.0.3/24   FRR (zebra + bgpd), AS 64502
#   root namespace   dvr-br0 198.18.0.4/24   a second daemon, AS 64500, BGP port 1179
#                                            (only with LAB_SECOND_DAEMON=1)
#
# Usage (as root): lab.sh up | down | status
#                  lab.sh birdc ARGS...        birdc against the lab's BIRD
#                  lab.sh vtysh ARGS...        vtysh -c ARGS against the lab's bgpd
#                  lab.sh bird-routes master4|flow4 [count]
#                  lab.sh frr-routes unicast|flowspec      (JSON)
#                  lab.sh frr-count unicast|flowspec       (prefixes received)
# State (configs, sockets, pid files, logs) lives in $LAB_DIR (default
# /tmp/dvr-lab). The script can also be sourced for its functions.
#
# Two labs can run side by side: LAB_NAME (default dvr, at most 4 characters)
# prefixes the bridge, namespaces and interfaces, and LAB_NET (default
# 198.18.0) gives the /24 they share (LAB_NET.1 the daemon, .2 BIRD, .3 FRR).
#
# Safety: the routers run only inside their namespaces, BIRD has no kernel
# protocol, and FRR's zebra only sees its own namespace, so no lab route ever
# reaches the root namespace's kernel table. Nothing here touches 192.0.2.0/24
# as an address: it appears only as route contents (the black-hole next hop).

LAB_DIR=${LAB_DIR:-/tmp/dvr-lab}
LAB_NAME=${LAB_NAME:-dvr}
LAB_NET=${LAB_NET:-198.18.0}
LAB_BRIDGE=$LAB_NAME-br0
LAB_DAEMON_ADDR=$LAB_NET.1
LAB_DAEMON_AS=64500
LAB_BIRD_NS=$LAB_NAME-bird
LAB_BIRD_ADDR=$LAB_NET.2
LAB_BIRD_AS=64501
LAB_FRR_NS=$LAB_NAME-frr
LAB_FRR_ADDR=$LAB_NET.3
LAB_FRR_AS=64502
LAB_BLACKHOLE_NEXT_HOP=192.0.2.1
# TCP-MD5 password of BIRD's session with the daemon; empty: none.
LAB_BIRD_PASSWORD=${LAB_BIRD_PASSWORD:-}
# With LAB_SECOND_DAEMON=1 a second daemon has an address on the bridge too,
# and BIRD a second session (protocol dvr2) towards it, on its own port.
LAB_SECOND_DAEMON=${LAB_SECOND_DAEMON:-0}
LAB_DAEMON2_ADDR=$LAB_NET.4
LAB_DAEMON2_PORT=1179
# With LAB_GRACEFUL_RESTART=1 BIRD ("graceful restart on") and FRR ("bgp
# graceful-restart") take part in graceful restart (RFC 4724) with the daemon.
LAB_GRACEFUL_RESTART=${LAB_GRACEFUL_RESTART:-0}
FRR_LIBEXEC=${FRR_LIBEXEC:-/usr/lib/frr}
FRR_USER=${FRR_USER:-frr}

lab_log() { echo "lab: $*" >&2; }

# Waits up to $1 tenths of a second for the command that follows to succeed.
lab_wait() {
  local tenths=$1
  shift
  local i
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

lab_pid_alive() { [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; }

lab_pid_of() { [[ -s "$1" ]] && tr -dc '0-9' <"$1"; }

# Stops the process whose PID is in file $1: TERM, up to 5 s, then KILL.
lab_stop_pidfile() {
  local file=$1 pid
  pid=$(lab_pid_of "$file") || return 0
  if lab_pid_alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null
    if ! lab_wait 50 bash -c "! kill -0 $pid"; then
      lab_log "pid $pid ($file) ignored TERM; killing"
      kill -KILL "$pid" 2>/dev/null
      lab_wait 20 bash -c "! kill -0 $pid"
    fi
  fi
  rm -f "$file"
}

lab_ns_exists() { ip netns list 2>/dev/null | awk '{print $1}' | grep -qx "$1"; }

# --- network ---

lab_net_router() {
  local ns=$1 addr=$2 host_if=$3
  lab_ns_exists "$ns" || ip netns add "$ns"
  if ! ip netns exec "$ns" ip link show eth0 >/dev/null 2>&1; then
    ip link del "$host_if" 2>/dev/null
    ip link add "$host_if" type veth peer name "$host_if-p"
    ip link set "$host_if-p" netns "$ns"
    ip netns exec "$ns" ip link set "$host_if-p" name eth0
  fi
  ip link set "$host_if" master "$LAB_BRIDGE"
  ip link set "$host_if" up
  ip netns exec "$ns" ip link set lo up
  ip netns exec "$ns" ip addr replace "$addr/24" dev eth0
  ip netns exec "$ns" ip link set eth0 up
}

lab_net_up() {
  if ! ip link show "$LAB_BRIDGE" >/dev/null 2>&1; then
    ip link add "$LAB_BRIDGE" type bridge
  fi
  ip addr replace "$LAB_DAEMON_ADDR/24" dev "$LAB_BRIDGE"
  if ((LAB_SECOND_DAEMON)); then ip addr replace "$LAB_DAEMON2_ADDR/24" dev "$LAB_BRIDGE"; fi
  ip link set "$LAB_BRIDGE" up
  lab_net_router "$LAB_BIRD_NS" "$LAB_BIRD_ADDR" "$LAB_NAME-v-bird"
  lab_net_router "$LAB_FRR_NS" "$LAB_FRR_ADDR" "$LAB_NAME-v-frr"
}

lab_net_down() {
  local ns
  for ns in "$LAB_BIRD_NS" "$LAB_FRR_NS"; do
    lab_ns_exists "$ns" && ip netns del "$ns"
  done
  ip link del "$LAB_NAME-v-bird" 2>/dev/null
  ip link del "$LAB_NAME-v-frr" 2>/dev/null
  ip link del "$LAB_BRIDGE" 2>/dev/null
  return 0
}

# --- BIRD ---

lab_bird_conf() {
  cat <<CONF
# Written by lab.sh. BIRD receives the daemon's routes and sends none back.
log "$LAB_DIR/bird/bird.log" all;
router id $LAB_BIRD_ADDR;

ipv4 table master4 { trie on; };
flow4 table flowtab4;

protocol device { }

# The daemon's black-hole next hop is not on any link: resolve it through a
# static black-hole route, so that BIRD keeps the routes (gateway recursive).
protocol static blackhole_next_hop {
  ipv4 { table master4; };
  route $LAB_BLACKHOLE_NEXT_HOP/32 blackhole;
}
CONF
  local password_line=""
  [[ -z $LAB_BIRD_PASSWORD ]] || password_line=$'\n'"  password \"$LAB_BIRD_PASSWORD\";"
  ((LAB_GRACEFUL_RESTART)) && password_line+=$'\n'"  graceful restart on;"
  lab_bird_protocol dvr "$LAB_DAEMON_ADDR as $LAB_DAEMON_AS;$password_line"
  if ((LAB_SECOND_DAEMON)); then
    lab_bird_protocol dvr2 "$LAB_DAEMON2_ADDR port $LAB_DAEMON2_PORT as $LAB_DAEMON_AS;"
  fi
}

# BIRD's session with one daemon: protocol name, then the rest of the
# neighbor line (address, port, AS) and any lines that follow it.
lab_bird_protocol() {
  cat <<CONF

protocol bgp $1 {
  local $LAB_BIRD_ADDR as $LAB_BIRD_AS;
  neighbor $2
  hold time 90;
  connect retry time 5;
  error wait time 1, 5;
  ipv4 {
    table master4;
    import all;
    export none;
    gateway recursive;
    igp table master4;
  };
  flow4 {
    table flowtab4;
    import all;
    export none;
  };
}
CONF
}

lab_bird_up() {
  local d=$LAB_DIR/bird
  mkdir -p "$d"
  if lab_pid_alive "$(lab_pid_of "$d/bird.pid")"; then return 0; fi
  lab_bird_conf >"$d/bird.conf"
  rm -f "$d/bird.ctl"
  ip netns exec "$LAB_BIRD_NS" bird -c "$d/bird.conf" -s "$d/bird.ctl" -P "$d/bird.pid" || {
    lab_log "bird failed to start"
    return 1
  }
  lab_wait 50 test -S "$d/bird.ctl" || {
    lab_log "bird control socket did not appear"
    return 1
  }
}

lab_birdc() { birdc -s "$LAB_DIR/bird/bird.ctl" "$@"; }

# --- FRR ---

# FRR 8.4 re-advertises the daemon's flowspec rules back to it, packed into
# UPDATEs of up to 4,100 octets: over the 4,096-octet limit, so the daemon
# (as any conforming speaker) answers "Bad Message Length" and the session
# restarts, taking every rule with it for several seconds (docs/routers.md).
# The lab therefore sends the daemon nothing, as a router in service should;
# LAB_FRR_SEND_BACK=1 keeps FRR's default to try the daemon against it.
lab_frr_conf() {
  local out_policy=""
  if [[ ${LAB_FRR_SEND_BACK:-0} != 1 ]]; then
    out_policy="  neighbor $LAB_DAEMON_ADDR route-map DVR-SEND-NOTHING out"
  fi
  cat <<CONF
! Written by lab.sh. FRR receives the daemon's routes.
hostname dvr-frr
log file $LAB_DIR/frr/bgpd.log
!
route-map DVR-SEND-NOTHING deny 10
!
router bgp $LAB_FRR_AS
 bgp router-id $LAB_FRR_ADDR
$( ((LAB_GRACEFUL_RESTART)) && echo " bgp graceful-restart")
 no bgp ebgp-requires-policy
 no bgp default ipv4-unicast
 timers bgp 30 90
 neighbor $LAB_DAEMON_ADDR remote-as $LAB_DAEMON_AS
 neighbor $LAB_DAEMON_ADDR timers connect 5
 address-family ipv4 unicast
  neighbor $LAB_DAEMON_ADDR activate
$out_policy
 exit-address-family
 address-family ipv4 flowspec
  neighbor $LAB_DAEMON_ADDR activate
$out_policy
 exit-address-family
!
CONF
}

lab_frr_up() {
  local d=$LAB_DIR/frr
  mkdir -p "$d/vty"
  # The daemons drop their privileges to the frr user and keep their
  # sockets, logs and pid files here.
  chown -R "$FRR_USER:$FRR_USER" "$d"
  if ! lab_pid_alive "$(lab_pid_of "$d/zebra.pid")"; then
    printf 'hostname dvr-frr\nlog file %s/zebra.log\n' "$d" >"$d/zebra.conf"
    chown "$FRR_USER:$FRR_USER" "$d/zebra.conf"
    rm -f "$d/zserv.api"
    ip netns exec "$LAB_FRR_NS" "$FRR_LIBEXEC/zebra" -d -u "$FRR_USER" -g "$FRR_USER" \
      -f "$d/zebra.conf" -i "$d/zebra.pid" -z "$d/zserv.api" --vty_socket "$d/vty" \
      -A 127.0.0.1 -P 0 2>>"$d/zebra.stderr" || {
      lab_log "zebra failed to start"
      return 1
    }
    lab_wait 50 test -S "$d/zserv.api" || {
      lab_log "zebra socket did not appear"
      return 1
    }
  fi
  if ! lab_pid_alive "$(lab_pid_of "$d/bgpd.pid")"; then
    lab_frr_conf >"$d/bgpd.conf"
    chown "$FRR_USER:$FRR_USER" "$d/bgpd.conf"
    ip netns exec "$LAB_FRR_NS" "$FRR_LIBEXEC/bgpd" -d -u "$FRR_USER" -g "$FRR_USER" \
      -f "$d/bgpd.conf" -i "$d/bgpd.pid" -z "$d/zserv.api" --vty_socket "$d/vty" \
      -A 127.0.0.1 -P 0 -p 179 -l "$LAB_FRR_ADDR" 2>>"$d/bgpd.stderr" || {
      lab_log "bgpd failed to start"
      return 1
    }
    lab_wait 50 test -S "$d/vty/bgpd.vty" || {
      lab_log "bgpd vty socket did not appear"
      return 1
    }
  fi
}

lab_vtysh() { vtysh --vty_socket "$LAB_DIR/frr/vty" -d bgpd -c "$*"; }

# --- queries ---

# BIRD's routes of table master4 or flowtab4 ("flow4" is accepted), or their
# count with "count".
lab_bird_routes() {
  local table=${1:-master4} mode=${2:-all}
  [[ $table == flow4 ]] && table=flowtab4
  if [[ $mode == count ]]; then
    lab_birdc show route table "$table" protocol dvr count |
      sed -n 's/^\([0-9][0-9]*\) of [0-9]* routes.*/\1/p' | head -1
  else
    lab_birdc show route table "$table" protocol dvr all
  fi
}

lab_frr_routes() {
  case ${1:-unicast} in
    unicast) lab_vtysh "show bgp ipv4 unicast json" ;;
    flowspec) lab_vtysh "show bgp ipv4 flowspec json" ;;
    *) lab_log "frr-routes: unicast or flowspec"; return 2 ;;
  esac
}

# Prefixes FRR received from the daemon in a family (pfxRcd).
lab_frr_count() {
  local af=ipv4Unicast
  [[ ${1:-unicast} == flowspec ]] && af=ipv4Flowspec
  lab_vtysh "show bgp neighbors $LAB_DAEMON_ADDR json" |
    python3 -c "import json,sys; d=json.load(sys.stdin)['$LAB_DAEMON_ADDR']; print(d.get('addressFamilyInfo',{}).get('$af',{}).get('acceptedPrefixCounter',0))"
}

# --- whole lab ---

lab_check_tools() {
  local missing=()
  command -v bird >/dev/null || missing+=(bird)
  command -v birdc >/dev/null || missing+=(birdc)
  command -v vtysh >/dev/null || missing+=(vtysh)
  [[ -x $FRR_LIBEXEC/zebra ]] || missing+=(zebra)
  [[ -x $FRR_LIBEXEC/bgpd ]] || missing+=(bgpd)
  if ((${#missing[@]})); then
    lab_log "missing: ${missing[*]}"
    return 1
  fi
}

lab_up() {
  [[ $(id -u) == 0 ]] || { lab_log "must run as root"; return 1; }
  lab_check_tools || return 1
  mkdir -p "$LAB_DIR"
  chmod 755 "$LAB_DIR"  # the FRR daemons run as their own user
  lab_net_up && lab_bird_up && lab_frr_up
}

lab_down() {
  lab_stop_pidfile "$LAB_DIR/bird/bird.pid"
  # bgpd first, zebra last: zebra has been seen to crash when bgpd outlived it.
  lab_stop_pidfile "$LAB_DIR/frr/bgpd.pid"
  lab_stop_pidfile "$LAB_DIR/frr/zebra.pid"
  lab_net_down
  rm -rf "$LAB_DIR/bird" "$LAB_DIR/frr"
  rmdir "$LAB_DIR" 2>/dev/null
  return 0
}

lab_status() {
  local name file
  ip link show "$LAB_BRIDGE" >/dev/null 2>&1 && echo "bridge $LAB_BRIDGE: up" || echo "bridge $LAB_BRIDGE: absent"
  for name in "$LAB_BIRD_NS" "$LAB_FRR_NS"; do
    lab_ns_exists "$name" && echo "namespace $name: present" || echo "namespace $name: absent"
  done
  for file in bird/bird.pid frr/zebra.pid frr/bgpd.pid; do
    local pid
    pid=$(lab_pid_of "$LAB_DIR/$file")
    if lab_pid_alive "$pid"; then echo "$file: running ($pid)"; else echo "$file: stopped"; fi
  done
  if [[ -S $LAB_DIR/bird/bird.ctl ]]; then lab_birdc show protocols dvr; fi
  if [[ -S $LAB_DIR/frr/vty/bgpd.vty ]]; then lab_vtysh "show bgp summary"; fi
  return 0
}

lab_main() {
  case ${1:-} in
    up) lab_up ;;
    down) lab_down ;;
    status) lab_status ;;
    birdc) shift; lab_birdc "$@" ;;
    vtysh) shift; lab_vtysh "$@" ;;
    bird-routes) shift; lab_bird_routes "$@" ;;
    frr-routes) shift; lab_frr_routes "$@" ;;
    frr-count) shift; lab_frr_count "$@" ;;
    *)
      echo "usage: $0 up|down|status|birdc ARGS|vtysh CMD|bird-routes TABLE [count]|frr-routes FAMILY|frr-count FAMILY" >&2
      return 2
      ;;
  esac
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  lab_main "$@"
fi
