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
    say "Building the three programs (release preset)"
    cmake --preset release >/dev/null
    cmake --build --preset release --target release-gate addon-gate release-pack
    RELEASE_GATE="$ROOT/build/release/tools/release-gate/release-gate"
    ADDON_GATE="$ROOT/build/release/tools/addon-gate/addon-gate"
    RELEASE_PACK="$ROOT/build/release/tools/release-pack/release-pack"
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
# function using $RELEASE_GATE, $ADDON_GATE, $RELEASE_PACK, $WORK and the key
# in $WORK/release.{pub,sec,pub.b64}, and called from main below.
# ---------------------------------------------------------------------------

# ---------------------------------------------------------------------------
# demo_bundle: update bundles for the three targets, packed by release-pack
# (which writes package.json), signed, and verified by release-gate with a
# bundle target
# ---------------------------------------------------------------------------
demo_bundle() (
    say "release-pack and release-gate: update bundles, unpacked and checked in a private directory"
    cd "$WORK"
    local comment target
    comment=$(printf 'timestamp:%s\tversion:1.4.0' "$(date +%s)")
    for target in darwin-aarch64 windows-x86_64 windows-aarch64; do
        local root="bundle-$target"
        if [[ $target == darwin-aarch64 ]]; then
            mkdir -p "$root/Vel Kor.app/Contents/MacOS" "$root/Vel Kor.app/Contents/Resources"
            printf '#!/bin/sh\necho "Vel Kor"\n' >"$root/Vel Kor.app/Contents/MacOS/velkor-desktop"
            chmod 755 "$root/Vel Kor.app/Contents/MacOS/velkor-desktop"
            echo '<plist version="1.0"/>' >"$root/Vel Kor.app/Contents/Info.plist"
            echo 'hello' >"$root/Vel Kor.app/Contents/Resources/greeting 'quoted'.txt"
            ln -s "Resources/greeting 'quoted'.txt" "$root/Vel Kor.app/Contents/greeting"
        else
            mkdir -p "$root/resources"
            printf 'MZ sample for %s\n' "$target" >"$root/velkor-desktop.exe"
            head -c 65536 /dev/urandom >"$root/resources/app.pak"
        fi
        echo "-- $target:"
        gate "$RELEASE_PACK" bundle "$root" "$target" 1.4.0 "$target.tar.gz"
        show "minisign -S -s release.sec -m $target.tar.gz -t 'timestamp:...<TAB>version:1.4.0'"
        minisign -S -s release.sec -m "$target.tar.gz" -x "$target.minisig" -t "$comment" >/dev/null
        envelope "$target.minisig" "$target.sig.b64"
        gate "$RELEASE_GATE" release.pub.b64 "$target.tar.gz" "$target.sig.b64" 1.4.0 "$target"
    done

    echo "-- packing the same tree again gives the same bytes:"
    "$RELEASE_PACK" bundle bundle-windows-x86_64 windows-x86_64 1.4.0 again.tar.gz >/dev/null
    show "cmp windows-x86_64.tar.gz again.tar.gz"
    cmp windows-x86_64.tar.gz again.tar.gz && echo "identical"

    echo "-- a tampered bundle: unpacked, a file added, packed again with GNU tar and signed again:"
    mkdir tampered
    tar -xzf windows-x86_64.tar.gz -C tampered
    echo 'patched' >tampered/resources/extra.txt
    (cd tampered && tar --format=gnu -czf ../tampered.tar.gz -- *)
    minisign -S -s release.sec -m tampered.tar.gz -x tampered.minisig -t "$comment" >/dev/null
    envelope tampered.minisig tampered.sig.b64
    gate "$RELEASE_GATE" release.pub.b64 tampered.tar.gz tampered.sig.b64 1.4.0 windows-x86_64
    echo "-- the darwin bundle asked for as a Windows bundle:"
    gate "$RELEASE_GATE" release.pub.b64 darwin-aarch64.tar.gz darwin-aarch64.sig.b64 1.4.0 windows-x86_64
    echo "-- a tree the gate would refuse is refused before anything is written (a link out of it):"
    ln -s ../../release.sec bundle-windows-aarch64/resources/key
    gate "$RELEASE_PACK" bundle bundle-windows-aarch64 windows-aarch64 1.4.0 refused.tar.gz
    [[ -e refused.tar.gz ]] || echo "(no refused.tar.gz was written)"
)

# ---------------------------------------------------------------------------
# demo_extension: an extension package packed by release-pack, signed and
# checked by addon-gate
# ---------------------------------------------------------------------------
demo_extension() (
    say "release-pack and addon-gate: a signed extension package"
    cd "$WORK"
    mkdir -p ext/bin ext/workspace ext/scripts
    cat >ext/manifest.json <<'JSON'
{
  "id": "sample-notes",
  "name": "Sample Notes",
  "version": "1.0.0",
  "protocol": 1,
  "minAppVersion": "2.0.0",
  "background": {"kind": "native", "entry": "bin/notes-helper", "target": "darwin-aarch64"},
  "workspace": {
    "icon": "workspace/icon.png",
    "page": "workspace/index.html",
    "tabs": [{"id": "notes", "title": "Notes"}, {"id": "archive", "title": "Archiv", "titleEn": "Archive"}]
  },
  "content": [{"matches": ["https://notes.example/*"], "script": "scripts/page.js",
               "runAt": "documentReady", "world": "isolated"}],
  "nativeFiles": ["bin/notes-helper"],
  "dataVersion": 1
}
JSON
    printf '\211PNG\r\n\032\n' >ext/workspace/icon.png
    echo '<!doctype html><title>Notes</title>' >ext/workspace/index.html
    echo 'document.title += " (notes)";' >ext/scripts/page.js
    printf '#!/bin/sh\necho notes\n' >ext/bin/notes-helper
    chmod 755 ext/bin/notes-helper
    gate "$RELEASE_PACK" extension ext notes.zip
    show "minisign -S -s release.sec -m notes.zip -x notes.minisig"
    minisign -S -s release.sec -m notes.zip -x notes.minisig >/dev/null
    envelope notes.minisig notes.sig.b64

    echo "-- the assigned release, on an App of the right version and target:"
    gate "$ADDON_GATE" release.pub.b64 notes.zip notes.sig.b64 sample-notes 1.0.0 2.3.0 darwin-aarch64
    echo "-- the same package on an App for another target:"
    gate "$ADDON_GATE" release.pub.b64 notes.zip notes.sig.b64 sample-notes 1.0.0 2.3.0 windows-x86_64
    echo "-- a package holding a symbolic link: release-pack refuses to pack it ..."
    ln -s ../bin/notes-helper ext/scripts/helper
    gate "$RELEASE_PACK" extension ext linked.zip
    echo "-- ... and addon-gate refuses the same directory zipped with its link (zip -y) and signed:"
    (cd ext && zip -q -r -X -y ../linked.zip .)
    minisign -S -s release.sec -m linked.zip -x linked.minisig >/dev/null
    envelope linked.minisig linked.sig.b64
    gate "$ADDON_GATE" release.pub.b64 linked.zip linked.sig.b64 sample-notes 1.0.0 2.3.0 darwin-aarch64
)

main() {
    setup_and_build
    make_workdir
    demo_signature
    demo_bundle
    demo_extension
    say "Done"
}

main "$@"
