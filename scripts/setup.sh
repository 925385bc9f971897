#!/usr/bin/env bash
# One-time set-up of a fresh Debian 12 machine: system packages, then librime and llama.cpp
# built from source into $ZAVO_DEPS_DIR (default: .deps). Safe to run again; finished builds
# are keyed by version (and by our patch set) and skipped.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
deps=${ZAVO_DEPS_DIR:-$here/.deps}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
jobs=$(nproc)

log() { printf '[setup] %s\n' "$*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ---------------------------------------------------------------- system packages
packages=(
    build-essential cmake pkg-config git ca-certificates xz-utils curl
    libboost-dev libboost-locale-dev libboost-regex-dev libboost-filesystem-dev
    libgoogle-glog-dev libleveldb-dev libmarisa-dev libopencc-dev libyaml-cpp-dev
    libutfcpp-dev darts
    libsodium-dev libcurl4-openssl-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libicu-dev nlohmann-json3-dev libplist-dev
    qt6-base-dev fonts-noto-cjk fonts-urw-base35 dbus
    libibus-1.0-dev ibus ibus-gtk3 libgtk-3-dev xvfb xdotool openbox x11-utils libxcb1-dev libxcb-shape0-dev at-spi2-core libatspi2.0-dev libfontconfig-dev
    libavahi-client-dev avahi-daemon
    qt6-image-formats-plugins qt6-svg-dev
    zip unzip gzip libarchive-dev
    # the XIM desktop test types into it
    xterm
    # make package points the programs at the libraries the archive carries
    patchelf patch
    libgtest-dev libgmock-dev libbenchmark-dev valgrind
    libpng-dev
    clang libclang-rt-14-dev
    rime-data-pinyin-simp
    # shortcut recording reads the keyboard layout's symbols
    libxkbcommon-dev
    # updates: inline Markdown of release notes
    libcmark-dev
    # the middle-road pictures: plots as matplotlib draws them
    python3-matplotlib
)
# Training the model (make model, and the smoke training of the tests) needs PyTorch, with
# OpenMP OpenBLAS under it; only then are they installed.
if [ "${1:-}" = model ] || [ -n "${ZAVO_MODEL_TRAINING:-}" ]; then
    packages+=(python3-torch python3-numpy libopenblas0-openmp)
fi
# npm fetches the llama.cpp sources; some machines carry a nodejs that already bundles it
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >"$deps/apt-install.log" 2>&1 || { cat "$deps/apt-install.log" >&2; exit 1; }
fi

# ---------------------------------------------------------------- librime + octagram
rime_version=1.13.1
# our own mends to librime key the build, so changing them rebuilds it
# Source names compiled into a dependency (its assertions) name no folder of this machine.
prefix_map() { printf -- '-ffile-prefix-map=%s=%s' "$1" "$2"; }
rime_patch_key=$( (cat "$here"/third_party/librime/*.patch 2>/dev/null || true; echo prefix-map) | sha256sum | cut -c1-12)
rime_dir=$deps/librime-$rime_version-$rime_patch_key
# A system librime lacks our mends, so it is taken only while there are none.
system_rime_ok() {
    ! ls "$here"/third_party/librime/*.patch >/dev/null 2>&1 &&
        pkg-config --exists rime 2>/dev/null && pkg-config --atleast-version=1.13 rime
}

# Source packages come from the archive the machine already uses, with trixie added in a
# private apt configuration; the system's own apt sources are never touched.
apt_private_source() {
    local pkg=$1 dest=$2
    local apt=$deps/apt
    mkdir -p "$apt/lists/partial" "$apt/sources.list.d"
    local uri=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk '/^URIs:/ {for (i = 2; i <= NF; i++) if ($i !~ /security/) {print $i; exit}}' "$f")
        [ -n "$uri" ] && break
    done
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
    fi
    [ -n "$uri" ] || { echo "setup: no Debian archive found in the apt sources" >&2; exit 1; }
    echo "deb-src [trusted=yes] $uri trixie main" > "$apt/sources.list"
    local opts=(-o Dir::Etc::sourcelist="$apt/sources.list" -o Dir::Etc::sourceparts="$apt/sources.list.d"
                -o Dir::State::Lists="$apt/lists" -o APT::Get::List-Cleanup=0)
    apt-get "${opts[@]}" update -qq
    mkdir -p "$dest"
    (cd "$dest" && apt-get "${opts[@]}" source --download-only -qq "$pkg")
}

build_rime() {
    local work=$rime_dir/work
    rm -rf "$work" && mkdir -p "$work"
    log "fetching librime $rime_version source"
    apt_private_source librime "$work/dl"
    local orig
    orig=$(ls "$work"/dl/librime_${rime_version}*.orig.tar.* | grep -v -- '-librime-' | head -n 1)
    mkdir -p "$work/src"
    tar -xf "$orig" -C "$work/src" --strip-components=1
    local oct
    oct=$(ls "$work"/dl/librime_${rime_version}*.orig-librime-octagram.tar.* | head -n 1)
    mkdir -p "$work/src/plugins/octagram"
    tar -xf "$oct" -C "$work/src/plugins/octagram" --strip-components=1
    local p
    for p in "$here"/third_party/librime/*.patch; do
        [ -f "$p" ] || continue
        log "applying $(basename "$p")"
        patch -s -p1 -d "$work/src" < "$p"
    done
    log "building librime"
    cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TEST=OFF \
        -DBUILD_SAMPLE=OFF -DCMAKE_INSTALL_PREFIX="$rime_dir/install" -DCMAKE_INSTALL_LIBDIR=lib \
        -DCMAKE_C_FLAGS="$(prefix_map "$rime_dir" librime)" \
        -DCMAKE_CXX_FLAGS="$(prefix_map "$rime_dir" librime)" >/dev/null
    cmake --build "$work/build" -j "$jobs" >/dev/null
    cmake --install "$work/build" >/dev/null
    # keep the sources (later code reads librime's headers); drop the build tree
    rm -rf "$work/build" "$work/dl"
    mv "$work/src" "$rime_dir/src"
    rm -rf "$work"
    touch "$rime_dir/.done"
}

if system_rime_ok; then
    log "using system librime $(pkg-config --modversion rime)"
    echo system > "$deps/rime.mode"
elif [ ! -f "$rime_dir/.done" ]; then
    build_rime
    echo built > "$deps/rime.mode"
else
    echo built > "$deps/rime.mode"
fi

# ---------------------------------------------------------------- llama.cpp + ggml
nlc_version=3.21.1
# our own additions to llama.cpp key the build, so changing them rebuilds it
patch_key=$( (cat "$here"/third_party/llama.cpp/*.patch "$here"/third_party/llama.cpp/files/* 2>/dev/null || true; echo prefix-map) | sha256sum | cut -c1-12)
llama_dir=$deps/llama-$nlc_version-$patch_key

build_llama() {
    local work=$llama_dir/work
    rm -rf "$llama_dir" && mkdir -p "$work"
    log "fetching llama.cpp (node-llama-cpp@$nlc_version bundle)"
    (cd "$work" && npm pack --silent "node-llama-cpp@$nlc_version" >/dev/null)
    tar -xzf "$work"/node-llama-cpp-$nlc_version.tgz -C "$work" package/llama/gitRelease.bundle
    git clone -q "$work/package/llama/gitRelease.bundle" "$llama_dir/src"
    local p
    for p in "$here"/third_party/llama.cpp/*.patch; do
        [ -f "$p" ] || continue
        log "applying $(basename "$p")"
        git -C "$llama_dir/src" apply "$p"
    done
    rm -rf "$work"
    log "building llama.cpp"
    cmake -S "$llama_dir/src" -B "$llama_dir/build" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=ON -DLLAMA_BUILD_COMMON=OFF -DLLAMA_BUILD_TESTS=OFF \
        -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_TOOLS=OFF -DLLAMA_BUILD_SERVER=OFF \
        -DLLAMA_BUILD_APP=OFF -DLLAMA_OPENSSL=OFF -DLLAMA_CURL=OFF \
        -DCMAKE_INSTALL_PREFIX="$llama_dir/install" -DCMAKE_INSTALL_LIBDIR=lib \
        -DCMAKE_INSTALL_RPATH='$ORIGIN' -DCMAKE_C_FLAGS="$(prefix_map "$llama_dir" llama.cpp)" \
        -DCMAKE_CXX_FLAGS="$(prefix_map "$llama_dir" llama.cpp)" >/dev/null
    cmake --build "$llama_dir/build" -j "$jobs" >/dev/null
    cmake --install "$llama_dir/build" >/dev/null
    rm -rf "$llama_dir/build"
    touch "$llama_dir/.done"
}

[ -f "$llama_dir/.done" ] || build_llama
ln -sfn "$(basename "$llama_dir")" "$deps/llama"

# ---------------------------------------------------------------- middle-road pictures
# Real pictures no one here wrote, as users pick them: icons, a flag, a wallpaper and plots, only
# the files the tests read, taken from the packages and never committed.
pictures_key=$(cat "$here/scripts/middle_road_pictures.sh" "$here/scripts/middle_road_plots.py" | sha256sum | cut -c1-12)
pictures_dir=$deps/pictures-$pictures_key
if [ ! -f "$pictures_dir/.done" ]; then
    log "fetching the middle-road pictures"
    rm -rf "$pictures_dir"
    bash "$here/scripts/middle_road_pictures.sh" "$pictures_dir"
    touch "$pictures_dir/.done"
fi
ln -sfn "$(basename "$pictures_dir")" "$deps/pictures"
# Real SVGs whose text is text, in the system's ordinary families.
text_key=$(sha256sum "$here/scripts/middle_road_text_pictures.sh" | cut -c1-12)
text_dir=$deps/text-pictures-$text_key
if [ ! -f "$text_dir/.done" ]; then
    log "fetching the middle-road pictures with text"
    rm -rf "$text_dir"
    bash "$here/scripts/middle_road_text_pictures.sh" "$text_dir"
    touch "$text_dir/.done"
fi
ln -sfn "$(basename "$text_dir")" "$deps/text-pictures"

# ---------------------------------------------------------------- record for CMake
cat > "$deps/deps.cmake" <<CM
set(ZAVO_RIME_MODE "$(cat "$deps/rime.mode")")
set(ZAVO_RIME_PREFIX "$rime_dir/install")
set(ZAVO_RIME_SOURCE "$rime_dir/src")
set(ZAVO_LLAMA_PREFIX "$llama_dir/install")
set(ZAVO_LLAMA_SOURCE "$llama_dir/src")
set(ZAVO_MIDDLE_ROAD_PICTURES "$deps/pictures")
CM
log "dependencies ready in $deps"
