#!/usr/bin/env bash
# Builds every libFuzzer harness fuzz/<name>.cpp into fuzz/build/<name>.
# Install the compiler first: VELKOR_SETUP_FUZZ=1 bash scripts/setup.sh
#
# A harness names what it links in two comment lines near its top:
#   // fuzz-sources: platform/base64/src/*.cpp envelope/src/*.cpp   (globs from the repo root)
#   // fuzz-libs: -lsodium -licuuc                                    (optional)
#
# Usage: bash fuzz/build.sh [name ...]   (default: all harnesses)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT="$ROOT/fuzz/build"
mkdir -p "$OUT/obj"

CXX=${CXX:-clang++-16}
# libstdc++ 12 guards <expected> behind the C++20 concepts level; clang 16
# implements it but reports an older value.
FLAGS=(-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -g -O1
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$ROOT")

field() {  # field FILE NAME -> the value of "// NAME: ..." or nothing
    sed -n "s|^// $2: *||p" "$1" | head -n 1
}

# An object is rebuilt when it or its dependency list is missing, or when any
# file it was compiled from (source or header) is newer.
stale() {
    local object=$1 dep
    [[ -f "$object" && -f "$object.d" ]] || return 0
    for dep in $(sed -e 's|^[^:]*:||' -e 's|\\$||' "$object.d"); do
        [[ "$dep" -nt "$object" ]] && return 0
    done
    return 1
}

build() {
    local name=$1 harness="$ROOT/fuzz/$1.cpp"
    local sources libs
    if [[ ! -f "$harness" ]]; then
        echo "fuzz: no harness fuzz/$name.cpp" >&2
        return 1
    fi
    sources=$(field "$harness" fuzz-sources)
    libs=$(field "$harness" fuzz-libs)
    local objects=()
    local source
    for source in $sources; do   # unquoted on purpose: the globs expand here
        [[ -f "$source" ]] || continue
        local object="$OUT/obj/$(echo "$source" | tr '/' '_').o"
        if stale "$object"; then
            "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer-no-link -MMD -MF "$object.d" -c "$source" -o "$object"
        fi
        objects+=("$object")
    done
    echo "fuzz: building $name"
    # shellcheck disable=SC2086
    "$CXX" "${FLAGS[@]}" "$harness" "${objects[@]}" -o "$OUT/$name" $libs
}

names=("$@")
if ((${#names[@]} == 0)); then
    for harness in fuzz/*.cpp; do
        names+=("$(basename "$harness" .cpp)")
    done
fi
for name in "${names[@]}"; do
    build "$name"
done
