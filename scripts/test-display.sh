#!/usr/bin/env bash
# Starts and stops a virtual X display for the tests that put windows on the
# desktop: Xvfb on a free display number, with openbox inside it. Without a
# window manager the atoms WM_PROTOCOLS, WM_STATE and _NET_WM_* do not exist,
# a JUCE host then dies with BadAtom, and JUCE finds no work area and so no
# display geometry.
#
#   eval "$(bash scripts/test-display.sh start)"
#       start Xvfb and openbox, wait until both are ready, and print
#       "export VELTRIX_DISPLAY_STATE_DIR=..." and "export DISPLAY=:N" on
#       stdout (everything else goes to stderr); a display this script started
#       earlier with the same state folder and that still runs is reused
#   scripts/test-display.sh stop      stop exactly what "start" started
#   scripts/test-display.sh status    exit 0 when the started display answers
#
# The ids of the started processes, the display number and the logs are kept in
# the state folder $VELTRIX_DISPLAY_STATE_DIR. When it is not set, "start"
# makes a new one for this run, so two runs side by side each have their own
# display and neither stops the other's; "stop" and "status" without it have
# nothing of this run to act on. A folder "start" made is removed by "stop". The server
# listens on its local socket only (-nolisten tcp) and uses no authorisation,
# so no xauth cookie is needed.
set -euo pipefail

STATE_DIR="${VELTRIX_DISPLAY_STATE_DIR:-}"
SCREEN_GEOMETRY="${VELTRIX_DISPLAY_GEOMETRY:-1920x1080x24}"
FIRST_DISPLAY="${VELTRIX_DISPLAY_FIRST:-99}"
DISPLAY_CANDIDATES=50
READY_TIMEOUT_S=15
SOCKET_DIR=/tmp/.X11-unix

log() { echo "test-display: $*" >&2; }
die() { log "$*"; exit 1; }

for tool in Xvfb openbox xdpyinfo xprop; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (run scripts/install-deps.sh)"
done

