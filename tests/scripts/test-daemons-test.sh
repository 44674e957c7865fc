#!/usr/bin/env bash
# Two test runs share the daemons: while this run's daemons are up, a second
# run's "start" and "stop" return at once, and no daemon keeps the state
# folder's lock held (which would make every later run wait and give up).
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/test-daemons.sh
state=${VELTRIX_DAEMON_STATE_DIR:-/tmp/veltrix-test-daemons}

if ! bash "$script" status; then
    echo "FAIL: avahi-daemon does not answer; start it with scripts/test-daemons.sh start"
    exit 1
fi

failures=0
for program in avahi-daemon dbus-daemon; do
    for pid in $(pgrep -x "$program"); do
        if ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -- "-> $state/lock\$"; then
            echo "FAIL: $program (pid $pid) holds $state/lock"; failures=$((failures + 1))
        fi
    done
done

sleep 600 &
second=$!
trap 'kill $second 2>/dev/null' EXIT
for step in start stop; do
    if ! VELTRIX_DAEMON_USER=$second timeout 30 bash "$script" "$step"; then
        echo "FAIL: a second run's \"$step\" did not finish within 30 s"; failures=$((failures + 1))
    fi
done
if ! bash "$script" status; then
    echo "FAIL: the second run's stop ended the daemons this run still uses"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "ok" || exit 1
