#!/usr/bin/env bash
# Starts and stops the D-Bus system bus and avahi-daemon that the DNS-SD tests
# talk to, for a container where neither runs (CI runs as root in a fresh one).
#
#   scripts/test-daemons.sh start    start what is not already running, wait until ready
#   scripts/test-daemons.sh stop     end this run's use; stop what a run started once no run uses it
#   scripts/test-daemons.sh status   exit 0 when avahi-daemon answers on the system bus
#
# Both daemons serve the whole machine, so several test runs at once share
# them. Each run that calls "start" is counted as a user until it calls "stop"
# (or its process is gone); the user is the calling process, or
# $VELTRIX_DAEMON_USER when set (a process id). A bus or daemon that was
# already running before a run started it is used as it is and never stopped.
# One a run started is stopped by that run when no other run uses it; when
# others still do, the last of them stops it. The records live in
# $VELTRIX_DAEMON_STATE_DIR (default /tmp/veltrix-test-daemons), shared by the
# runs on purpose, with the avahi-daemon configuration; a lock file there keeps
# two runs from starting or stopping at the same moment.
#
# avahi-daemon is confined to the loopback interface: the tests browse on this
# machine only, publishing works on "lo" even when it is the only interface,
# and nothing is announced on a real network.
set -euo pipefail

STATE_DIR="${VELTRIX_DAEMON_STATE_DIR:-/tmp/veltrix-test-daemons}"
DBUS_RUN_DIR=/run/dbus
DBUS_PID_FILE=$DBUS_RUN_DIR/pid
AVAHI_PID_FILE=/run/avahi-daemon/pid
READY_TIMEOUT_S=15
LOCK_TIMEOUT_S=120
USER_ID="${VELTRIX_DAEMON_USER:-$PPID}"

log() { echo "test-daemons: $*" >&2; }
die() { log "$*"; exit 1; }

# True when the process exists, is not a zombie and runs the named program.
is_running() {
    local pid=$1 program=$2 state
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    [ -r "/proc/$pid/stat" ] || return 1
    state=$(sed -e 's/^.*) //' "/proc/$pid/stat" | cut -d' ' -f1) || return 1
    [ "$state" != Z ] || return 1
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$program" ]
}

bus_answers() {
    dbus-send --system --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
}

# 2 is the avahi server's "running" state: host name established, ready to publish.
avahi_running() {
    local reply
    reply=$(dbus-send --system --print-reply --reply-timeout=2000 --dest=org.freedesktop.Avahi \
                / org.freedesktop.Avahi.Server.GetState 2>/dev/null) || return 1
    grep -q 'int32 2$' <<<"$reply"
}

wait_for() {
    local what=$1 check=$2 waited=0
    until "$check"; do
        [ "$waited" -lt $((READY_TIMEOUT_S * 10)) ] || return 1
        sleep 0.1
        waited=$((waited + 1))
    done
    log "$what ready"
}

# Removes a pid file left behind by a process that is gone.
remove_stale_pid_file() {
    local file=$1 program=$2
    if [ -f "$file" ] && ! is_running "$(head -n1 "$file" 2>/dev/null)" "$program"; then
        log "removing stale $file"
        rm -f "$file"
    fi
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
    if bus_answers; then
        log "using the running system bus"
        return
    fi
    mkdir -p "$DBUS_RUN_DIR"
    remove_stale_pid_file "$DBUS_PID_FILE" dbus-daemon
    # dbus-daemon refuses to start without a machine id.
    if [ ! -s /etc/machine-id ] && [ ! -s /var/lib/dbus/machine-id ]; then
        dbus-uuidgen --ensure
    fi
    local pid
    # The daemons must not inherit the lock: it would stay held while they run.
    pid=$(dbus-daemon --system --fork --print-pid 9>&-) || die "dbus-daemon did not start"
    printf '%s\n%s\n' "$pid" "$USER_ID" >"$STATE_DIR/dbus.pid"
    wait_for "system bus (pid $pid)" bus_answers || die "the system bus did not answer within ${READY_TIMEOUT_S}s"
}

