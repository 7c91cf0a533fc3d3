#!/usr/bin/env bash
# Builds the Debian packages into dist/: velkor-release-checks (the programs,
# hardened: stack protector, fortified libc calls, full RELRO, PIE; their
# manual pages and the format guide) and velkor-release-checks-dev (the
# libraries, headers, CMake package and pkg-config file), with CPack's DEB
# generator and dependencies computed by dpkg-shlibdeps. Two runs on the same
# commit give the same bytes: every date in the packages is the date of the
# last commit (SOURCE_DATE_EPOCH, unless already set).
# Install them with: apt-get install ./dist/velkor-release-checks_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || {
    echo "package: not a git checkout; set SOURCE_DATE_EPOCH to the release date" >&2
    exit 1
  }
fi
export SOURCE_DATE_EPOCH
cmake --preset release >/dev/null
# Only what the packages hold; the test suite is not built here.
targets=(release-gate addon-gate man_pages velkor_libraries)
if cmake --build --preset release --target help | grep '^release-pack:' >/dev/null; then
  targets+=(release-pack)
fi
cmake --build --preset release --target "${targets[@]}"
# The mitigations must be in what ships: immediate binding, PIE, stack protector.
for target in "${targets[@]}"; do
  [[ $target == man_pages || $target == velkor_libraries ]] && continue
  program=build/release/tools/$target/$target
  readelf -d "$program" | grep 'BIND_NOW' >/dev/null || { echo "package: $program lacks BIND_NOW" >&2; exit 1; }
  readelf -h "$program" | grep 'Type:.*DYN' >/dev/null || { echo "package: $program is not PIE" >&2; exit 1; }
  nm -D "$program" | grep '__stack_chk_fail' >/dev/null || { echo "package: $program lacks the stack protector" >&2; exit 1; }
done
rm -rf dist
mkdir -p dist
(cd build/release && cpack -G DEB -B "$PWD/../../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls -1 dist/*.deb
