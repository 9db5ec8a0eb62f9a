#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]
# Runs a cross-compiled Windows program under Wine with a prefix of its own (inside the build
# tree), so that tests never touch ~/.wine. ctest uses this as the cross-compiling emulator.
#
# Windows programs here get a headless desktop of their own (Xvfb for the tray and menus,
# PulseAudio with a null sink for sound), never the caller's display: it is started once per
# ctest run (or, outside ctest, per calling process), in PREFIX.session-PID, and ends with it.
# MALVEK_WINE_SESSION=0 runs without it.
set -euo pipefail
export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
shift
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$(dirname "$WINEPREFIX")"

# The ctest that runs us, also through the cmake script of test discovery; else our caller.
session_owner() {
  local pid=$PPID comm
  while [ "$pid" -gt 1 ]; do
    comm=$(cat "/proc/$pid/comm" 2>/dev/null) || break
    if [ "$comm" = ctest ]; then echo "$pid"; return; fi
    pid=$(awk '{print $4}' "/proc/$pid/stat" 2>/dev/null) || break
  done
  echo "$PPID"
}

session_running() {
  [ -f "$1/pids/xvfb.pid" ] && kill -0 "$(cat "$1/pids/xvfb.pid")" 2>/dev/null \
    && [ -f "$1/pids/pulseaudio.pid" ] && kill -0 "$(cat "$1/pids/pulseaudio.pid")" 2>/dev/null
}

if [ "${MALVEK_WINE_SESSION:-1}" != 0 ] && command -v Xvfb >/dev/null; then
  # One session per owner, in a folder of its own, so that a run starting just as the previous
  # one's session winds down never shares it.
  owner=$(session_owner)
  session="$WINEPREFIX.session-$owner"
  exec 8>"$WINEPREFIX.session.lock"
  flock 8
  if ! session_running "$session"; then
    for old in "$WINEPREFIX".session-*; do
      [ -d "$old" ] && [ "$old" != "$session" ] || continue
      kill -0 "${old##*.session-}" 2>/dev/null || session_running "$old" || rm -rf "$old"
    done
    "$here/headless-session.sh" stop "$session" >/dev/null 2>&1 || true
    # A wineserver still up from an earlier run keeps its desktop on that run's display.
    WINEPREFIX="$WINEPREFIX" "$(command -v wineserver || echo /usr/lib/wine/wineserver64)" -k >/dev/null 2>&1 || true
    MALVEK_SESSION_OWNER_PID=$owner "$here/headless-session.sh" start "$session" >/dev/null 8>&-
  fi
  flock -u 8
  exec 8>&-
  DISPLAY=$(sed -n 's/^DISPLAY=//p' "$session/session.env")
  PULSE_SERVER=$(sed -n 's/^PULSE_SERVER=//p' "$session/session.env")
  export DISPLAY PULSE_SERVER
  # PulseAudio's client keeps its files under HOME: the session's, not the caller's.
  export HOME="$session/home"
  unset WAYLAND_DISPLAY
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Concurrent first runs would race to create the prefix.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  [ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1 || true
  flock -u 9
fi
# With a display, a crashing program would wait on a crash dialog until the test times out.
if [ ! -f "$WINEPREFIX/.no-crash-dialog" ]; then
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.no-crash-dialog" ]; then
    "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 \
      && touch "$WINEPREFIX/.no-crash-dialog"
  fi
  flock -u 9
  exec 9>&-
fi
# Wine's own long-lived processes (services, the desktop) inherit the standard streams of the
# program that happened to start them, and ctest waits for its pipes to close: the program's
# output goes through files, copied out once it has ended.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
"$wine" "$@" >"$out" 2>"$err" </dev/null || status=$?
cat "$out"
cat "$err" >&2
exit $status
