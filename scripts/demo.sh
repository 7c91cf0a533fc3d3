#!/usr/bin/env bash
# A short walk through the tools on a fresh Debian 12 machine (run as root):
# installs what is missing, builds the release preset, makes throwaway keys
# and signed samples in a temporary directory, and shows the verifiers
# accepting and refusing them. Leaves nothing behind but the build.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

say() { printf '\n== %s\n' "$*"; }
show() { printf '$ %s\n' "$*"; }

# Runs a tool, prints its one line and its exit status; never stops the demo.
gate() {
    show "$(basename "$1") ${*:2}"
    local status=0
    "$@" 2>&1 || status=$?
    printf '(exit status %d)\n' "$status"
}

# The envelope both tools read: the minisign text as one Base64 string.
envelope() { base64 -w0 "$1" >"$2"; }

setup_and_build() {
    say "Installing missing packages (scripts/setup.sh)"
    bash scripts/setup.sh
    say "Building the release preset"
    cmake --preset release >/dev/null
    cmake --build --preset release
    RELEASE_GATE="$ROOT/build/release/tools/release-gate/release-gate"
    ADDON_GATE="$ROOT/build/release/tools/addon-gate/addon-gate"
}

make_workdir() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/velkor-demo-XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
    say "Working in $WORK (removed at the end)"
    show "minisign -G -W -p release.pub -s release.sec"
    minisign -G -W -p "$WORK/release.pub" -s "$WORK/release.sec" >/dev/null
    show "base64 -w0 release.pub >release.pub.b64"
    envelope "$WORK/release.pub" "$WORK/release.pub.b64"
    echo "public key envelope: $(cut -c1-48 "$WORK/release.pub.b64")..."
}

demo_signature() (
    say "release-gate: signature and version of an update artifact"
    cd "$WORK"
    head -c 1048576 /dev/urandom >update.bin
    local comment
    comment=$(printf 'timestamp:%s\tversion:1.4.0' "$(date +%s)")
    show "minisign -S -s release.sec -m update.bin -t 'timestamp:...<TAB>version:1.4.0'"
    minisign -S -s release.sec -m update.bin -x update.minisig -t "$comment" >/dev/null
    show "base64 -w0 update.minisig >update.sig.b64"
    envelope update.minisig update.sig.b64

    echo "-- the signed version:"
    gate "$RELEASE_GATE" release.pub.b64 update.bin update.sig.b64 1.4.0
    echo "-- another version than the signed one:"
    gate "$RELEASE_GATE" release.pub.b64 update.bin update.sig.b64 1.5.0
    echo "-- one byte of the artifact changed:"
    printf 'x' | dd of=update.bin bs=1 seek=1000 conv=notrunc status=none
    gate "$RELEASE_GATE" release.pub.b64 update.bin update.sig.b64 1.4.0
)

# ---------------------------------------------------------------------------
# Further sections (demo_bundle, demo_extension) are added here, each as one
# function using $RELEASE_GATE, $ADDON_GATE, $WORK and the key in
# $WORK/release.{pub,sec,pub.b64}, and called from main below.
# ---------------------------------------------------------------------------

main() {
    setup_and_build
    make_workdir
    demo_signature
    # demo_bundle
    # demo_extension
    say "Done"
}

main "$@"
