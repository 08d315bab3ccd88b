#!/usr/bin/env bash
# Installs what the tests need, builds ZANO Desktop with its tests, and runs every test:
# unit tests, the local page in headless Chromium, and the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${ZANO_TEST_BUILD_DIR:-$root/build-test}

scripts/install-deps.sh --tests

if [ -f tests/webui/package-lock.json ] && [ ! -d tests/webui/node_modules ]; then
  (cd tests/webui && npm ci --no-audit --no-fund)
fi

cmake -S . -B "$build" -G Ninja -DZANO_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZANO_CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"

# The GUI tests need a display and a session bus; start our own when there is none.
cleanup=()
trap 'for pid in "${cleanup[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=":$n"; break; }
  done
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  cleanup+=($!)
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(dbus-launch --sh-syntax)"
  cleanup+=("$DBUS_SESSION_BUS_PID")
fi

cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
