#!/usr/bin/env bash
# Builds the Debian package: a stripped Release build (in build-package/, or
# $TARVELO_PACKAGE_BUILD_DIR) with Debian's hardening flags, installed under /usr by
# CPack, Depends computed by dpkg-shlibdeps. Prints the .deb's path on the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh --package
build_dir=${TARVELO_PACKAGE_BUILD_DIR:-build-package}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
fi
# Debian's flags (fortify, stack protector, full RELRO, PIE), less debug info, which
# the package strips anyway, and less the source path, which ccache would hash; no
# compiler name in our objects' .comment sections.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /') -fno-ident"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTARVELO_BUILD_TESTS=OFF -DTARVELO_BUILD_BENCH=OFF -DTARVELO_QT_ASSERTS=OFF -DTARVELO_SANITIZE= \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
rm -f "$build_dir"/tarvelo_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls "$root/$build_dir"/tarvelo_*.deb
