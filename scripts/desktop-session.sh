#!/usr/bin/env bash
# Runs a command inside a throwaway headless desktop: Xvfb, a D-Bus session bus, openbox, an unlocked
# Secret Service (gnome-keyring), the accessibility bus and a sound server (PulseAudio). Stops everything it
# started when the command ends, fails or the script is signalled; the exit status is the command's.
# Usage: scripts/desktop-session.sh COMMAND [ARGS...]
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

# The session's own tools and the applications, fonts and recognition data the tests use; quiet when all
# are installed.
"$root/scripts/setup.sh" || exit 1

session=$(mktemp -d "${TMPDIR:-/tmp}/talvorin-desktop.XXXXXX") || exit 1
chmod 700 "$session"
log=$session/log
mkdir -p "$session"/{runtime,config,data,cache} && chmod 700 "$session/runtime"

# Every process of the session inherits this marker, also those D-Bus activates or that daemonize
# themselves; the cleanup stops exactly the processes that carry it.
export TALVORIN_DESKTOP_SESSION=$session
# A fresh home for settings, keyrings and sockets, so a test run never touches the user's own.
export XDG_RUNTIME_DIR=$session/runtime XDG_CONFIG_HOME=$session/config XDG_DATA_HOME=$session/data
export XDG_CACHE_HOME=$session/cache
export LANG=${LANG:-C.UTF-8}
# Either of these hides GTK applications from the accessibility bus.
unset NO_AT_BRIDGE GTK_A11Y WAYLAND_DISPLAY
export GDK_BACKEND=x11 QT_QPA_PLATFORM=xcb

command_pid=""

# The script's own helpers run without the marker so they never list themselves.
session_pids() {
  env -u TALVORIN_DESKTOP_SESSION grep -lzxF "TALVORIN_DESKTOP_SESSION=$session" /proc/[0-9]*/environ \
    2>/dev/null | env -u TALVORIN_DESKTOP_SESSION sed -e 's|^/proc/||' -e 's|/environ$||'
}

cleanup() {
  trap - EXIT INT TERM HUP
  local pids pid i
  [ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null
  pids=$(session_pids)
  [ -n "$pids" ] && kill -TERM $pids 2>/dev/null
  for i in $(seq 50); do
    pids=$(session_pids)
    [ -z "$pids" ] && break
    sleep 0.1
  done
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  rm -rf "$session"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() {
  echo "desktop-session: $*" >&2
  [ -s "$log" ] && tail -n 20 "$log" >&2
  exit 1
}

# waits up to 10 s for a condition; gives up early when the process it depends on is gone
await() {
  local pid=$1 i
  shift
  for i in $(seq 200); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# the pid of the X server that holds display number $1
lock_owner() {
  local pid
  read -r pid <"/tmp/.X$1-lock" 2>/dev/null && echo "$pid"
}

display=""
for n in $(seq 90 189); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >>"$log" 2>&1 &
  xvfb_pid=$!
  # A session starting at the same moment may pick the same number and win its lock; ours then exits, but
  # the display answers all the same, with the other session's desktop behind it.
  if await "$xvfb_pid" xdpyinfo -display ":$n" && [ "$(lock_owner "$n")" = "$xvfb_pid" ] \
      && kill -0 "$xvfb_pid" 2>/dev/null; then
    display=":$n"
    break
  fi
  kill -TERM "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
done
[ -n "$display" ] || fail "no X display could be started"
export DISPLAY=$display

dbus-daemon --session --nofork --nopidfile --address="unix:path=$session/bus" >>"$log" 2>&1 &
dbus_pid=$!
export DBUS_SESSION_BUS_ADDRESS="unix:path=$session/bus"
await "$dbus_pid" gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetId || fail "the D-Bus session bus did not start"

# The calculator would otherwise try to fetch currency rates from the network at every start.
gsettings set org.gnome.calculator refresh-interval 0 >>"$log" 2>&1 || fail "the calculator's settings cannot be written"

openbox --sm-disable >>"$log" 2>&1 &
openbox_pid=$!
await "$openbox_pid" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
  || fail "openbox did not start"

# The session's throwaway login keyring is created on first unlock with this password
# (TALVORIN_TEST_KEYRING_PASSWORD, "talvorin" unless set); the secrets component then serves the Secret
# Service on the session bus.
printf '%s' "${TALVORIN_TEST_KEYRING_PASSWORD:-talvorin}" | gnome-keyring-daemon --foreground --unlock --components=secrets >>"$log" 2>&1 &
keyring_pid=$!
await "$keyring_pid" gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetNameOwner org.freedesktop.secrets || fail "the Secret Service did not start"
gnome-keyring-daemon --start --components=secrets >>"$log" 2>&1 || fail "the keyring did not initialise"

# The accessibility bus starts by D-Bus activation; applications expose their trees once it says enabled.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >>"$log" 2>&1 \
  || fail "the accessibility bus is not available"

# A throwaway sound server: the null sink "out" plays into nothing and the pipe source "mic" hears the 16 kHz
# mono s16le PCM written into $TALVORIN_MIC_FIFO. Its socket lives in the session's runtime folder.
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE
export TALVORIN_MIC_FIFO=$XDG_RUNTIME_DIR/mic.fifo
pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=stderr --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=out" \
  --load="module-pipe-source source_name=mic file=$TALVORIN_MIC_FIFO format=s16le rate=16000 channels=1" \
  >>"$log" 2>&1 &
pulse_pid=$!
await "$pulse_pid" pactl info || fail "the sound server did not start"
pactl set-default-sink out >>"$log" 2>&1 && pactl set-default-source mic >>"$log" 2>&1 \
  || fail "the sound server has no sink or source"

# Backgrounded commands get /dev/null as input unless told otherwise; keep the caller's.
"$@" <&0 &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=""
exit "$status"
