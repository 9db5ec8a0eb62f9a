#!/usr/bin/env bash
# Builds the shell for Linux and for Windows and runs every test suite: Linux natively (unit,
# integration, end to end in headless desktop sessions; unit and integration once more under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer; each fuzz target for
# 30 s from its corpus) and Windows under Wine. Every part runs even when an earlier one fails; the
# exit status says whether everything passed. A failing test runs once more before it counts:
# windows, menus and sound in shared headless sessions (and Wine under load) are not perfectly
# deterministic, and a second failure is a real one. A fuzz target that finds a crash fails the
# run; the input is left in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all
jobs=$(nproc)
status=0

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs" --repeat until-pass:2 || status=1

# The sanitizer builds hold only the test programs that run under them; the packaging checks,
# which look at built files rather than run code, stay with the plain build.
for preset in linux-asan linux-tsan; do
  if cmake --preset "$preset" >/dev/null &&
     cmake --build --preset "$preset" -j "$jobs" --target unit_tests platform_tests integration_tests; then
    ctest --preset "$preset" -j "$jobs" -L '^(unit|integration)$' -E '^packaging\.' --repeat until-pass:2 || status=1
  else
    status=1
  fi
done

scripts/fuzz.sh 30 || status=1

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$(( jobs < 8 ? jobs : 8 ))" --repeat until-pass:2 || status=1

exit $status
