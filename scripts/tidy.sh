#!/usr/bin/env bash
# Runs clang-tidy with the checks in .clang-tidy over every source file of src/, bench/
# and tests/, and fails on any finding. It takes longer than the test command's other
# stages (a whole-tree run is CPU-bound at about 20 minutes on two cores), so it is run
# by hand before a change lands, not on every CI run. Arguments narrow it to the files
# whose paths match them, e.g. `scripts/tidy.sh src/query/`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --dev-tools
build_dir=${TARVELO_TIDY_BUILD_DIR:-build-tidy}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVELO_BUILD_TESTS=ON -DTARVELO_BUILD_BENCH=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# The windows' sources include what moc and rcc write, so those must exist first.
mapfile -t generated < <(ninja -C "$build_dir" -t targets all | sed -n 's/^\([^:]*_autogen\): .*/\1/p')
cmake --build "$build_dir" -j "$(nproc)" --target "${generated[@]}" >/dev/null
filters=("$@")
[[ ${#filters[@]} -gt 0 ]] || filters=("$PWD/(src|bench|tests)/")
log=$build_dir/clang-tidy.log
run-clang-tidy -quiet -p "$build_dir" -j "$(nproc)" "${filters[@]}" >"$log" 2>&1 || true
# run-clang-tidy's own exit status also counts compiler notes; a finding is a line
# naming a check in brackets (colours stripped, since it asks for them even in a pipe).
# Only our own files count: not what moc wrote into the build tree, not Qt's headers.
findings=$build_dir/clang-tidy-findings.txt
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E "^$PWD/(src|bench|tests)/.*(warning|error): .*\[[a-zA-Z0-9,.-]+\]\$" \
  | sort -u >"$findings" || true
if [[ -s "$findings" ]]; then
  cat "$findings"
  echo "clang-tidy: $(wc -l <"$findings") findings (all of its output: $log)" >&2
  exit 1
fi
echo "clang-tidy: no findings"
