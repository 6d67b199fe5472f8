#!/usr/bin/env bash
# The systemd unit as shipped (packaging/divorarored.service):
# - `systemd-analyze verify` accepts it without a word, in a scratch root that
#   holds the daemon binary where the unit expects it and the host's targets;
# - `systemd-analyze security --offline` rates its exposure 2.0 or lower, "OK";
# - its start check and its start command, with the credential directory (%d)
#   filled in, accept the example configuration and name the same file.
set -euo pipefail
: "${SOURCE_DIR:?}" "${DIVORARORED_BIN:?}"
log() { echo "[unit_test] $*" >&2; }
fail() {
  log "FAIL: $*"
  exit 1
}
command -v systemd-analyze >/dev/null || { log "SKIP: systemd-analyze not installed"; exit 77; }

unit=$SOURCE_DIR/packaging/divorarored.service
work=$(mktemp -d /tmp/dvr-unit.XXXXXX)
trap 'rm -rf "$work"' EXIT

root=$work/root
mkdir -p "$root/usr/sbin" "$root/lib/systemd/system"
cp "$DIVORARORED_BIN" "$root/usr/sbin/divorarored"
cp /lib/systemd/system/*.target /lib/systemd/system/*.slice "$root/lib/systemd/system/"
cp "$unit" "$root/lib/systemd/system/"
out=$(systemd-analyze verify --root="$root" --man=no divorarored.service 2>&1) ||
  fail "systemd-analyze verify: $out"
[[ -z $out ]] || fail "systemd-analyze verify complained: $out"

out=$(systemd-analyze security --offline=true --root="$root" divorarored.service 2>&1) ||
  fail "systemd-analyze security: $out"
summary=$(grep -o 'Overall exposure level for divorarored.service: [0-9.]* [A-Z]*' <<<"$out") ||
  fail "no overall exposure level in: $out"
read -r level verdict <<<"${summary##*: }"
log "exposure $level $verdict"
awk -v l="$level" 'BEGIN { exit !(l <= 2.0) }' || fail "exposure $level is above 2.0"
[[ $verdict == OK ]] || fail "verdict $verdict, want OK"

# The start check, the start and the reload, as systemd would run them.
value() { sed -n "s/^$1=//p" "$unit"; }
pre=$(value ExecStartPre)
start=$(value ExecStart)
reload=$(value ExecReload)
[[ $pre == "/usr/sbin/divorarored -check -config %d/divorarored.yaml" ]] || fail "ExecStartPre: $pre"
[[ $start == "/usr/sbin/divorarored -config %d/divorarored.yaml" ]] || fail "ExecStart: $start"
[[ $reload == "+/usr/sbin/divorarored -check -config /etc/quellroute/divorarored.yaml" ]] ||
  fail "ExecReload: $reload"
[[ $(value LoadCredential) == divorarored.yaml:/etc/quellroute/divorarored.yaml ]] ||
  fail "the credential is not the configuration in /etc"
creds=$work/creds
mkdir "$creds"
cp "$SOURCE_DIR/examples/divorarored.yaml" "$creds/divorarored.yaml"
read -ra argv <<<"${pre//%d/$creds}"
argv[0]=$DIVORARORED_BIN
"${argv[@]}" 2>"$work/check.err" || fail "ExecStartPre refused the example: $(cat "$work/check.err")"
grep -q 'level=INFO msg="config ok"' "$work/check.err" || fail "no config ok line"
echo "bgp: [" >"$creds/divorarored.yaml"
if "${argv[@]}" 2>"$work/check.err"; then fail "ExecStartPre accepted a broken file"; fi
grep -q 'level=ERROR msg=config err="parse ' "$work/check.err" || fail "no config error line"
log PASS
