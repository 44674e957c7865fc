#!/usr/bin/env bash
# The configure-time JUCE patching on a small fake module: a patch applies to
# a copy (JUCE's CRLF files included) and leaves the original alone; patches
# given together apply in their order to the same copy; a JUCE whose text
# differs, or a version with no patch, stops the configure step naming the
# patch and the version found.
set -uo pipefail
modules=$(cd "$(dirname "$0")/../.." && pwd)/cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/patches/1.2.3" "$work/juce/fake_module/sub"
cat >"$work/patches/1.2.3/change.patch" <<'PATCH'
--- a/fake_module/sub/changed.cpp
+++ b/fake_module/sub/changed.cpp
@@ -1,3 +1,3 @@
 first
-second
+SECOND
 third
PATCH
# Applies only to the text change.patch leaves.
cat >"$work/patches/1.2.3/more.patch" <<'PATCH'
--- a/fake_module/sub/changed.cpp
+++ b/fake_module/sub/changed.cpp
@@ -1,3 +1,3 @@
 first
 SECOND
-third
+THIRD
PATCH
printf 'kept\r\n' >"$work/juce/fake_module/kept.h"

failures=0
check() {
    local case=$1 original=$2 version=$3 expected=$4 message=$5 patches=${6:-change}
    printf '%b' "$original" >"$work/juce/fake_module/sub/changed.cpp"
    rm -rf "$work/build"
    cat >"$work/case.cmake" <<CMAKE
list(APPEND CMAKE_MODULE_PATH "$modules")
set(CMAKE_BINARY_DIR "$work/build")
set(JUCE_MODULES_DIR "$work/juce")
set(JUCE_VERSION "$version")
set(VELTRIX_JUCE_PATCHES_DIR "$work/patches")
include(JucePatches)
veltrix_patch_juce_module("$patches" fake_module "$work/build/copy")
CMAKE
    local output status
    output=$(cmake -P "$work/case.cmake" 2>&1) && status=0 || status=$?
    # CMake wraps its messages: compare them as one line.
    local flat
    flat=$(tr -s ' \n' '  ' <<<"$output")
    if [ "$expected" = pass ]; then
        local copy="$work/build/copy/fake_module"
        if [ "$status" -ne 0 ] || [ "$(cat "$copy/sub/changed.cpp" 2>/dev/null)" != "$message" ] \
                || ! cmp -s "$copy/kept.h" "$work/juce/fake_module/kept.h" \
                || ! grep -q second "$work/juce/fake_module/sub/changed.cpp"; then
            echo "FAIL: $case (status $status): $output"; failures=$((failures + 1))
            return
        fi
    elif [ "$status" -eq 0 ] || ! grep -qF -- "$message" <<<"$flat" || ! grep -qF -- "$version" <<<"$flat"; then
        echo "FAIL: $case was not refused with \"$message\" and the version (status $status): $output"
        failures=$((failures + 1))
        return
    fi
    echo "ok: $case -> $expected"
}

check "applies" 'first\nsecond\nthird\n' 1.2.3 pass $'first\nSECOND\nthird'
check "applies to CRLF text" 'first\r\nsecond\r\nthird\r\n' 1.2.3 pass $'first\nSECOND\nthird'
check "text differs" 'first\nanother\nthird\n' 1.2.3 fail "patches/1.2.3/change.patch does not apply to JUCE 1.2.3"
check "context differs" 'zeroth\nsecond\nthird\n' 1.2.3 fail "does not apply to JUCE 1.2.3"
check "no patch for the version" 'first\nsecond\nthird\n' 4.5.6 fail "No JUCE patch change.patch for JUCE 4.5.6"
check "two patches, in order" 'first\nsecond\nthird\n' 1.2.3 pass $'first\nSECOND\nTHIRD' 'change;more'
check "two patches, out of order" 'first\nsecond\nthird\n' 1.2.3 fail "patches/1.2.3/more.patch does not apply to JUCE 1.2.3" 'more;change'

[ "$failures" -eq 0 ]
