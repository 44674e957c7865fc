#!/usr/bin/env bash
# Starts and stops the D-Bus bus and the avahi-daemon the DNS-SD tests talk to:
# both this run's own, never the machine's. The bus listens on a socket in the
# state folder (not the system bus's); the avahi-daemon on it runs in a network
# namespace of its own, where the loopback is the only interface, and in a
# mount namespace of its own, where /run is empty (its pid file and socket
# under /run/avahi-daemon are its own). What the tests publish there reaches
# no network, whatever else runs on the machine: an avahi-daemon serving the
# studio's network, a second test run's daemons.
#
#   eval "$(bash scripts/test-daemons.sh start)"
#       start both, wait until avahi-daemon is ready to publish, and print
#       "export VELTRIX_DAEMON_STATE_DIR=..." and "export VELTRIX_TEST_SYSTEM_BUS=..."
#       (the bus's address) on stdout, everything else on stderr; daemons this
#       script started earlier with the same state folder that still answer
#       are used again. Exits non-zero when they cannot be had.
#   scripts/test-daemons.sh stop      stop exactly what "start" started
#   scripts/test-daemons.sh status    exit 0 when that avahi-daemon answers on that bus
#
# The test programs take VELTRIX_TEST_SYSTEM_BUS as their system bus and never
# use the machine's (tests/support/TestSystemBus.h). Needs root: a network and
# a mount namespace. The state folder is $VELTRIX_DAEMON_STATE_DIR; when it is
# not set, "start" makes a new one, so two runs side by side each have their
# own daemons and neither stops the other's; a folder "start" made is removed
# by "stop". A lock file in the folder keeps two calls with the same folder
# from starting or stopping at the same moment.
set -euo pipefail

STATE_DIR="${VELTRIX_DAEMON_STATE_DIR:-}"
READY_TIMEOUT_S=15
LOCK_TIMEOUT_S=120

log() { echo "test-daemons: $*" >&2; }
die() { log "$*"; exit 1; }

# True when the process exists, is not a zombie and runs the named program.
is_running() {
    local pid=$1 program=$2 state
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    [ -r "/proc/$pid/stat" ] || return 1
    state=$(sed -e 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1) || return 1
    [ -n "$state" ] && [ "$state" != Z ] || return 1
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$program" ]
}

is_alive() {
    [[ "$1" =~ ^[0-9]+$ ]] && [ -r "/proc/$1/stat" ] \
        && [ "$(sed -e 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" != Z ]
}

read_record() {
    head -n1 "$STATE_DIR/$1" 2>/dev/null || true
}

bus_address() {
    echo "unix:path=$STATE_DIR/bus"
}

bus_answers() {
    DBUS_SYSTEM_BUS_ADDRESS=$(bus_address) dbus-send --system --print-reply --reply-timeout=2000 \
        --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
}

# 2 is the avahi server's "running" state: host name established, ready to publish.
avahi_running() {
    local reply
    reply=$(DBUS_SYSTEM_BUS_ADDRESS=$(bus_address) dbus-send --system --print-reply --reply-timeout=2000 \
                --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState 2>/dev/null) || return 1
    grep -q 'int32 2$' <<<"$reply"
}

# Waits until the check succeeds while the process is alive.
wait_until() {
    local check=$1 pid=$2 waited=0
    until "$check"; do
        is_alive "$pid" || return 1
        [ "$waited" -lt $((READY_TIMEOUT_S * 10)) ] || return 1
        sleep 0.1
        waited=$((waited + 1))
    done
}

write_bus_config() {
    cat >"$STATE_DIR/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$(bus_address)</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
}

write_avahi_config() {
    cat >"$STATE_DIR/avahi-daemon.conf" <<'EOF'
[server]
host-name=veltrix-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes

[reflector]
enable-reflector=no

[rlimits]
EOF
}

start_bus() {
    local pid
    write_bus_config
    # The daemons must not inherit the lock: it would stay held while they run.
    pid=$(dbus-daemon --config-file="$STATE_DIR/bus.conf" --fork --print-pid 9>&-) \
        || { log "dbus-daemon did not start"; return 1; }
    echo "$pid" >"$STATE_DIR/bus.pid"
    wait_until bus_answers "$pid" || { log "the bus (dbus-daemon, pid $pid) did not answer within ${READY_TIMEOUT_S}s"; return 1; }
    log "bus ready at $(bus_address) (pid $pid)"
}