start_avahi() {
    if avahi_running; then
        log "using the running avahi-daemon"
        return
    fi
    remove_stale_pid_file "$AVAHI_PID_FILE" avahi-daemon
    write_avahi_config
    avahi-daemon -D -f "$STATE_DIR/avahi-daemon.conf" \
        --no-drop-root --no-chroot --no-rlimits --no-proc-title 9>&- \
        || die "avahi-daemon did not start (run it without -D and with --debug to see why)"
    local pid=""
    for _ in $(seq 1 50); do
        pid=$(head -n1 "$AVAHI_PID_FILE" 2>/dev/null || true)
        [ -n "$pid" ] && break
        sleep 0.1
    done
    is_running "$pid" avahi-daemon || die "avahi-daemon exited right after starting"
    printf '%s\n%s\n' "$pid" "$USER_ID" >"$STATE_DIR/avahi.pid"
    wait_for "avahi-daemon (pid $pid)" avahi_running || die "avahi-daemon did not become ready within ${READY_TIMEOUT_S}s"
}

# Stops the process recorded in the given state file, if it still runs that program.
stop_recorded() {
    local record=$1 program=$2 pid_file=$3 pid
    [ -f "$record" ] || return 0
    pid=$(head -n1 "$record")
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
    fi
    # Its own pid file, if it left it behind.
    if [ -f "$pid_file" ] && [ "$(head -n1 "$pid_file" 2>/dev/null)" = "$pid" ]; then
        rm -f "$pid_file"
    fi
    rm -f "$record"
}

# True when a process with this id exists (a user run still going).
process_exists() {
    [[ "$1" =~ ^[0-9]+$ ]] && kill -0 "$1" 2>/dev/null
}

# Takes the lock of the state folder for the rest of this script.
take_lock() {
    exec 9>"$STATE_DIR/lock"
    flock -w "$LOCK_TIMEOUT_S" 9 || die "another test run held $STATE_DIR/lock for ${LOCK_TIMEOUT_S}s"
}

# Forgets users that are gone, and hands a daemon whose starter is gone to the
# runs still using it (the owner line of its record becomes "shared").
prune() {
    local user record owner
    mkdir -p "$STATE_DIR/users"
    for user in "$STATE_DIR"/users/*; do
        [ -e "$user" ] || continue
        process_exists "$(basename "$user")" || rm -f "$user"
    done
    for record in "$STATE_DIR/dbus.pid" "$STATE_DIR/avahi.pid"; do
        [ -f "$record" ] || continue
        owner=$(sed -n 2p "$record")
        if [ "$owner" != shared ] && ! process_exists "$owner"; then
            printf '%s\nshared\n' "$(head -n1 "$record")" >"$record"
        fi
    done
}

other_users() {
    local user count=0
    for user in "$STATE_DIR"/users/*; do
        [ -e "$user" ] || continue
        [ "$(basename "$user")" = "$USER_ID" ] || count=$((count + 1))
    done
    echo "$count"
}

# Stops a daemon a run started, once no other run uses it: by its starter, or
# by the last user when the starter handed it over. Hands it over otherwise.
release() {
    local record=$1 program=$2 pid_file=$3 owner others
    [ -f "$record" ] || return 0
    owner=$(sed -n 2p "$record")
    others=$(other_users)
    if [ "$others" -gt 0 ]; then
        if [ "$owner" = "$USER_ID" ]; then
            printf '%s\nshared\n' "$(head -n1 "$record")" >"$record"
            log "leaving $program running for $others other test run(s)"
        fi
        return 0
    fi
    if [ "$owner" = "$USER_ID" ] || [ "$owner" = shared ]; then
        stop_recorded "$record" "$program" "$pid_file"
    fi
}

case "${1:-}" in
    start)
        [ "$(id -u)" -eq 0 ] || die "must run as root (the system bus and avahi-daemon need it)"
        process_exists "$USER_ID" || die "the user $USER_ID is no running process"
        mkdir -p "$STATE_DIR"
        take_lock
        prune
        touch "$STATE_DIR/users/$USER_ID"
        start_bus
        start_avahi
        ;;
    stop)
        [ -d "$STATE_DIR" ] || exit 0
        take_lock
        prune
        rm -f "$STATE_DIR/users/$USER_ID"
        release "$STATE_DIR/avahi.pid" avahi-daemon "$AVAHI_PID_FILE"
        release "$STATE_DIR/dbus.pid" dbus-daemon "$DBUS_PID_FILE"
        ;;
    status)
        avahi_running
        ;;
    *)
        echo "usage: $0 start|stop|status" >&2
        exit 2
        ;;
esac
