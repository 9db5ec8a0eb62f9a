#!/usr/bin/env bash
# A headless desktop session for the end-to-end tests:
#
#   scripts/headless-session.sh start DIR   # Xvfb, session bus, dunst, trayer, PulseAudio; writes DIR/session.env
#   scripts/headless-session.sh stop DIR    # ends every process that `start DIR` started
#
# HOME and the XDG folders all live inside DIR, so nothing touches the real user's files.
# DIR/session.env holds KEY=value lines (no quoting needed: DIR must not contain spaces):
#   set -a; . DIR/session.env; set +a
# Logs of each daemon are in DIR/logs. If MALVEK_SESSION_OWNER_PID is set when starting, the
# session stops by itself once that process has gone (so a killed test leaves nothing behind).
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
command=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
case "$dir" in *[[:space:]]*) echo "session directory must not contain spaces: $dir" >&2; exit 2 ;; esac
pids="$dir/pids"
logs="$dir/logs"

# Polls `$@` until it succeeds, for up to $1 seconds.
wait_for() {
  local limit=$1; shift
  local deadline=$(( $(date +%s%N) / 1000000 + limit * 1000 ))
  until "$@" >/dev/null 2>&1; do
    if [ $(( $(date +%s%N) / 1000000 )) -ge "$deadline" ]; then return 1; fi
    sleep 0.05
  done
}

# True while `$1` runs (a zombie left for a parent that does not reap it counts as gone).
alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

stop_session() {
  [ -d "$pids" ] || return 0
  # Reverse start order: clients of the display and the bus before the display and the bus.
  for name in watchdog pulseaudio trayer dunst dbus xvfb; do
    local file="$pids/$name.pid"
    [ -f "$file" ] || continue
    local pid; pid=$(cat "$file")
    if [ -n "$pid" ] && alive "$pid"; then
      kill "$pid" 2>/dev/null || true
      local i
      for i in $(seq 1 100); do alive "$pid" || break; sleep 0.05; done
      if alive "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
    fi
    rm -f "$file"
  done
  if [ -L "$dir/runtime" ]; then
    local target; target=$(readlink "$dir/runtime")
    case "$target" in /tmp/malvek-session.*) rm -rf "$target" ;; esac
    rm -f "$dir/runtime"
  fi
}

start_session() {
  if [ -f "$pids/xvfb.pid" ] && kill -0 "$(cat "$pids/xvfb.pid")" 2>/dev/null; then
    echo "a session is already running in $dir" >&2; exit 1
  fi
  mkdir -p "$pids" "$logs" "$dir/home"
  # Sockets live in the runtime folder, and a socket path has room for about 100 bytes: a deep
  # DIR gets a short folder under /tmp instead, linked from DIR/runtime and removed by `stop`.
  rm -rf "$dir/runtime"
  if [ ${#dir} -le 60 ]; then
    mkdir -p "$dir/runtime"
  else
    ln -s "$(mktemp -d /tmp/malvek-session.XXXXXX)" "$dir/runtime"
  fi
  chmod 700 "$(readlink -f "$dir/runtime")"

  export HOME="$dir/home"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CACHE_HOME="$HOME/.cache"
  export XDG_STATE_HOME="$HOME/.local/state"
  export XDG_RUNTIME_DIR=$(readlink -f "$dir/runtime")
  export XDG_DATA_DIRS="${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
  export XDG_CONFIG_DIRS="${XDG_CONFIG_DIRS:-/etc/xdg}"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
  trap 'stop_session' ERR

  # X server on a free display that it picks itself and reports through a pipe.
  local fifo="$dir/runtime/displayfd"
  rm -f "$fifo"; mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >"$logs/xvfb.log" 2>&1 &
  echo $! >"$pids/xvfb.pid"
  local display_number
  if ! read -r -t 20 display_number <"$fifo"; then
    echo "Xvfb did not report a display" >&2; rm -f "$fifo"; stop_session; exit 1
  fi
  rm -f "$fifo"
  export DISPLAY=":$display_number"
  wait_for 20 xdpyinfo || { echo "display $DISPLAY did not come up" >&2; stop_session; exit 1; }

  # Private session bus; activated services inherit this environment (DISPLAY, HOME, XDG_*).
  local bus_output
  bus_output=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>"$logs/dbus.log")
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_output")
  sed -n 2p <<<"$bus_output" >"$pids/dbus.pid"
  [ -n "$DBUS_SESSION_BUS_ADDRESS" ] || { echo "dbus-daemon gave no address" >&2; stop_session; exit 1; }

  # Notification daemon that keeps every notification on screen and in its history.
  mkdir -p "$XDG_CONFIG_HOME/dunst"
  cat >"$XDG_CONFIG_HOME/dunst/dunstrc" <<'EOF'
[global]
    monitor = 0
    follow = none
    width = 400
    origin = top-right
    offset = 10x40
    notification_limit = 0
    idle_threshold = 0
    sticky_history = yes
    history_length = 100
    show_indicators = no
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
EOF
  dunst -config "$XDG_CONFIG_HOME/dunst/dunstrc" >"$logs/dunst.log" 2>&1 &
  echo $! >"$pids/dunst.pid"
  wait_for 20 bus_has_name org.freedesktop.Notifications \
    || { echo "dunst did not take the notification service" >&2; stop_session; exit 1; }

  # Tray host (XEmbed system tray).
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0x333333 >"$logs/trayer.log" 2>&1 &
  echo $! >"$pids/trayer.pid"
  wait_for 20 tray_selection_owned || { echo "trayer did not take the system tray" >&2; stop_session; exit 1; }

  # Sound server with a null sink as the default; its monitor source records what was played.
  mkdir -p "$XDG_RUNTIME_DIR/pulse"
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L "module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse/native auth-anonymous=1" \
    -L "module-null-sink sink_name=malvek_null" -L module-always-sink \
    >"$logs/pulseaudio.log" 2>&1 &
  echo $! >"$pids/pulseaudio.pid"
  wait_for 20 pactl info || { echo "PulseAudio did not come up" >&2; stop_session; exit 1; }
  pactl set-default-sink malvek_null

  cat >"$dir/session.env" <<EOF
DISPLAY=$DISPLAY
DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS
PULSE_SERVER=$PULSE_SERVER
HOME=$HOME
XDG_CONFIG_HOME=$XDG_CONFIG_HOME
XDG_DATA_HOME=$XDG_DATA_HOME
XDG_CACHE_HOME=$XDG_CACHE_HOME
XDG_STATE_HOME=$XDG_STATE_HOME
XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR
XDG_DATA_DIRS=$XDG_DATA_DIRS
XDG_CONFIG_DIRS=$XDG_CONFIG_DIRS
NO_AT_BRIDGE=1
GDK_BACKEND=x11
EOF

  if [ -n "${MALVEK_SESSION_OWNER_PID:-}" ]; then
    local owner=$MALVEK_SESSION_OWNER_PID self=$0
    ( trap '' HUP
      while kill -0 "$owner" 2>/dev/null; do sleep 1; done
      rm -f "$pids/watchdog.pid"
      "$self" stop "$dir" ) </dev/null >"$logs/watchdog.log" 2>&1 &
    echo $! >"$pids/watchdog.pid"
  fi
  trap - ERR
}

bus_has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

tray_selection_owned() {
  # trayer's own window appears once it has taken the _NET_SYSTEM_TRAY selection.
  xwininfo -root -tree | grep -qi '"panel"'
}

case "$command" in
  start) start_session ;;
  stop) stop_session ;;
  *) usage ;;
esac
