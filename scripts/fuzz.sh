#!/usr/bin/env bash
# Runs the libFuzzer targets of the "fuzz" preset (build them first with
# `cmake --preset fuzz && cmake --build --preset fuzz -j2`).
#
#   scripts/fuzz.sh                  a short fixed number of runs per target (CI smoke)
#   scripts/fuzz.sh --minutes N      N minutes per target, one after the other
#   scripts/fuzz.sh --runs N         N runs per target
#   scripts/fuzz.sh ... TARGET...    only the named targets
#
# Seeds come from tests/fuzz/corpus/<target> (never written to). Long runs
# keep what they find in $BUILD_DIR/work/<target> and build on it next time;
# short runs start from the seeds alone and keep nothing. Crashes go to
# $BUILD_DIR/artifacts/<target>/.
# Exit status: 0 when every target ran clean, 1 on a finding, 77 when the
# fuzz build does not exist.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build/fuzz}"
runs=2000
seconds=""
targets=()

while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) seconds=$(( $2 * 60 )); shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

if [ ${#targets[@]} -eq 0 ]; then
  for d in "$root"/tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

for t in "${targets[@]}"; do
  if [ ! -x "$build/tests/fuzz/$t" ]; then
    echo "fuzz: $build/tests/fuzz/$t not built; skipping (build with the fuzz preset)" >&2
    exit 77
  fi
done

status=0
for t in "${targets[@]}"; do
  if [ -n "$seconds" ]; then
    work="$build/work/$t"
  else
    work="$(mktemp -d)"
  fi
  artifacts="$build/artifacts/$t/"
  mkdir -p "$work" "$artifacts"
  limit=(-runs="$runs")
  [ -n "$seconds" ] && limit=(-max_total_time="$seconds")
  log="$build/logs/$t${seconds:+-long}.log"
  mkdir -p "$(dirname "$log")"
  echo "fuzz: $t ${limit[*]}"
  if ! "$build/tests/fuzz/$t" "${limit[@]}" -max_len=4200 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts" \
      "$work" "$root/tests/fuzz/corpus/$t" >"$log" 2>&1; then
    [ -z "$seconds" ] && rm -rf "$work"
    echo "fuzz: $t FOUND A FAULT; see $log and $artifacts" >&2
    tail -40 "$log" >&2
    status=1
    continue
  fi
  [ -z "$seconds" ] && rm -rf "$work"
  # One line of figures per target: executions, rate, corpus size.
  runs_done=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  secs=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  echo "fuzz: $t ok: ${runs_done:-?} executions, ${secs:-?} exec/s, $cov"
done
exit $status
