#!/usr/bin/env bash
# Builds the Debian package velkor-release-checks into dist/: the release
# preset (hardened: stack protector, fortified libc calls, full RELRO, PIE),
# then CPack's DEB generator with dependencies computed by dpkg-shlibdeps.
# Install it with: apt-get install ./dist/velkor-release-checks_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
# Only what the package holds; the test suite is not built here.
targets=(release-gate addon-gate man_pages)
if cmake --build --preset release --target help | grep '^release-pack:' >/dev/null; then
  targets+=(release-pack)
fi
cmake --build --preset release --target "${targets[@]}"
# The mitigations must be in what ships: immediate binding, PIE, stack protector.
for target in "${targets[@]}"; do
  [[ $target == man_pages ]] && continue
  program=build/release/tools/$target/$target
  readelf -d "$program" | grep 'BIND_NOW' >/dev/null || { echo "package: $program lacks BIND_NOW" >&2; exit 1; }
  readelf -h "$program" | grep 'Type:.*DYN' >/dev/null || { echo "package: $program is not PIE" >&2; exit 1; }
  nm -D "$program" | grep '__stack_chk_fail' >/dev/null || { echo "package: $program lacks the stack protector" >&2; exit 1; }
done
mkdir -p dist
(cd build/release && cpack -G DEB -B "$PWD/../../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls -1 dist/*.deb
