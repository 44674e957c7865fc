#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh <build-dir> [cmake options...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
jobs=${VELTRIX_JOBS:-$(nproc)}

cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
# VELTRIX_TARGETS: build only these targets (space-separated); all by default.
ninja -C "$dir" -j "$jobs" ${VELTRIX_TARGETS:-}
