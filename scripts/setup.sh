#!/usr/bin/env bash
# Make sure the Debian 12 packages JIBESTER needs are installed. Runs before
# every `make`, so it stays silent when nothing is missing.
#
#   scripts/setup.sh run    what building and running the program need
#   scripts/setup.sh test   that, and what the tests, benchmarks, fuzzing and
#                           the web page need (the default)
#
# Exit status: 0 when everything is there, 1 when packages are missing and
# cannot be installed, 75 when another package manager holds apt's lock (try
# again once it is done).
set -euo pipefail

# Building and running the program.
run_packages=(
    cmake g++ make pkg-config
    libsdl2-dev libx11-dev libncurses-dev libchafa-dev libpng-dev zlib1g-dev
    console-data                     # the 8x16 VGA font embedded at build time
    libavcodec-dev libavformat-dev   # --video's sound encoders and containers
    libx264-dev                      # --video's H.264, driven directly to skip unchanged blocks
)

# Testing, benchmarks, fuzzing, formatting and the web page.
test_packages=(
    clang clang-format               # fuzzing, and `make format`
    libgtest-dev libgmock-dev libbenchmark-dev
    tmux xvfb xauth                  # drive the terminal and window front ends in tests
    python3                          # the benchmark scripts
    desktop-file-utils appstream     # check the desktop entry and the metainfo
    mandoc                           # check the manual page
    file                             # tell that the installed binary is stripped
    emscripten binaryen nodejs googletest  # the web page, and its unit tests under node
    chromium chromium-driver firefox-esr  # the web page's tests in real browsers
    pulseaudio pulseaudio-utils      # a sound server of the tests' own, recorded with parec
    ffmpeg                           # ffprobe and ffmpeg read the videos back
    libswscale-dev                   # the video tests turn the decoded frames into RGB
)

case "${1:-test}" in
    run) packages=("${run_packages[@]}") ;;
    test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
    *)
        echo "usage: scripts/setup.sh [run | test]" >&2
        exit 2
        ;;
esac

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$p")
done

((${#missing[@]} == 0)) && exit 0

if [[ $(id -u) != 0 ]]; then
    echo "setup: missing packages; please run:" >&2
    echo "sudo apt-get install -y ${missing[*]}"
    exit 1
fi

# apt-get, with its errors shown as they come and kept to tell a held lock
# (in English, so that the lock's message reads the same in every locale).
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
apt_get() {
    # A pipeline, not a process substitution, so that tee has written every
    # error to the file before it is read.
    if { LC_ALL=C.UTF-8 LANGUAGE='' apt-get "$@" 2>&1 1>&3 | tee "$errors" >&2; } 3>&1; then
        return 0
    fi
    if grep -q "Could not get lock" "$errors"; then
        echo "setup: another package manager is running (it holds apt's lock);" \
            "try again once it has finished" >&2
        exit 75
    fi
    echo "setup: apt-get $1 failed" >&2
    exit 1
}

echo "setup: installing ${missing[*]}" >&2
apt_get update
# console-data asks debconf questions; take the defaults.
DEBIAN_FRONTEND=noninteractive apt_get install -y --no-install-recommends "${missing[@]}"