# True when the process exists and is not a zombie.
is_alive() {
    local pid=$1 state
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    [ -r "/proc/$pid/stat" ] || return 1
    state=$(sed -e 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

# True when the process is alive and runs the named program.
is_running() {
    is_alive "$1" && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ]
}

read_record() {
    head -n1 "$STATE_DIR/$1" 2>/dev/null || true
}

server_answers() {
    xdpyinfo -display ":$1" >/dev/null 2>&1
}

# A window manager is ready once it has announced itself and published the
# work area (JUCE reads the display geometry only when _NET_WORKAREA exists).
window_manager_ready() {
    xprop -display ":$1" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
        && xprop -display ":$1" -root _NET_WORKAREA 2>/dev/null | grep -q '='
}

# Waits until "check arg" succeeds while the process is alive (it may still be
# on its way to exec'ing the program right after the start).
wait_until() {
    local check=$1 arg=$2 pid=$3 waited=0
    until "$check" "$arg"; do
        is_alive "$pid" || return 1
        [ "$waited" -lt $((READY_TIMEOUT_S * 10)) ] || return 1
        sleep 0.1
        waited=$((waited + 1))
    done
}

# Removes the lock file and socket of display N when the server that wrote
# them is gone. Answers whether N is free to use.
display_is_free() {
    local n=$1 lock="/tmp/.X$1-lock" socket="$SOCKET_DIR/X$1" owner
    if server_answers "$n"; then
        return 1
    fi
    if [ -e "$lock" ]; then
        owner=$(tr -d ' \n' <"$lock" 2>/dev/null || true)
        if [[ "$owner" =~ ^[0-9]+$ ]] && [ -d "/proc/$owner" ]; then
            # A live process holds the lock; the X server would refuse it too.
            return 1
        fi
        log "removing stale $lock"
        rm -f "$lock" 2>/dev/null || return 1
    fi
    if [ -e "$socket" ]; then
        log "removing stale $socket"
        rm -f "$socket" 2>/dev/null || return 1
    fi
    return 0
}

stop_recorded() {
    local record=$1 program=$2 pid
    pid=$(read_record "$record")
    [ -n "$pid" ] || { rm -f "$STATE_DIR/$record"; return 0; }
    if is_running "$pid" "$program"; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do
            is_running "$pid" "$program" || break
            sleep 0.1
        done
        if is_running "$pid" "$program"; then
            log "$program (pid $pid) ignored SIGTERM; killing it"
            kill -KILL "$pid" 2>/dev/null || true
            sleep 0.1
        fi
        log "stopped $program (pid $pid)"
    fi
    rm -f "$STATE_DIR/$record"
}

# Stops what the state directory records and removes what the server leaves
# behind when it could not clean up after itself.
stop_all() {
    local n xvfb_pid
    n=$(read_record display)
    xvfb_pid=$(read_record xvfb.pid)
    stop_recorded openbox.pid openbox
    stop_recorded xvfb.pid Xvfb
    if [[ "$n" =~ ^[0-9]+$ ]] && [ -n "$xvfb_pid" ] && [ -e "/tmp/.X$n-lock" ] \
        && [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb_pid" ]; then
        rm -f "/tmp/.X$n-lock" "$SOCKET_DIR/X$n"
    fi
    rm -f "$STATE_DIR/display"
}

# Starts Xvfb on display N. Answers 0 when it runs and answers, 2 when the
# number turned out to be taken, 1 on any other failure.
start_server() {
    local n=$1 pid
    Xvfb ":$n" -noreset -nolisten tcp -screen 0 "$SCREEN_GEOMETRY" \
        </dev/null >"$STATE_DIR/xvfb.log" 2>&1 &
    pid=$!
    echo "$pid" >"$STATE_DIR/xvfb.pid"
    if wait_until server_answers "$n" "$pid"; then
        echo "$n" >"$STATE_DIR/display"
        log "Xvfb ready on :$n (pid $pid, screen $SCREEN_GEOMETRY)"
        return 0
    fi
    if is_alive "$pid"; then
        kill -KILL "$pid" 2>/dev/null || true
        rm -f "$STATE_DIR/xvfb.pid"
        log "Xvfb on :$n did not answer within ${READY_TIMEOUT_S}s"
        return 1
    fi
    rm -f "$STATE_DIR/xvfb.pid"
    if grep -qiE 'already active|server is already|cannot establish|Address already in use|SocketCreateListener' \
        "$STATE_DIR/xvfb.log"; then
        return 2
    fi
    log "Xvfb on :$n exited at once:"
    sed -e 's/^/    /' "$STATE_DIR/xvfb.log" >&2
    return 1
}

start_window_manager() {
    local n=$1 pid home="$STATE_DIR/home"
    # Its own home, so no user configuration changes how it behaves.
    mkdir -p "$home"
    env -u SESSION_MANAGER HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
        DISPLAY=":$n" openbox --sm-disable </dev/null >"$STATE_DIR/openbox.log" 2>&1 &
    pid=$!
    echo "$pid" >"$STATE_DIR/openbox.pid"
    if ! wait_until window_manager_ready "$n" "$pid"; then
        log "openbox did not become ready on :$n within ${READY_TIMEOUT_S}s:"
        sed -e 's/^/    /' "$STATE_DIR/openbox.log" >&2
        return 1
    fi
    log "openbox ready (pid $pid)"
}

start() {
    if [ -z "$STATE_DIR" ]; then
        STATE_DIR=$(mktemp -d /tmp/veltrix-test-display.XXXXXX)
        touch "$STATE_DIR/made-by-start"
    fi
    mkdir -p "$STATE_DIR"
    echo "export VELTRIX_DISPLAY_STATE_DIR=$(printf '%q' "$STATE_DIR")"

    # Reuse a display this script started and that is still complete.
    local n
    n=$(read_record display)
    if [[ "$n" =~ ^[0-9]+$ ]] && is_running "$(read_record xvfb.pid)" Xvfb \
        && is_running "$(read_record openbox.pid)" openbox && window_manager_ready "$n"; then
        log "using the running display :$n"
        echo "export DISPLAY=:$n"
        return 0
    fi
    stop_all

    if [ ! -d "$SOCKET_DIR" ]; then
        mkdir -p "$SOCKET_DIR"
        chmod 1777 "$SOCKET_DIR" 2>/dev/null || true
    fi

    local result
    for ((n = FIRST_DISPLAY; n < FIRST_DISPLAY + DISPLAY_CANDIDATES; n++)); do
        display_is_free "$n" || continue
        result=0
        start_server "$n" || result=$?
        case $result in
            0)
                if start_window_manager "$n"; then
                    echo "export DISPLAY=:$n"
                    return 0
                fi
                stop_all
                die "no window manager on the virtual display"
                ;;
            2) log ":$n is taken; trying the next number" ;;
            *) stop_all; die "Xvfb did not start" ;;
        esac
    done
    die "no free display number from :$FIRST_DISPLAY to :$((FIRST_DISPLAY + DISPLAY_CANDIDATES - 1))"
}

case "${1:-}" in
    start)
        start
        ;;
    stop)
        [ -n "$STATE_DIR" ] || { log "VELTRIX_DISPLAY_STATE_DIR is not set: no display of this run to stop"; exit 0; }
        [ -d "$STATE_DIR" ] || exit 0
        stop_all
        if [ -f "$STATE_DIR/made-by-start" ]; then
            rm -rf "$STATE_DIR"
        fi
        ;;
    status)
        [ -n "$STATE_DIR" ] || exit 1
        n=$(read_record display)
        [[ "$n" =~ ^[0-9]+$ ]] && is_running "$(read_record xvfb.pid)" Xvfb && server_answers "$n"
        ;;
    *)
        echo "usage: $0 start|stop|status" >&2
        exit 2
        ;;
esac
