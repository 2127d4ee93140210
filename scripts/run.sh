#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tarvelo. The first start copies the sample
# site list next to the executable, where the program looks for "配置.txt".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DTARVELO_BUILD_TESTS=OFF -DTARVELO_BUILD_BENCH=OFF
site_list="build/bin/配置.txt"
[[ -e "$site_list" ]] || cp "sample/配置.txt" "$site_list"
exec build/bin/tarvelo
