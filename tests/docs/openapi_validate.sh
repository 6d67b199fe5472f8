#!/usr/bin/env bash
# docs/openapi.yaml against the OpenAPI 3.0 JSON schema, with the validator
# from npm (@seriousme/openapi-schema-validator), installed on first use into
# the build directory. The daemon's answers are checked against the same
# document by tests/daemon/openapi_test.cpp.
set -euo pipefail
: "${SOURCE_DIR:?}" "${BUILD_DIR:?}"
log() { echo "[openapi_validate] $*" >&2; }
command -v npm >/dev/null || { log "FAIL: npm not installed (scripts/install-deps installs it)"; exit 1; }
validator=@seriousme/openapi-schema-validator@2.11.0
prefix=$BUILD_DIR/npm-tools
bin=$prefix/node_modules/.bin/validate-api
if [[ ! -x $bin ]]; then
  log "installing $validator into $prefix"
  npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error "$validator" >&2
fi
out=$("$bin" "$SOURCE_DIR/docs/openapi.yaml" 2>&1) || {
  echo "$out" >&2
  log "FAIL: docs/openapi.yaml is not a valid OpenAPI document"
  exit 1
}
echo "$out" >&2
grep -q '"valid": true' <<<"$out" || { log "FAIL: no verdict in the validator's answer"; exit 1; }
log PASS
