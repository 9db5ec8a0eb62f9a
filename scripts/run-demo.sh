#!/usr/bin/env bash
# Builds the shell alone (release, in build/demo: no tests, no benchmarks) and runs it on the
# bundled demo server. On a desktop it opens the window and runs until the window is closed.
# Without a display it runs in a headless desktop session of its own, waits until the server's
# page is on screen, saves a screenshot to build/demo-screenshot.png and ends the shell cleanly;
# MALVEK_KEEP_RUNNING=1 leaves the shell and its session running instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh demo
cmake --preset linux-release -B build/demo -DMALVEK_BUILD_TESTS=OFF -DMALVEK_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo --target malvek -j "$(nproc)"
shell="$root/build/demo/bin/malvek"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$shell" "$@"
fi

session="$root/build/demo-session"
screenshot="$root/build/demo-screenshot.png"
scripts/headless-session.sh stop "$session" 2>/dev/null || true
rm -rf "$session"
scripts/headless-session.sh start "$session"
set -a; . "$session/session.env"; set +a

log="$session/shell.log"
"$shell" "$@" >"$log" 2>&1 &
shell_pid=$!
finish() {
  if [ "${MALVEK_KEEP_RUNNING:-0}" = 1 ]; then return; fi
  if kill -0 "$shell_pid" 2>/dev/null; then
    kill -TERM "$shell_pid"  # an exit request: the shell stops its server and ends with 0
    wait "$shell_pid" || echo "the shell ended with status $?" >&2
  fi
  scripts/headless-session.sh stop "$session"
}
trap finish EXIT

# Polls "$@" for up to $1 seconds.
wait_for() {
  local limit=$1; shift
  local deadline=$(( $(date +%s) + limit ))
  until "$@" >/dev/null 2>&1; do
    kill -0 "$shell_pid" 2>/dev/null || { echo "the shell ended early:" >&2; cat "$log" >&2; exit 1; }
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
window_visible() { xdotool search --onlyvisible --maxdepth 1 --name '^МАЛВЕК$'; }
page_served() { grep -q '\[malvek-server\] GET / ' "$log"; }
# The page is on screen once the window's area is no longer one flat colour.
page_painted() {
  import -window root "$screenshot" &&
    [ "$(convert "$screenshot" -crop 1340x900+0+0 +repage -colorspace Gray -format '%[fx:standard_deviation>0.02]' info:)" = 1 ]
}

wait_for 60 window_visible || { echo "no window appeared" >&2; cat "$log" >&2; exit 1; }
wait_for 60 page_served || { echo "the server never served the page" >&2; cat "$log" >&2; exit 1; }
wait_for 60 page_painted || { echo "the page was never painted" >&2; exit 1; }
echo "screenshot of the running shell: $screenshot"

if [ "${MALVEK_KEEP_RUNNING:-0}" = 1 ]; then
  echo "the shell (pid $shell_pid) keeps running on DISPLAY=$DISPLAY; its output: $log"
  echo "a new screenshot: (set -a; . $session/session.env; import -window root $screenshot)"
  echo "stop it with: kill $shell_pid; scripts/headless-session.sh stop $session"
else
  echo "no display here, so the shell has ended; to keep a live session to look at:"
  echo "  MALVEK_KEEP_RUNNING=1 scripts/run-demo.sh"
  echo "then take a new screenshot with the command it prints"
fi
