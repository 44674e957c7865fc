#!/usr/bin/env bash
# The test daemons (scripts/test-daemons.sh): each "start" without a state
# folder gives a run daemons of its own, on a bus of their own, the
# avahi-daemon in network and mount namespaces of its own with the loopback
# as its only interface; a second start with the same folder uses them again;
# "stop" ends exactly that run's daemons and leaves the others' running; no
# daemon keeps the folder's lock; the machine's own daemons are not touched;
# a start that fails says so, exits non-zero, names no bus and leaves nothing
# running. Needs root; skipped (77) without it, unless
# VELTRIX_REQUIRE_NAMESPACES is set: then it fails.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/test-daemons.sh

if [ "$(id -u)" -ne 0 ]; then
    echo "cannot run: needs root"
    [ -n "${VELTRIX_REQUIRE_NAMESPACES:-}" ] && exit 1
    exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset VELTRIX_DAEMON_STATE_DIR VELTRIX_TEST_SYSTEM_BUS

alive() { [ -d "/proc/$1" ] && [ "$(sed -e 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" != Z ]; }
machine_pids() { cat /run/dbus/pid /run/avahi-daemon/pid 2>/dev/null | tr '\n' ' '; }
machine_before=$(machine_pids)

# Starts a run's daemons; sets $dir, $bus, $bus_pid, $avahi_pid.
start_run() {
    local out
    out=$(env -u VELTRIX_DAEMON_STATE_DIR bash "$script" start 2>/dev/null) || { fail "start failed"; return 1; }
    dir=$(sed -n 's/^export VELTRIX_DAEMON_STATE_DIR=//p' <<<"$out")
    bus=$(sed -n 's/^export VELTRIX_TEST_SYSTEM_BUS=//p' <<<"$out")
    bus_pid=$(cat "$dir/bus.pid")
    avahi_pid=$(cat "$dir/avahi.pid")
}

answers_on() {
    DBUS_SYSTEM_BUS_ADDRESS=$1 dbus-send --system --print-reply --reply-timeout=2000 --dest=org.freedesktop.Avahi \
        / org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2$'
}

start_run || exit 1
a_dir=$dir a_bus=$bus a_bus_pid=$bus_pid a_avahi_pid=$avahi_pid
start_run || { VELTRIX_DAEMON_STATE_DIR=$a_dir bash "$script" stop; exit 1; }
b_dir=$dir b_bus=$bus b_bus_pid=$bus_pid b_avahi_pid=$avahi_pid

[ "$a_dir" != "$b_dir" ] && [ "$a_bus" != "$b_bus" ] || fail "two runs got the same folder or bus ($a_dir, $a_bus)"
answers_on "$a_bus" || fail "the first run's avahi-daemon does not answer on its bus"
answers_on "$b_bus" || fail "the second run's avahi-daemon does not answer on its bus"

for pid in "$a_avahi_pid" "$b_avahi_pid"; do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = avahi-daemon ] || fail "pid $pid is no avahi-daemon"
    [ "$(readlink "/proc/$pid/ns/net")" != "$(readlink /proc/self/ns/net)" ] \
        || fail "avahi-daemon (pid $pid) runs in the machine's network namespace"
    interfaces=$(nsenter -t "$pid" -n ip -o link show | awk -F': ' '{print $2}' | tr '\n' ' ')
    [ "$interfaces" = "lo " ] || fail "avahi-daemon (pid $pid) has interfaces other than lo: $interfaces"
    [ "$(cat "/proc/$pid/root/run/avahi-daemon/pid" 2>/dev/null)" = "$pid" ] \
        || fail "avahi-daemon (pid $pid) has no /run/avahi-daemon of its own"
done
for program in avahi-daemon dbus-daemon; do
    for pid in $(pgrep -x "$program"); do
        if ls -l "/proc/$pid/fd" 2>/dev/null | grep -qE -- "-> ($a_dir|$b_dir)/lock\$"; then
            fail "$program (pid $pid) holds a state folder's lock"
        fi
    done
done

# The same folder again: the same daemons.
out=$(VELTRIX_DAEMON_STATE_DIR=$a_dir timeout 30 bash "$script" start 2>/dev/null) || fail "a second start with the same folder failed"
[ "$(cat "$a_dir/avahi.pid" 2>/dev/null)" = "$a_avahi_pid" ] || fail "a second start with the same folder started other daemons"
grep -qx "export VELTRIX_TEST_SYSTEM_BUS=$a_bus" <<<"$out" || fail "a second start named another bus: $out"

# Stopping one run ends its daemons only.
VELTRIX_DAEMON_STATE_DIR=$a_dir timeout 30 bash "$script" stop 2>/dev/null || fail "stop failed"
alive "$a_avahi_pid" && fail "the first run's avahi-daemon still runs after its stop"
alive "$a_bus_pid" && fail "the first run's bus still runs after its stop"
[ -e "$a_dir" ] && fail "the first run's folder is still there after its stop"
answers_on "$b_bus" || fail "the first run's stop ended the second run's daemons"
VELTRIX_DAEMON_STATE_DIR=$b_dir timeout 30 bash "$script" stop 2>/dev/null || fail "stop failed"
alive "$b_avahi_pid" && fail "the second run's avahi-daemon still runs after its stop"

# A start whose avahi-daemon fails.
fake=$(mktemp -d)
printf '#!/bin/sh\necho "avahi-daemon: refusing to start" >&2\nexit 1\n' >"$fake/avahi-daemon"
chmod +x "$fake/avahi-daemon"
status=0
out=$(PATH="$fake:$PATH" timeout 60 bash "$script" start 2>"$fake/err") || status=$?
failed_dir=$(sed -n 's/^export VELTRIX_DAEMON_STATE_DIR=//p' <<<"$out")
[ "$status" -ne 0 ] || fail "a start whose avahi-daemon did not start succeeded"
grep -q "VELTRIX_TEST_SYSTEM_BUS" <<<"$out" && fail "a failed start named a bus"
grep -q "refusing to start" "$fake/err" || fail "a failed start did not show the daemon's words: $(cat "$fake/err")"
if [ -n "$failed_dir" ]; then
    pgrep -f -- "--config-file=$failed_dir/bus.conf" >/dev/null && fail "a failed start left its bus running"
    VELTRIX_DAEMON_STATE_DIR=$failed_dir bash "$script" stop 2>/dev/null
fi
rm -rf "$fake"

[ "$(machine_pids)" = "$machine_before" ] || fail "the machine's own daemons changed: $machine_before -> $(machine_pids)"
[ "$failures" -eq 0 ] && echo "ok" || exit 1
