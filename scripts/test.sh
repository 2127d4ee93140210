#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test suite. Window tests
# run on Qt's offscreen platform, so no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DTARVELO_BUILD_TESTS=ON -DTARVELO_BUILD_BENCH=ON
cd "${TARVELO_BUILD_DIR:-build}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j 2
