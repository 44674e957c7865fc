#!/usr/bin/env bash
# The DNS-SD tests on a desktop whose avahi-daemon serves the studio's network:
# nothing they publish reaches that daemon, nor a phone on that network.
#
#   dnssd-isolation-test.sh <veltrix_dnssd_tests> <veltrix_lan_tests>
#
# All of it happens in network, mount and process namespaces of this script's
# own (needs root), so no real network, no daemon of the machine and no
# process of it is touched, and everything started here ends with the script.
# There: the "studio network" is a veth pair, one end ("vdesk") here, the
# other ("vphone") in a second network namespace, the phone's. The desktop's
# system bus and avahi-daemon run at their usual paths (/run is an empty
# tmpfs here) and serve vdesk; the phone runs a bus and an avahi-daemon of
# its own on vphone. Watchers browse _veltrix._udp on both daemons the whole
# time. A service the desktop publishes must reach both watchers (so they
# can see); then the DNS-SD tests run
#   1. with the runner's test daemons (scripts/test-daemons.sh) and
#      VELTRIX_REQUIRE_AVAHI: they pass;
#   2. without them, DBUS_SYSTEM_BUS_ADDRESS naming the desktop's bus: they
#      pass (skipped);
#   3. without them, with VELTRIX_REQUIRE_AVAHI: they fail;
# and neither watcher ever saw a service but the desktop's own.
# Without root or namespaces it is skipped (77), unless VELTRIX_REQUIRE_NAMESPACES
# is set: then it fails.
set -uo pipefail

