#!/usr/bin/env bash
# Runs the local page's browser tests with node's test runner. Installs the locked test
# dependencies first when they are missing; without the npm registry that step fails,
# and so does the test, saying why.
set -euo pipefail
cd "$(dirname "$0")"

fail() {
  echo "webui tests: $*" >&2
  exit 1
}

command -v node >/dev/null || fail "node is not installed (apt-get install -y --no-install-recommends nodejs npm)"
chromium=${ZANO_CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || fail "no Chromium at $chromium (apt-get install -y --no-install-recommends chromium)"

if [ ! -f node_modules/playwright-core/package.json ]; then
  log=$(mktemp)
  if ! npm ci --no-audit --no-fund >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    rm -f "$log"
    fail "'npm ci' failed in $PWD: the npm registry is needed once to install playwright-core (offline?)"
  fi
  rm -f "$log"
fi

exec node --test --test-concurrency="${ZANO_WEBUI_JOBS:-3}" "$@"
