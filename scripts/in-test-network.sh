#!/usr/bin/env bash
# Runs a command in a network namespace of its own, so that nothing the tests
# start is reachable from the machine's networks and nothing they bind takes
# a port from the user's programs (the plug-in's LAN range 9000-9998 above
# all: a DAW's instance, or a second test run, keeps every port it has).
#
#   bash scripts/in-test-network.sh <command> [arguments...]
#
# The namespace has its loopback, up, and a pair of linked interfaces
# standing in for a local network (192.0.2.1 and 192.0.2.2, a range kept for
# documentation that no real network uses, and 2001:db8::1 and ::2 likewise),
# so that tests of what listens where have an address other than the
# loopback to try. Unix sockets with a path (the test display, the test
# daemons' bus) are reached as outside. Needs root.
set -euo pipefail

log() { echo "in-test-network: $*" >&2; }

if [ "${1:-}" = "--inside" ]; then
    shift
    ip link set lo up
    ip link add veltrix0 type veth peer name veltrix1
    ip address add 192.0.2.1/24 dev veltrix0
    ip address add 192.0.2.2/24 dev veltrix1
    ip -6 address add 2001:db8::1/64 dev veltrix0 nodad
    ip -6 address add 2001:db8::2/64 dev veltrix1 nodad
    ip link set veltrix0 up
    ip link set veltrix1 up
    exec "$@"
fi

[ $# -gt 0 ] || { echo "usage: $0 <command> [arguments...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { log "must run as root (a network namespace needs it)"; exit 1; }
command -v ip >/dev/null 2>&1 || { log "ip is missing (run scripts/install-deps.sh)"; exit 1; }

exec unshare --net -- bash "$0" --inside "$@"