if [ -z "${VELTRIX_DNSSD_ISOLATION_INSIDE:-}" ]; then
    [ $# -eq 2 ] || { echo "usage: $0 <veltrix_dnssd_tests> <veltrix_lan_tests>" >&2; exit 2; }
    cannot_run() {
        echo "cannot run: $*"
        [ -n "${VELTRIX_REQUIRE_NAMESPACES:-}" ] && exit 1
        exit 77
    }
    [ "$(id -u)" -eq 0 ] || cannot_run "needs root (network, mount and process namespaces)"
    for tool in unshare nsenter ip dbus-daemon dbus-send avahi-daemon avahi-browse avahi-publish-service timeout; do
        command -v "$tool" >/dev/null 2>&1 || cannot_run "$tool is missing"
    done
    unshare --net --mount --pid --fork --mount-proc --propagation private -- true 2>/dev/null \
        || cannot_run "no network, mount and process namespaces of its own can be had here"
    exec unshare --net --mount --pid --fork --mount-proc --propagation private -- \
        env VELTRIX_DNSSD_ISOLATION_INSIDE=1 bash "$0" "$@"
fi

dnssd_tests=$1
lan_tests=$2
daemons_script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/test-daemons.sh
work=$(mktemp -d /tmp/veltrix-dnssd-isolation.XXXXXX)
trap 'rm -rf "$work"' EXIT   # the processes end with this namespace's first process, this shell
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
setup_failed() {
    echo "FAIL (set-up): $*"
    for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
    exit 1
}

unset VELTRIX_TEST_SYSTEM_BUS VELTRIX_DAEMON_STATE_DIR DBUS_SYSTEM_BUS_ADDRESS VELTRIX_REQUIRE_AVAHI
export AVAHI_COMPAT_NOWARN=1

avahi_config() {
    printf '[server]\nhost-name=%s\nuse-ipv4=yes\nuse-ipv6=no\nratelimit-interval-usec=1000000\nratelimit-burst=1000\n' "$1"
    printf '[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n[reflector]\nenable-reflector=no\n'
}

# 2: ready to publish. Runs the check in the namespaces of the process given, if any.
avahi_ready() {
    local in=()
    [ -n "${1:-}" ] && in=(nsenter -t "$1" -n -m)
    "${in[@]}" dbus-send --system --print-reply --reply-timeout=2000 --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2$'
}

wait_for() {
    local what=$1; shift
    for _ in $(seq 1 150); do "$@" && return 0; sleep 0.1; done
    setup_failed "$what"
}

# The studio network.
ip link set lo up || setup_failed "no loopback"
ip link add vdesk type veth peer name vphone || setup_failed "no veth pair"
unshare --net --mount --propagation private -- sleep 100000 &
phone=$!
in_its_own_network() { [ "$(readlink "/proc/$1/ns/net")" != "$(readlink /proc/self/ns/net)" ]; }
wait_for "the phone's namespace" in_its_own_network "$phone"
ip link set vphone netns "$phone" || setup_failed "vphone did not move"
ip addr add 192.168.77.1/24 dev vdesk && ip link set vdesk up || setup_failed "vdesk"
nsenter -t "$phone" -n -m sh -c 'ip link set lo up && ip addr add 192.168.77.2/24 dev vphone && ip link set vphone up \
                                  && mount -t tmpfs tmpfs /run && mkdir -p /run/dbus /run/avahi-daemon' \
    || setup_failed "the phone's side"

# The desktop's daemons, serving every interface here, and the phone's.
mount -t tmpfs tmpfs /run && mkdir -p /run/dbus /run/avahi-daemon || setup_failed "/run"
avahi_config studio-desktop >"$work/desktop.conf"
avahi_config studio-phone >"$work/phone.conf"
dbus-daemon --system --fork >"$work/desktop-bus.log" 2>&1 || setup_failed "the desktop's bus"
avahi-daemon -f "$work/desktop.conf" --no-drop-root --no-chroot --no-rlimits >"$work/desktop-avahi.log" 2>&1 &
nsenter -t "$phone" -n -m dbus-daemon --system --fork >"$work/phone-bus.log" 2>&1 || setup_failed "the phone's bus"
nsenter -t "$phone" -n -m avahi-daemon -f "$work/phone.conf" --no-drop-root --no-chroot --no-rlimits \
    >"$work/phone-avahi.log" 2>&1 &
wait_for "the desktop's avahi-daemon" avahi_ready
wait_for "the phone's avahi-daemon" avahi_ready "$phone"
grep -q "interface vdesk" "$work/desktop-avahi.log" || setup_failed "the desktop's avahi-daemon does not serve vdesk"

# Everything either daemon ever lists of the type ("+" lines: a service appeared).
avahi-browse -p _veltrix._udp >"$work/desktop-seen.log" 2>&1 &
nsenter -t "$phone" -n -m avahi-browse -p _veltrix._udp >"$work/phone-seen.log" 2>&1 &
avahi-publish-service studio-control _veltrix._udp 4242 >"$work/control.log" 2>&1 &
wait_for "the phone to see the desktop's own service" grep -q ';studio-control;' "$work/phone-seen.log"
wait_for "the desktop to list its own service" grep -q ';studio-control;' "$work/desktop-seen.log"

run_tests() {
    timeout 600 "$dnssd_tests" --gtest_filter='BonjourServiceWithDaemon.*' >>"$work/tests.log" 2>&1 \
        && timeout 600 "$lan_tests" --gtest_filter='LanAdvertisement.*' >>"$work/tests.log" 2>&1
}

# 1. The runner's daemons (their folder taken even from a failed start, to stop what it left).
status=0
out=$(bash "$daemons_script" start 2>>"$work/tests.log") || status=$?
eval "$out"
if [ "$status" -eq 0 ]; then
    VELTRIX_REQUIRE_AVAHI=1 run_tests || fail "the DNS-SD tests failed with the test daemons running"
    grep -q '\[  PASSED  \] [1-9]' "$work/tests.log" || fail "no DNS-SD test ran with the test daemons"
    grep -q '\[  SKIPPED \]' "$work/tests.log" && fail "DNS-SD tests were skipped with the test daemons running"
else
    fail "scripts/test-daemons.sh start failed"
fi
bash "$daemons_script" stop 2>>"$work/tests.log"
unset VELTRIX_TEST_SYSTEM_BUS VELTRIX_DAEMON_STATE_DIR

# 2. None, with the desktop's bus named, as a desktop session may.
DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket run_tests \
    || fail "without the test daemons, the DNS-SD tests failed instead of being skipped"

# 3. None, but required.
VELTRIX_REQUIRE_AVAHI=1 run_tests && fail "VELTRIX_REQUIRE_AVAHI without the test daemons did not fail the DNS-SD tests"

# Whatever was announced has had time to reach the phone.
sleep 3
for side in desktop phone; do
    seen=$(grep '^+;' "$work/$side-seen.log" | cut -d';' -f4 | sort -u)
    grep -qx studio-control <<<"$seen" || fail "the $side's watcher stopped seeing (not even studio-control)"
    others=$(grep -vx studio-control <<<"$seen")
    [ -z "$others" ] || fail "the $side's avahi-daemon listed what the tests published: $(echo $others)"
done

if [ "$failures" -ne 0 ]; then
    echo "--- the tests' output"; cat "$work/tests.log"
    exit 1
fi
echo "ok"
