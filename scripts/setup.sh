#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Run as root on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config python3
  libsodium-dev libssl-dev libicu-dev zlib1g-dev libgtest-dev libgmock-dev liburing-dev
  # producers of test fixtures and of the demo's sample files
  minisign zip unzip tar gzip libarchive-tools pigz
  # the Debian package (scripts/package.sh) and its test
  dpkg-dev man-db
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
