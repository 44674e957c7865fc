#!/usr/bin/env bash
# Installs what is needed, builds the plug-in and starts it in JUCE's Standalone wrapper.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" "$here/build" -DVELTRIX_BUILD_TESTS=OFF -DVELTRIX_BUILD_BENCH=OFF

exec "$here/build/plugin/Veltrix_artefacts/Release/Standalone/Veltrix"
