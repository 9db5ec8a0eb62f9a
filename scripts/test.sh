#!/usr/bin/env bash
# Builds the shell for Linux and for Windows and runs every test suite: Linux natively (unit,
# integration, end to end in headless desktop sessions) and Windows under Wine. Both suites run
# even when the first fails; the exit status says whether everything passed. A failing test runs
# once more before it counts: windows, menus and sound in shared headless sessions (and Wine under
# load) are not perfectly deterministic, and a second failure is a real one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all
jobs=$(nproc)
status=0

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs" --repeat until-pass:2 || status=1

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$(( jobs < 8 ? jobs : 8 ))" --repeat until-pass:2 || status=1

exit $status
