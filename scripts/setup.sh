#!/usr/bin/env bash
# Make sure the Debian 12 packages needed to build, run and test JIBESTER are
# installed. Runs before every `make`, so it stays silent when nothing is missing.
set -euo pipefail

packages=(
    cmake g++ make pkg-config clang clang-format
    libsdl2-dev libx11-dev libncurses-dev libchafa-dev libpng-dev zlib1g-dev
    console-data                     # the 8x16 VGA font embedded at build time
    libgtest-dev libgmock-dev libbenchmark-dev
    tmux xvfb xauth                  # drive the terminal and window front ends in tests
    python3                          # the benchmark scripts
    desktop-file-utils appstream     # check the desktop entry and the metainfo
    emscripten binaryen nodejs googletest  # the web page, and its unit tests under node
    chromium chromium-driver         # the web page's tests in a real browser
    pulseaudio pulseaudio-utils      # a sound server of the tests' own, recorded with parec
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$p")
done

((${#missing[@]} == 0)) && exit 0

if ((EUID == 0)); then
    echo "setup: installing ${missing[*]}" >&2
    apt-get update
    # console-data asks debconf questions; take the defaults.
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
else
    echo "setup: missing packages; please run:" >&2
    echo "sudo apt-get install -y ${missing[*]}"
    exit 1
fi
