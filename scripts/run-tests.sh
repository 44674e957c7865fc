#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test:
#  1. Release build: unit, integration and VST3-host tests (ctest), page tests (npm);
#  2. clang build with AddressSanitizer + UndefinedBehaviorSanitizer: the C++ tests
#     that need neither windows nor a browser again, then every libFuzzer target
#     for a bounded time, as many at once as there are cores;
#  3. clang build with ThreadSanitizer of the state-tree stress test alone.
# Time limits: VELTRIX_FUZZ_SECONDS per fuzzer (45), VELTRIX_FUZZ_INPUT_SECONDS
# per fuzzer input (60), VELTRIX_TSAN_SECONDS for the ThreadSanitizer run (900).
# Starts what the tests need and stops it again: a display of its own (Xvfb
# with openbox) and DNS-SD daemons of its own (a D-Bus bus and an avahi-daemon
# on the loopback of a network namespace of their own); the user's display and
# the machine's daemons are never used. When either cannot be started, the run
# stops at once. Every test runs in a network namespace of its own
# (scripts/in-test-network.sh): what the tests bind takes no port from the
# user's programs and is reachable from no real network. Runs as root (the
# namespaces need it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

jobs=${VELTRIX_JOBS:-$(nproc)}
fuzz_seconds=${VELTRIX_FUZZ_SECONDS:-45}
export AVAHI_COMPAT_NOWARN=1

[ "$(id -u)" -eq 0 ] || { echo "run-tests: must run as root (the test daemons and the port tests run in namespaces of their own)" >&2; exit 1; }

bash scripts/install-deps.sh

# Neither the user's display nor the machine's system bus: only what is
# started below.
unset DISPLAY WAYLAND_DISPLAY VELTRIX_DISPLAY_STATE_DIR VELTRIX_DAEMON_STATE_DIR VELTRIX_TEST_SYSTEM_BUS

cleanup() {
    if [ -n "${VELTRIX_DAEMON_STATE_DIR:-}" ]; then bash scripts/test-daemons.sh stop || true; fi
    if [ -n "${VELTRIX_DISPLAY_STATE_DIR:-}" ]; then bash scripts/test-display.sh stop || true; fi
}
trap cleanup EXIT

# Runs "<script> start" and takes the variables it prints. Its state folder
# is taken even from a failed start, so that cleanup stops what it left.
start_for_tests() {
    local what=$1 script=$2 out status=0
    out=$(bash "$script" start) || status=$?
    eval "$out"
    if [ "$status" -ne 0 ]; then
        echo "run-tests: $what did not start (see above); the tests cannot run without it" >&2
        exit 1
    fi
}

start_for_tests "the test daemons" scripts/test-daemons.sh
[ -n "${VELTRIX_TEST_SYSTEM_BUS:-}" ] || { echo "run-tests: scripts/test-daemons.sh named no bus" >&2; exit 1; }
# Everything this run starts uses the tests' bus as its system bus.
export DBUS_SYSTEM_BUS_ADDRESS=$VELTRIX_TEST_SYSTEM_BUS
export VELTRIX_REQUIRE_AVAHI=1

start_for_tests "the test display" scripts/test-display.sh
[ -n "${DISPLAY:-}" ] || { echo "run-tests: scripts/test-display.sh named no display" >&2; exit 1; }
export VELTRIX_REQUIRE_DISPLAY=1

# Tests that hold ports run in network namespaces of their own; here they must.
export VELTRIX_REQUIRE_NAMESPACES=1

failed=0
summary=()

run_step() {
    local name=$1; shift
    echo "=== $name"
    if "$@"; then summary+=("ok      $name"); else summary+=("FAILED  $name"); failed=1; fi
}

# Runs ctest in build folder $1; when tests fail, the summary names them and
# keeps the end of each one's output, since a CI log may show only its tail.
run_ctest() {
    local name=$1 dir=$2; shift 2
    echo "=== $name"
    if bash scripts/in-test-network.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"; then
        summary+=("ok      $name")
        return
    fi
    summary+=("FAILED  $name")
    failed=1
    local list=$dir/Testing/Temporary/LastTestsFailed.log
    [ -f "$list" ] || return 0
    while IFS= read -r line; do
        summary+=("        failed: ${line#*:}")
    done < "$list"
    failure_logs+=("$dir")
}
failure_logs=()

# 1. Release build and tests
bash scripts/build.sh build -DVELTRIX_UNITY_BUILD=ON
run_ctest "C++ tests (Release)" build --timeout 300

# The build installed webui/node_modules from the lock file already.
run_step "page tests" bash -c "cd webui && { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; } && bash ../scripts/in-test-network.sh npm test"

