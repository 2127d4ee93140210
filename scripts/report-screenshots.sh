#!/usr/bin/env bash
# Looks at the report as people will: makes a small history (3 sites, 90 daily passes)
# and its HTML and PDF reports with report_bench, then has headless Chromium draw the
# HTML wide and at a phone's width and poppler draw the PDF's second page, into docs/
# (or the folder given). Chromium and poppler come from Debian's archive.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
scripts/install-deps.sh --report-check
build_dir=${TARVELO_BENCH_BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELO_BUILD_TESTS=OFF -DTARVELO_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target report_bench
sample=$(mktemp -d)
trap 'rm -rf "$sample"' EXIT
"$build_dir"/bin/report_bench --sites 3 --passes 90 --keep "$sample"
mkdir -p "$out"
shoot() {  # width height picture
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size="$1,$2" \
    --screenshot="$3" "file://$sample/report.html" 2>/dev/null
}
shoot 1000 1700 "$out/report-html.png"
shoot 390 1400 "$out/report-html-phone.png"
pdftoppm -png -r 70 -f 2 -l 2 -singlefile "$sample/report.pdf" "$out/report-pdf-page"
echo "pages: $(pdfinfo "$sample/report.pdf" | sed -n 's/^Pages: *//p'); pictures in $out/"
