#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures and builds;
# quiet when there is nothing to do. See usage below.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/setup.sh [--no-build] [--jobs N]
Installs the Debian packages the project needs (only those missing; as root or with sudo),
then configures and builds the project. Says nothing when there is nothing to do.
  --no-build  install the packages only
  --jobs N    build with N jobs at once (default: $JOBS, or the number of processors)
Environment: BUILD_DIR, the build directory (default: build/ in the repository);
BUILD_TYPE, the CMake build type (default: RelWithDebInfo); JOBS, as --jobs.
EOF
}

wrong_usage() {
  printf 'setup.sh: %s\n' "$1" >&2
  usage >&2
  exit 2
}

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
jobs="${JOBS:-$(nproc)}"
build=1
while (($#)); do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --no-build) build=0 ;;
    --jobs)
      (($# > 1)) || wrong_usage "--jobs needs a value"
      jobs="$2"
      shift
      ;;
    --jobs=*) jobs="${1#--jobs=}" ;;
    -*) wrong_usage "unknown option \"$1\"" ;;
    *) wrong_usage "unexpected argument \"$1\"" ;;
  esac
  shift
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] ||
  wrong_usage "--jobs (or JOBS) takes a number of jobs from 1 up, not \"$jobs\""

packages=(
  build-essential cmake pkg-config git clang-format time locales clang libclang-rt-14-dev
  libsqlite3-dev sqlite3 libicu-dev nlohmann-json3-dev liburiparser-dev uuid-dev
  libcurl4-openssl-dev libcpp-httplib-dev
  libtesseract-dev tesseract-ocr-jpn tesseract-ocr-eng
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libavdevice-dev ffmpeg
  libturbojpeg0-dev libglib2.0-dev libjavascriptcoregtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  imagemagick fonts-ipafont-gothic dbus xvfb
  tesseract-ocr fonts-noto-cjk fonts-noto-cjk-extra fonts-vlgothic fonts-ipafont-mincho
  fonts-ipaexfont-mincho fonts-mplus fonts-takao-gothic
)

# One question to dpkg for all of them.
# (It fails when any of them is unknown to it, which only means that one is missing.)
installed=" $({ dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null ||
  true; } | sed -n 's/^installed //p' | tr '\n' ' ')"
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

((build)) || exit 0

cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
# Only the work done shows (and every warning or error): a target that is up to date says nothing.
cmake --build "$build_dir" -j"$jobs" 2>&1 | { grep -v -E '^\[ *[0-9]+%\] Built target ' || true; }
