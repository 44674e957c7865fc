#!/usr/bin/env bash
# The page is built with Vite 8, which needs Node.js 20.19 or newer. Debian
# bookworm's own nodejs is 18, so a machine that only has that one stops here
# with a clear word instead of failing deep inside npm.
set -euo pipefail
required=20.19.0
found=$(node -p 'process.versions.node' 2>/dev/null || true)
if [ -z "$found" ] || ! printf '%s\n%s\n' "$required" "$found" | sort -V -C; then
  echo "Node.js $required or newer is needed to build the page (found: ${found:-none})." >&2
  echo "Install a newer Node.js with its npm (Debian bookworm's nodejs package is 18) and run this again." >&2
  exit 1
fi
