#!/usr/bin/env bash
# Builds the shell for Linux and for Windows and runs every test suite: Linux natively (unit,
# integration, end to end in headless desktop sessions) and Windows under Wine. Both suites run
# even when the first fails; the exit status says whether everything passed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
status=0

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs" || status=1

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs" || status=1

exit $status