# avahi-daemon in new network and mount namespaces: the loopback brought up
# (a new namespace's starts down) and an empty /run of its own. unshare and
# the shell exec it, so the recorded id is the daemon's.
start_avahi() {
    local pid
    write_avahi_config
    DBUS_SYSTEM_BUS_ADDRESS=$(bus_address) unshare --net --mount --propagation private -- \
        sh -c 'ip link set lo up && mount -t tmpfs -o mode=0755 veltrix-test-run /run \
               && mkdir /run/avahi-daemon && exec avahi-daemon -f "$1" --no-drop-root --no-chroot --no-rlimits --no-proc-title' \
        sh "$STATE_DIR/avahi-daemon.conf" </dev/null >"$STATE_DIR/avahi.log" 2>&1 9>&- &
    pid=$!
    echo "$pid" >"$STATE_DIR/avahi.pid"
    if ! wait_until avahi_running "$pid"; then
        log "avahi-daemon (pid $pid) did not become ready within ${READY_TIMEOUT_S}s:"
        sed -e 's/^/    /' "$STATE_DIR/avahi.log" >&2
        return 1
    fi
    is_running "$pid" avahi-daemon || { log "the daemon answering is not the one started (pid $pid)"; return 1; }
    log "avahi-daemon ready on the loopback of a network namespace of its own (pid $pid)"
}

# Stops the recorded process if it runs the named program. With "starting",
# also while it is still unshare or the shell on their way to exec it.
stop_recorded() {
    local record=$1 program=$2 starting=${3:-} pid
    pid=$(read_record "$record")
    if is_running "$pid" "$program"; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do
            is_running "$pid" "$program" || break
            sleep 0.1
        done
        if is_running "$pid" "$program"; then
            log "$program (pid $pid) ignored SIGTERM; killing it"
            kill -KILL "$pid" 2>/dev/null || true
        fi
        log "stopped $program (pid $pid)"
    elif [ -n "$starting" ] && { is_running "$pid" unshare || is_running "$pid" sh; }; then
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$STATE_DIR/$record"
}

stop_all() {
    stop_recorded avahi.pid avahi-daemon starting
    stop_recorded bus.pid dbus-daemon
    rm -f "$STATE_DIR/bus"
}

take_lock() {
    exec 9>"$STATE_DIR/lock"
    flock -w "$LOCK_TIMEOUT_S" 9 || die "another call held $STATE_DIR/lock for ${LOCK_TIMEOUT_S}s"
}

start() {
    [ "$(id -u)" -eq 0 ] || die "must run as root (the daemons run in network and mount namespaces of their own)"
    for tool in dbus-daemon dbus-send avahi-daemon unshare ip flock; do
        command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (run scripts/install-deps.sh)"
    done
    if [ -z "$STATE_DIR" ]; then
        STATE_DIR=$(mktemp -d /tmp/veltrix-test-daemons.XXXXXX)
        touch "$STATE_DIR/made-by-start"
    fi
    mkdir -p "$STATE_DIR"
    STATE_DIR=$(cd "$STATE_DIR" && pwd)
    # A socket's path holds at most 107 bytes.
    [ "${#STATE_DIR}" -le 90 ] || die "the state folder's path is too long for a socket: $STATE_DIR"
    # First, so that a caller can stop what a failed start left.
    echo "export VELTRIX_DAEMON_STATE_DIR=$(printf '%q' "$STATE_DIR")"
    take_lock

    if is_running "$(read_record bus.pid)" dbus-daemon && is_running "$(read_record avahi.pid)" avahi-daemon \
        && avahi_running; then
        log "using the running daemons of $STATE_DIR"
    else
        stop_all
        start_bus && start_avahi || { stop_all; die "the test daemons did not start"; }
    fi
    echo "export VELTRIX_TEST_SYSTEM_BUS=$(printf '%q' "$(bus_address)")"
}

case "${1:-}" in
    start)
        start
        ;;
    stop)
        [ -n "$STATE_DIR" ] || { log "VELTRIX_DAEMON_STATE_DIR is not set: no daemons of this run to stop"; exit 0; }
        [ -d "$STATE_DIR" ] || exit 0
        take_lock
        stop_all
        if [ -f "$STATE_DIR/made-by-start" ]; then
            rm -rf "$STATE_DIR"
        fi
        ;;
    status)
        [ -n "$STATE_DIR" ] || exit 1
        is_running "$(read_record avahi.pid)" avahi-daemon && avahi_running
        ;;
    *)
        echo "usage: $0 start|stop|status" >&2
        exit 2
        ;;
esac
