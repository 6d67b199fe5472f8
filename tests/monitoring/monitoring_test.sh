#!/usr/bin/env bash
# The Prometheus alerting rules and the Grafana dashboard of docs/monitoring:
# - promtool checks the rules and runs their unit tests (alerts_test.yml);
# - every dashboard query is valid PromQL (promtool checks it as a recording
#   rule, with Grafana's variables filled in);
# - rules and dashboard name only the metrics the daemon registers.
set -euo pipefail
: "${SOURCE_DIR:?}"
log() { echo "[monitoring_test] $*" >&2; }
fail() {
  log "FAIL: $*"
  exit 1
}
command -v promtool >/dev/null || fail "promtool not installed (scripts/install-deps installs prometheus)"
mon=$SOURCE_DIR/docs/monitoring
work=$(mktemp -d /tmp/dvr-monitoring.XXXXXX)
trap 'rm -rf "$work"' EXIT

promtool check rules "$mon/alerts.yml" >&2 || fail "promtool check rules"
(cd "$SOURCE_DIR/tests/monitoring" && promtool test rules alerts_test.yml) >&2 || fail "promtool test rules"

python3 - "$mon/grafana-dashboard.json" "$mon/alerts.yml" "$SOURCE_DIR/src/metrics/metrics.cpp" \
  "$work/dashboard_rules.yml" <<'PY' || fail "dashboard"
import json, re, sys
dash_path, alerts_path, metrics_src, out = sys.argv[1:]
registered = set(re.findall(r'"(quellroute_\w+)"', open(metrics_src).read()))
assert len(registered) == 3, registered
dash = json.load(open(dash_path))
exprs = [t["expr"] for p in dash["panels"] for t in p.get("targets", [])]
exprs.append(dash["templating"]["list"][1]["definition"].replace("label_values(", "group by (instance) (").replace(", instance)", ")"))
assert len(exprs) >= 5, exprs
used = set()
with open(out, "w") as f:
    f.write("groups:\n  - name: dashboard\n    rules:\n")
    for i, e in enumerate(exprs):
        used |= set(re.findall(r"quellroute_\w+", e))
        e = e.replace("$__rate_interval", "1m").replace("$__range", "6h").replace("$instance", ".*")
        assert "$" not in e, e
        f.write(f"      - record: dashboard:query{i}\n        expr: {json.dumps(e)}\n")
used_alerts = set(re.findall(r"quellroute_\w+", open(alerts_path).read()))
for name in used | used_alerts:
    assert name in registered, f"{name} is not a metric of the daemon"
assert used == registered, f"the dashboard shows {sorted(used)}, not all of {sorted(registered)}"
PY
promtool check rules "$work/dashboard_rules.yml" >&2 || fail "a dashboard query is not valid PromQL"
log PASS
