#!/usr/bin/env bash
# The port-exhaustion test takes no port from other programs: while it holds
# every port of the LAN receiver's range, another program binding ports of
# that range every 2 ms (as a host with the plug-in restarting its receiver
# would) never finds one taken.
#
#   lan-port-isolation-test.sh <veltrix_lan_exhaustion_tests> <veltrix_port_probe>
#
# Both run in a network namespace of this script's own (so other programs of
# the machine, other tests among them, neither disturb the probe nor are
# disturbed), which stands for the machine the user's programs share. Needs
# root; without it (or namespaces) it is skipped (77), unless
# VELTRIX_REQUIRE_NAMESPACES is set: then it fails.
set -uo pipefail

if [ -z "${VELTRIX_PORT_ISOLATION_INSIDE:-}" ]; then
    [ $# -eq 2 ] || { echo "usage: $0 <veltrix_lan_exhaustion_tests> <veltrix_port_probe>" >&2; exit 2; }
    cannot_run() {
        echo "cannot run: $*"
        [ -n "${VELTRIX_REQUIRE_NAMESPACES:-}" ] && exit 1
        exit 77
    }
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root (network and process namespaces)"
    unshare --net --pid --fork --mount --mount-proc -- true 2>/dev/null \
        || cannot_run "no network and process namespaces of its own can be had here"
    # Whatever it starts ends with its first process.
    exec unshare --net --pid --fork --mount --mount-proc -- env VELTRIX_PORT_ISOLATION_INSIDE=1 bash "$0" "$@"
fi

exhaustion_test=$1
probe=$2
work=$(mktemp -d /tmp/veltrix-port-isolation.XXXXXX)
trap 'rm -rf "$work"' EXIT
ip link set lo up 2>/dev/null || true

# Ports of the range's start, middle and end.
"$probe" 9000 9001 9500 9700 9900 9998 >"$work/probe.log" 2>&1 &
probe_pid=$!
for _ in $(seq 1 100); do grep -q '^ready$' "$work/probe.log" && break; sleep 0.05; done
grep -q '^ready$' "$work/probe.log" || { echo "FAIL: the probe did not start"; cat "$work/probe.log"; exit 1; }

status=0
VELTRIX_REQUIRE_NAMESPACES=1 timeout 300 "$exhaustion_test" >"$work/test.log" 2>&1 || status=$?
kill -TERM "$probe_pid"
wait "$probe_pid"

failures=0
if [ "$status" -ne 0 ] || ! grep -q '\[  PASSED  \] 1 test' "$work/test.log"; then
    echo "FAIL: the exhaustion test did not pass (exit $status):"
    cat "$work/test.log"
    failures=1
fi
read -r _ rounds _ taken < <(grep '^rounds ' "$work/probe.log")
if [ "${taken:-x}" != 0 ]; then
    echo "FAIL: while the exhaustion test ran, the probe found ports of the range taken:"
    cat "$work/probe.log"
    failures=1
fi
# It ran beside the test, not only before or after it.
if [ "${rounds:-0}" -lt 20 ]; then
    echo "FAIL: the probe made only ${rounds:-0} rounds while the test ran"
    failures=1
fi
[ "$failures" -eq 0 ] || exit 1
echo "ok: $rounds rounds of binds beside the test, none refused"
