#!/usr/bin/env bash
# The Node.js version check stops the set-up on versions that cannot build the
# page, and lets the rest through. A fake `node` on PATH plays each version.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-node.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only the tools the check uses, so no other node on the machine is found.
mkdir -p "$work/tools"
ln -s "$(command -v sort)" "$work/tools/sort"

failures=0
check() {
    local version=$1 expected=$2 bin="$work/bin-$1"
    mkdir -p "$bin"
    if [ "$version" != none ]; then
        printf '#!/bin/sh\necho %s\n' "$version" >"$bin/node"
        chmod +x "$bin/node"
    fi
    local output status
    output=$(PATH="$bin:$work/tools" "$BASH" "$script" 2>&1) && status=0 || status=$?
    if [ "$expected" = pass ] && [ "$status" -ne 0 ]; then
        echo "FAIL: Node $version was refused: $output"; failures=$((failures + 1))
    elif [ "$expected" = fail ] && { [ "$status" -eq 0 ] || ! grep -q "20.19.0 or newer is needed" <<<"$output"; }; then
        echo "FAIL: Node $version was not refused with the message (status $status): $output"; failures=$((failures + 1))
    else
        echo "ok: Node $version -> $expected"
    fi
}

check 18.19.0 fail
check 20.18.3 fail
check 20.9.0 fail
check none fail
check 20.19.0 pass
check 20.20.2 pass
check 22.1.0 pass

[ "$failures" -eq 0 ]
