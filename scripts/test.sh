#!/usr/bin/env bash
# Builds the debug preset (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every test there, then builds the programs of the release preset
# and runs the end-to-end tests again against those optimised binaries, the
# ones users get; then builds the portable preset (POSIX calls only, clang 16
# and libc++, the sanitizers on) and runs every unit and end-to-end test in
# it. Leaves the temporary directory as it found it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target velkor_e2e_programs
ctest --preset release -j "$jobs" -R '^e2e_'

cmake --preset portable >/dev/null
cmake --build --preset portable -j "$jobs"
ctest --preset portable -j "$jobs"
