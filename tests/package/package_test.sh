#!/usr/bin/env bash
# The Debian package from outside: built by scripts/build-deb (incremental when
# `make test` built it a moment before), lintian-clean, then installed into a
# scratch root with dpkg, run from there, removed and purged.
#
# Maintainer scripts run without chroot (the scratch root has no shell);
# they see DPKG_ROOT set and leave the host's systemd alone, as they must.
set -euo pipefail
: "${SOURCE_DIR:?}"
log() { echo "[package_test] $*" >&2; }
fail() {
  log "FAIL: $*"
  exit 1
}
[[ $(id -u) == 0 ]] || { log "SKIP: needs root (dpkg into a scratch root)"; exit 77; }
for tool in dpkg-deb lintian systemd-analyze file; do
  command -v "$tool" >/dev/null || fail "$tool not installed (scripts/install-deps installs it)"
done

work=$(mktemp -d /tmp/dvr-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$SOURCE_DIR/scripts/build-deb" >"$work/build.log" 2>&1 || {
  tail -n 30 "$work/build.log" >&2
  fail "scripts/build-deb failed"
}
deb=$(tail -n 1 "$work/build.log")
[[ -f $deb ]] || fail "no package: $deb"
log "built $(basename "$deb")"

# What the package holds.
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$work/contents"
want=(
  "-rwxr-xr-x root/root ./usr/sbin/divorarored"
  "-rwxr-xr-x root/root ./usr/bin/divorarored-ctl"
  "-rw-r--r-- root/root ./lib/systemd/system/divorarored.service"
  "-rw------- root/root ./etc/quellroute/divorarored.yaml"
  "-rw-r--r-- root/root ./usr/share/man/man8/divorarored.8.gz"
  "-rw-r--r-- root/root ./usr/share/man/man1/divorarored-ctl.1.gz"
  "-rw-r--r-- root/root ./usr/share/doc/divorarored/README.md"
  "-rw-r--r-- root/root ./usr/share/doc/divorarored/copyright"
  "-rw-r--r-- root/root ./usr/share/doc/divorarored/changelog.Debian.gz"
  "-rw-r--r-- root/root ./usr/share/doc/divorarored/docs/bad-input.md"
)
for w in "${want[@]}"; do
  grep -qxF -- "$w" "$work/contents" || fail "package lacks: $w"
done
[[ $(dpkg-deb -f "$deb" Package Version Section | tr '\n' ' ') == "Package: divorarored Version: 0.1.0-1 Section: net " ]] ||
  fail "control fields: $(dpkg-deb -f "$deb" Package Version Section)"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$work/conffiles"
[[ $(cat "$work/conffiles") == /etc/quellroute/divorarored.yaml ]] || fail "conffiles: $(cat "$work/conffiles")"
dpkg-deb -x "$deb" "$work/x"
[[ $(file -b "$work/x/usr/sbin/divorarored") == *", stripped"* ]] || fail "the binary is not stripped"

# lintian: no error or warning beyond what lintian-overrides explains.
status=0
lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>&1 || status=$?
grep -v "running with root privileges" "$work/lintian.out" >"$work/lintian" || true
if ((status != 0)); then
  cat "$work/lintian" >&2
  fail "lintian"
fi
[[ ! -s $work/lintian ]] && log "lintian: clean" || log "lintian (info only): $(tr '\n' ';' <"$work/lintian")"

# Every dependency is satisfied on this machine (dpkg only simulates here).
dpkg --dry-run --install "$deb" >"$work/dry" 2>&1 || {
  cat "$work/dry" >&2
  fail "dependencies not satisfied on this machine"
}

# Install into a scratch root.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --force-script-chrootless --force-depends "$@"; }
dpkg_root --install "$deb" >"$work/install" 2>&1 || {
  cat "$work/install" >&2
  fail "dpkg --install into the scratch root"
}
[[ $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Status}' divorarored) == "install ok installed" ]] ||
  fail "not installed"

bin=$root/usr/sbin/divorarored
conf=$root/etc/quellroute/divorarored.yaml
"$bin" -version >"$work/version" 2>"$work/err" || fail "-version failed"
grep -Eq '^divorarored 0\.1\.0 \([0-9a-f]{7}|unknown, ' "$work/version" || fail "version line: $(cat "$work/version")"
[[ ! -s $work/err ]] || fail "-version wrote to standard error"
[[ $(stat -c '%a %U' "$conf") == "600 root" ]] || fail "conffile mode: $(stat -c '%a %U' "$conf")"
"$bin" -check -config "$conf" 2>"$work/err" || fail "-check of the installed configuration: $(cat "$work/err")"
grep -q "level=INFO msg=\"config ok\" path=$conf" "$work/err" || fail "no config ok line: $(cat "$work/err")"
[[ $("$bin" -check -config "$root/etc/missing.yaml" 2>&1) == *"level=ERROR msg=config err="* ]] ||
  fail "-check of a missing file"
zcat "$root/usr/share/man/man8/divorarored.8.gz" | grep -q -- '-check' || fail "the man page does not describe -check"
ctl=$root/usr/bin/divorarored-ctl
grep -Eq '^divorarored-ctl 0\.1\.0 ' <("$ctl" --version) || fail "divorarored-ctl --version: $("$ctl" --version 2>&1)"
zcat "$root/usr/share/man/man1/divorarored-ctl.1.gz" | grep -q 'DIVORARORED_TOKEN' || fail "the client's man page"

# The installed unit, in the installed tree (with the host's targets beside it).
units=$root/lib/systemd/system
cp /lib/systemd/system/*.target /lib/systemd/system/*.slice "$units/"
out=$(systemd-analyze verify --root="$root" --man=no divorarored.service 2>&1) || fail "verify: $out"
[[ -z $out ]] || fail "verify: $out"
find "$units" -type f ! -name divorarored.service -delete

# A changed conffile survives a removal and goes with the purge; the purge
# leaves nothing behind.
echo "# changed by the operator" >>"$conf"
dpkg_root --remove divorarored >"$work/remove" 2>&1 || fail "dpkg --remove: $(cat "$work/remove")"
[[ ! -e $bin && ! -e $ctl ]] || fail "a binary survived the removal"
grep -q "changed by the operator" "$conf" || fail "the changed conffile did not survive the removal"
dpkg_root --purge divorarored >"$work/purge" 2>&1 || fail "dpkg --purge: $(cat "$work/purge")"
left=$(cd "$root" && find . -mindepth 1 ! -path './var*' | sort)
[[ -z $left ]] || fail "left behind after purge: $left"
[[ -z $(ls "$root/var/lib/dpkg/info" | grep '^divorarored\.' || true) ]] || fail "dpkg info files left"
log PASS
