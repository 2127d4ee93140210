#!/usr/bin/env bash
# Builds the benchmarks in Release (in build-release/, or $TARVELO_BENCH_BUILD_DIR) and
# runs them: text conversion throughput; a query pass at 1 to 100 threads beside bare
# libcurl, with and without the history, and paced; the window's answers during a
# 10,000-row pass; opening site lists large and hostile; upgrading a large history; a
# report over a year of daily passes.
# Arguments go to the query bench. Figures mean most on a quiet machine: the load is
# printed first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${TARVELO_BENCH_BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELO_BUILD_TESTS=OFF -DTARVELO_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target text_bench query_bench window_bench load_bench history_bench report_bench
echo "machine: $(nproc) CPUs,$(uptime | sed 's/.*,  *load/ load/')"
"$build_dir"/bin/text_bench
"$build_dir"/bin/query_bench "$@"
echo
"$build_dir"/bin/window_bench
echo
"$build_dir"/bin/load_bench
echo
"$build_dir"/bin/history_bench
echo
"$build_dir"/bin/report_bench
