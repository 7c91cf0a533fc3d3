#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Run as root on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config python3
  libsodium-dev libssl-dev libicu-dev zlib1g-dev libgtest-dev libgmock-dev liburing-dev
  # the portable configuration (scripts/test.sh): clang with libc++, the
  # sanitizers' runtime, and GoogleTest's sources to build against libc++
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev googletest
  # producers of test fixtures and of the demo's sample files
  minisign zip unzip tar gzip libarchive-tools pigz
  attr  # setfattr: a user. attribute on a file bsdtar packs with --xattrs
  p7zip-full fastjar  # other ZIP producers and readers: accepted archives, the ZIP differential
  # the Debian packages (scripts/package.sh) and their tests: dpkg-shlibdeps
  # needs file; git gives the build date of the last commit; the linters
  # check the packages and the manual pages
  dpkg-dev file binutils git man-db mandoc groff-base lintian
)
if [[ "${VELKOR_SETUP_BENCH:-0}" == 1 ]]; then
  packages+=(nlohmann-json3-dev libbenchmark-dev hyperfine time)
fi
if [[ "${VELKOR_SETUP_FUZZ:-0}" == 1 ]]; then
  packages+=(clang-16 libclang-rt-16-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Every program the scripts and tests run must now be there (scripts/programs.txt).
absent=()
while read -r program _ group; do
  [[ -z $program || $program == \#* ]] && continue
  [[ $group == bench && "${VELKOR_SETUP_BENCH:-0}" != 1 ]] && continue
  command -v "$program" >/dev/null || absent+=("$program")
done <"$(dirname "$0")/programs.txt"
if ((${#absent[@]})); then
  echo "setup: still missing after the install: ${absent[*]} (see scripts/programs.txt)" >&2
  exit 1
fi
