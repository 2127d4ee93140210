#!/usr/bin/env bash
# Builds and runs the benchmarks: text conversion throughput, then a query pass against a
# local server that answers every request after 50 ms, then opening site lists large and
# hostile. Arguments go to the query bench.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DTARVELO_BUILD_TESTS=ON -DTARVELO_BUILD_BENCH=ON
build/bin/text_bench
build/bin/query_bench "$@"
build/bin/load_bench
