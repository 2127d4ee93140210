#!/usr/bin/env bash
# Installs, from Debian's archive, whatever of the build and test dependencies is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev
  # Debian's Qt Charts package leaves out the OpenGL module its CMake files ask for.
  qt6-charts-dev libqt6opengl6-dev
  # The window draws the report's SVG charts into its PDF; the PDF tests read the file
  # back with poppler's pdftotext and pdfinfo.
  qt6-svg-dev poppler-utils
  libcurl4-openssl-dev libicu-dev libsqlite3-dev
  # Pages the look-ups could not read are kept gzip-compressed.
  zlib1g-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  libtomlplusplus-dev libcli11-dev
  # The window's text is set in Noto CJK; the PDF report's in WenQuanYi Micro Hei, whose
  # characters read back from the PDF as written (see gui/report/report_pages.cpp).
  fonts-noto-cjk fonts-wqy-microhei
  ccache
  clang libclang-rt-14-dev
  clang-format python3
)
# clang builds the fuzz targets; libclang-rt-14-dev holds libFuzzer and clang's
# sanitizer runtimes (GCC's come with g++). clang-format and python3 check the code's
# form and the folders' layers before anything is built.
for option in "$@"; do
  case $option in
  --with-display) packages+=(xvfb xauth) ;;
  --dev-tools) packages+=(clang-tidy) ;;
  # Building the .deb (scripts/package.sh) and checking it as a distribution would.
  --package) packages+=(dpkg-dev file librsvg2-bin lintian desktop-file-utils appstream) ;;
  # Drawing the report as a browser shows it (scripts/report-screenshots.sh).
  --report-check) packages+=(chromium) ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
