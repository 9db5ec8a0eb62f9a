#!/usr/bin/env bash
# Idle cost of the shell beside a bare GTK + WebKitGTK window on the same page.
#
#   bench/idle_cpu.sh BUILD_DIR [SECONDS]     # default 600 s of measurement after 60 s of warm-up
#
# Runs the built shell (with its bundled demo server, polled every 20 s) in one headless session
# and the bare window (bench_idle_cpu_bare_window, with the shell's acceleration policy unless
# BARE_POLICY=default|never says otherwise) on the same page of a server of its own in another, both at
# the same time, and reports the CPU time (user + system, from /proc) spent during the
# measurement by the shell's own process, by its webview processes, by the bare window's own
# process and by its webview processes, and the shell's extra cost per hour.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-600}
warmup=${WARMUP:-60}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work="$build/bench-idle-cpu"
rm -rf "$work"; mkdir -p "$work"
# CPU time in nanoseconds (the scheduler's own count, not the 4 ms ticks of /proc/PID/stat, which
# sample small consumers too coarsely to compare them).
ticks=1000000000

cleanup() {
  [ -n "${shell_pid:-}" ] && kill "$shell_pid" 2>/dev/null || true
  [ -n "${bare_pid:-}" ] && kill "$bare_pid" 2>/dev/null || true
  [ -n "${bare_server_pid:-}" ] && { pkill -TERM -P "$bare_server_pid" 2>/dev/null; kill "$bare_server_pid" 2>/dev/null; } || true
  sleep 2
  "$source_dir/scripts/headless-session.sh" stop "$work/shell-session" >/dev/null 2>&1 || true
  "$source_dir/scripts/headless-session.sh" stop "$work/bare-session" >/dev/null 2>&1 || true
}
trap cleanup EXIT

# CPU time of one process: the sum over its threads (long-lived at idle, so none is missed).
cpu_of() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{sum += $1} END {printf "%d\n", sum}'; }
# The webview's processes below a pid (the engine's helper processes by their names).
webview_pids() {
  local pid
  for pid in $(pgrep -P "$1"); do
    case "$(cat /proc/$pid/comm 2>/dev/null)" in WebKit*) echo "$pid"; webview_pids "$pid" ;; esac
  done
}
sum_cpu() { local total=0 p; for p in "$@"; do total=$((total + $(cpu_of "$p"))); done; echo $total; }

"$source_dir/scripts/headless-session.sh" start "$work/shell-session"
( set -a; . "$work/shell-session/session.env"; set +a
  exec "$build/bin/malvek" >"$work/shell.log" 2>&1 ) &
shell_pid=$!

port_file="$work/shell-session/home/.local/share/dev.malvek.desktop/server.port"
for _ in $(seq 1 300); do [ -s "$port_file" ] && break; sleep 0.1; done
port=$(tr -dc 0-9 <"$port_file")
[ -n "$port" ] || { echo "the shell's server reported no port" >&2; exit 1; }

# The bare window gets a server of its own, started as the shell starts it: on the shell's, its
# page's requests would be logged through the shell's output forwarders and counted as the shell's.
"$source_dir/scripts/headless-session.sh" start "$work/bare-session"
mkdir -p "$work/bare-data"
( cd "$build/bin/app" && MALVEK_DATA_DIR="$work/bare-data" \
  exec php/php artisan app:serve-local-api --port-file "$work/bare-data/server.port" >"$work/bare-server.log" 2>&1 ) &
bare_server_pid=$!
for _ in $(seq 1 300); do
  bare_port=$(tr -dc 0-9 2>/dev/null <"$work/bare-data/server.port" || true)
  [ -n "$bare_port" ] && (exec 3<>"/dev/tcp/127.0.0.1/$bare_port") 2>/dev/null && break
  sleep 0.1
done
( set -a; . "$work/bare-session/session.env"; set +a
  exec "$build/bench/bench_idle_cpu_bare_window" "http://127.0.0.1:$bare_port/" "${BARE_POLICY:-shell}" >"$work/bare.log" 2>&1 ) &
bare_pid=$!

sleep "$warmup"
shell_views=$(webview_pids "$shell_pid" | tr '\n' ' ')
bare_views=$(webview_pids "$bare_pid" | tr '\n' ' ')
s0=$(cpu_of "$shell_pid"); sv0=$(sum_cpu $shell_views)
b0=$(cpu_of "$bare_pid"); bv0=$(sum_cpu $bare_views)
sleep "$seconds"
s1=$(cpu_of "$shell_pid"); sv1=$(sum_cpu $shell_views)
b1=$(cpu_of "$bare_pid"); bv1=$(sum_cpu $bare_views)
polls=$(grep -c 'GET /api/tray-status' "$work/shell.log" || true)

awk -v t="$ticks" -v secs="$seconds" -v s="$((s1 - s0))" -v sv="$((sv1 - sv0))" \
    -v b="$((b1 - b0))" -v bv="$((bv1 - bv0))" -v polls="$polls" \
    -v sn="$(echo $shell_views | wc -w)" -v bn="$(echo $bare_views | wc -w)" 'BEGIN {
  printf "measured %d s after warm-up; %d tray-status requests in the shell log in all\n", secs, polls
  printf "shell process          %7.2f s CPU  (%6.2f s/h)\n", s / t, s / t * 3600 / secs
  printf "shell webview (%d proc) %7.2f s CPU  (%6.2f s/h)\n", sn, sv / t, sv / t * 3600 / secs
  printf "bare window process    %7.2f s CPU  (%6.2f s/h)\n", b / t, b / t * 3600 / secs
  printf "bare webview (%d proc)  %7.2f s CPU  (%6.2f s/h)\n", bn, bv / t, bv / t * 3600 / secs
  printf "shell own cost beyond the bare window: %.2f s CPU per hour\n", (s - b) / t * 3600 / secs
}'
