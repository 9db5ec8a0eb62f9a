#!/usr/bin/env bash
# Builds the shell and runs it on the bundled demo server. On a desktop it opens the window;
# without a display it runs in a headless desktop session of its own and leaves a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$(nproc)"
exec build/linux-release/bin/malvek "$@"
