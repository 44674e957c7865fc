#!/usr/bin/env bash
# Fails when a file under platform/ includes a header of the product (core/,
# network/, editor/, plugin/): the platform layers must build without them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

offending="$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](\.\./)*(core|network|editor|plugin)/' \
                 --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
                 "$root/platform" || true)"

if [[ -n "$offending" ]]; then
    echo "platform/ must not include product headers:" >&2
    echo "$offending" >&2
    exit 1
fi
echo "platform/ includes nothing of the product"
