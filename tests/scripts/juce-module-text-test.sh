#!/usr/bin/env bash
# The configure-time helper that changes JUCE's text: a change applies where
# its text stands once, and stops the configure step where the text is missing
# or stands more than once (a change meant for one place would land in two).
set -uo pipefail
modules=$(cd "$(dirname "$0")/../.." && pwd)/cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
check() {
    local case=$1 text=$2 expected=$3 message=$4
    cat >"$work/case.cmake" <<CMAKE
list(APPEND CMAKE_MODULE_PATH "$modules")
include(JuceModuleText)
set(text "$text")
veltrix_replace_once(text "The test text" "old" "new")
message(STATUS "result: \${text}")
CMAKE
    local output status
    output=$(cmake -P "$work/case.cmake" 2>&1) && status=0 || status=$?
    if [ "$expected" = pass ] && { [ "$status" -ne 0 ] || ! grep -qF -- "$message" <<<"$output"; }; then
        echo "FAIL: $case (status $status): $output"; failures=$((failures + 1))
    elif [ "$expected" = fail ] && { [ "$status" -eq 0 ] || ! grep -qF -- "$message" <<<"$output"; }; then
        echo "FAIL: $case was not refused with \"$message\" (status $status): $output"; failures=$((failures + 1))
    else
        echo "ok: $case -> $expected"
    fi
}

check "once" "a old b" pass "result: a new b"
check "at the start and end" "old" pass "result: new"
check "missing" "a b" fail "differs from the JUCE 7 text"
check "twice" "old a old" fail "holds more than once"
check "overlapping" "oldold" fail "holds more than once"

[ "$failures" -eq 0 ]