# 2. Sanitizer build, the same tests, then the fuzzers
#    Optimised lightly (-O1), as is usual for the sanitizers: it compiles much faster.
CC=clang CXX=clang++ bash scripts/build.sh build-asan -DVELTRIX_UNITY_BUILD=ON -DVELTRIX_SANITIZE=ON -DVELTRIX_FUZZ=ON -DVELTRIX_BUILD_BENCH=OFF \
    -DVELTRIX_WINDOW_TESTS=OFF -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DVELTRIX_PREBUILT_WEBUI_ARCHIVE="$here/build/webui/webapp.zip"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/tests/lsan.supp}
# Under the sanitizers: everything but the tests that drive a real browser or
# windows (their WebKit and X11 libraries are not instrumented; that tree does
# not build them).
run_ctest "C++ tests (ASan/UBSan)" build-asan --timeout 600 -LE windows

# 3. ThreadSanitizer: only the test that runs the host's calls, the LAN receiver
#    and the message thread on one state tree at once, and what it links.
#    Optimised lightly (-O1): it compiles much faster and ThreadSanitizer needs no more.
CC=clang CXX=clang++ VELTRIX_TARGETS=veltrix_stress_tests bash scripts/build.sh build-tsan -DVELTRIX_UNITY_BUILD=ON -DVELTRIX_SANITIZE_THREAD=ON \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DVELTRIX_BUILD_BENCH=OFF -DVELTRIX_PREBUILT_WEBUI_ARCHIVE="$here/build/webui/webapp.zip"
#    A deadlock fails the step after the time-out instead of hanging the run.
run_step "C++ stress test (TSan)" bash scripts/in-test-network.sh env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/tests/tsan.supp" \
    timeout --kill-after=30 "${VELTRIX_TSAN_SECONDS:-900}" build-tsan/tests/veltrix_stress_tests

# The fuzzers run side by side, one per core; each one's output is kept and
# shown after all have ended, with the whole of it for a fuzzer that failed.
# An input that takes longer than the per-input limit fails its fuzzer (a
# hang); what a fuzzer finds (crash-, timeout-, leak-, oom- files) is written
# to a folder of its own and kept in build-asan/fuzz-findings for a failure.
fuzz_input_seconds=${VELTRIX_FUZZ_INPUT_SECONDS:-60}
findings=build-asan/fuzz-findings
rm -rf "$findings"
mapfile -t fuzzers < build-asan/fuzzers.txt
fuzz_dir=$(mktemp -d)
running=()
for fuzzer in "${fuzzers[@]}"; do
    [ -n "$fuzzer" ] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    name=$(basename "$fuzzer")
    mkdir -p "$fuzz_dir/$name.corpus" "$fuzz_dir/$name.findings"
    seeds=tests/fuzz/corpus/$name
    [ -d "$seeds" ] && cp -r "$seeds/." "$fuzz_dir/$name.corpus/"
    ( bash scripts/in-test-network.sh "$fuzzer" -max_total_time="$fuzz_seconds" -timeout="$fuzz_input_seconds" -rss_limit_mb=4096 \
          -print_final_stats=1 -artifact_prefix="$fuzz_dir/$name.findings/" \
          "$fuzz_dir/$name.corpus" > "$fuzz_dir/$name.log" 2>&1
      echo $? > "$fuzz_dir/$name.rc" ) &
    running+=("$name")
done
wait
for name in "${running[@]}"; do
    echo "=== fuzz $name (${fuzz_seconds}s)"
    rc=$(cat "$fuzz_dir/$name.rc" 2>/dev/null || echo 1)
    if [ "$rc" = 0 ]; then
        tail -n 8 "$fuzz_dir/$name.log"
        summary+=("ok      fuzz $name (${fuzz_seconds}s)")
    else
        cat "$fuzz_dir/$name.log"
        summary+=("FAILED  fuzz $name (${fuzz_seconds}s)")
        failed=1
        if [ -n "$(ls -A "$fuzz_dir/$name.findings")" ]; then
            mkdir -p "$findings/$name"
            cp -r "$fuzz_dir/$name.findings/." "$findings/$name/"
            for finding in "$findings/$name"/*; do
                summary+=("        finding: $finding")
            done
        fi
    fi
done
rm -rf "$fuzz_dir"

for dir in "${failure_logs[@]}"; do
    echo
    echo "=== Output of the failed tests in $dir (last lines each)"
    while IFS= read -r line; do
        test=${line#*:}
        echo "--- $test"
        awk -v t="$test" '$0 ~ /^[0-9]+\/[0-9]+ Test: / && substr($0, index($0, "Test: ") + 6) == t {on = 1; next}
            on && /^<end of output>/ {exit} on' "$dir/Testing/Temporary/LastTest.log" | grep -v "^[[:space:]]*$" | tail -n 80
    done < "$dir/Testing/Temporary/LastTestsFailed.log"
done

echo
echo "=== Summary"
printf '%s\n' "${summary[@]}"
passed=$(printf '%s\n' "${summary[@]}" | grep -c '^ok' || true)
failures=$(printf '%s\n' "${summary[@]}" | grep -c '^FAILED' || true)
echo "steps: $passed passed, $failures failed"
exit $failed
