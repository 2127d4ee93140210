#!/usr/bin/env bash
# Installs what is missing, then builds and runs every configuration CI enforces:
#   form    the folders' layers drawn from the includes (scripts/folder-levels.py) and
#           clang-format's dry run over every C++ file, any difference an error
#   normal  the RelWithDebInfo build with Qt's assertions kept (QT_FORCE_ASSERTS) and the
#           team's warning set as errors (TARVELO_STRICT_WARNINGS), every suite; window tests run on Qt's offscreen platform, so no display is needed
#   asan    the core suites under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan    the query, web, session, history and batch suites under ThreadSanitizer
#   fuzz    each libFuzzer target (clang) over its seed corpus, then on new inputs for
#           TARVELO_FUZZ_SECONDS (default 45) each
#   package the Debian package (scripts/package.sh), checked by lintian,
#           desktop-file-validate and appstreamcli, unpacked into a scratch root and run
#           there (scripts/check-package.sh)
# Any sanitizer finding, failed test or fuzzer crash fails the run. TARVELO_STAGES picks
# stages (default "form normal asan tsan fuzz package"); each stage's time is printed at the end.
# Build directories: $TARVELO_BUILD_DIR (default build) and the same name with -asan,
# -tsan, -fuzz and -package after it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh

build_dir=${TARVELO_BUILD_DIR:-build}
stages=${TARVELO_STAGES:-form normal asan tsan fuzz package}
fuzz_seconds=${TARVELO_FUZZ_SECONDS:-45}
jobs=$(nproc)

# A compiler cache makes a second run cheap. Paths are hashed relative to the clone, so
# a fresh clone in another folder still finds what an earlier one compiled.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
fi
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}")
# The sanitized builds need only line tables for their reports, and full debug info
# would multiply the compile time of the test files. Without NDEBUG, assert() runs.
checked=("${common[@]}" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1")

timings=()
stage_start=0
stage() {
  echo
  echo "==================================================================="
  echo "== $*"
  echo "==================================================================="
  stage_start=$SECONDS
}
stage_done() {
  timings+=("$(printf '%-58s %4d:%02d' "$1" $(((SECONDS - stage_start) / 60)) $(((SECONDS - stage_start) % 60)))")
}

# The names of the tests (which are also their targets) whose labels match $2.
tests_labelled() {
  ctest --test-dir "$1" -N -L "$2" | sed -n 's/^ *Test *#[0-9]*: //p'
}

# Configures $1 with the remaining arguments, builds the suites labelled $label there
# and runs them.
sanitized_suites() {
  local dir=$1 label=$2
  shift 2
  cmake -S . -B "$dir" "${checked[@]}" -DTARVELO_BUILD_TESTS=ON -DTARVELO_BUILD_BENCH=OFF "$@" >/dev/null
  mapfile -t suites < <(tests_labelled "$dir" "$label")
  if [[ ${#suites[@]} -eq 0 ]]; then
    echo "no suites labelled $label" >&2
    exit 1
  fi
  echo "suites: ${suites[*]}"
  cmake --build "$dir" -j "$jobs" --target "${suites[@]}"
  ctest --test-dir "$dir" --output-on-failure -j 2 -L "$label"
}

for name in $stages; do
  case $name in
  form)
    stage "the folders' layers and the code's formatting"
    python3 scripts/folder-levels.py
    # Every C++ file as .clang-format lays it out; `clang-format -i FILE` mends one.
    git ls-files -z 'src/*.h' 'src/*.cpp' 'bench/*.h' 'bench/*.cpp' 'tests/*.h' 'tests/*.cpp' \
      | xargs -0 clang-format --dry-run -Werror
    stage_done "form: folder layers and formatting"
    ;;
  normal)
    stage "normal build (RelWithDebInfo, Qt assertions on) and every test suite"
    TARVELO_BUILD_DIR=$build_dir scripts/build.sh -DTARVELO_BUILD_TESTS=ON -DTARVELO_BUILD_BENCH=ON \
      -DTARVELO_QT_ASSERTS=ON -DTARVELO_STRICT_WARNINGS=ON -DTARVELO_SANITIZE= "${launcher[@]}"
    stage_done "normal: build"
    stage_start=$SECONDS
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure -j 2 \
      | tee "$build_dir/ctest-output.txt"
    stage_done "normal: every suite"
    ;;
  asan)
    stage "core suites under AddressSanitizer + UndefinedBehaviorSanitizer"
    # A finding ends the test with a failure; leaks count as findings.
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      sanitized_suites "$build_dir-asan" core -DTARVELO_SANITIZE=address,undefined -DTARVELO_QT_ASSERTS=ON
    stage_done "asan+ubsan: core suites"
    ;;
  tsan)
    stage "query, web, session, history and batch suites under ThreadSanitizer"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
      sanitized_suites "$build_dir-tsan" '^(query|web|session|history|batch|pages)$' -DTARVELO_SANITIZE=thread
    stage_done "tsan: query, web, session, history and batch suites"
    ;;
  fuzz)
    stage "fuzz targets (clang, libFuzzer + ASan + UBSan): corpus, then ${fuzz_seconds} s of new inputs each"
    fuzz_dir=$build_dir-fuzz
    cmake -S . -B "$fuzz_dir" "${checked[@]}" -DCMAKE_CXX_COMPILER=clang++ -DTARVELO_BUILD_FUZZERS=ON \
      -DTARVELO_BUILD_TESTS=OFF -DTARVELO_BUILD_BENCH=OFF >/dev/null
    cmake --build "$fuzz_dir" -j "$jobs" --target fuzzers
    stage_done "fuzz: build"
    stage_start=$SECONDS
    # New inputs go to a scratch corpus in the build directory, never into the
    # repository; a crash leaves its input under artifacts/ to be added to the seeds.
    mkdir -p "$fuzz_dir/artifacts"
    run_fuzzer() {
      local target=$1 scratch=$fuzz_dir/corpus/$1
      mkdir -p "$scratch"
      if "$fuzz_dir/bin/$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$fuzz_dir/artifacts/$target-" "$scratch" "tests/fuzz/corpus/$target" \
        >"$fuzz_dir/$target.log" 2>&1; then
        echo "$target: passed, $(grep -o 'Done [0-9]* runs' "$fuzz_dir/$target.log" | tail -1 | cut -d' ' -f2) runs"
      else
        echo "$target: FAILED; its log follows. Add the input under $fuzz_dir/artifacts/ to tests/fuzz/corpus/$target/ once fixed."
        tail -n 60 "$fuzz_dir/$target.log"
        return 1
      fi
    }
    mapfile -t fuzzers < <(cd "$fuzz_dir/bin" && ls -- *_fuzz)
    # Two at a time, one per core.
    failed=0
    for ((i = 0; i < ${#fuzzers[@]}; i += 2)); do
      pids=()
      for target in "${fuzzers[@]:i:2}"; do
        run_fuzzer "$target" &
        pids+=($!)
      done
      for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
      done
    done
    stage_done "fuzz: ${#fuzzers[@]} targets"
    [[ $failed -eq 0 ]] || exit 1
    ;;
  package)
    stage "Debian package: build, check as a distribution would, install into a scratch root and run"
    TARVELO_PACKAGE_BUILD_DIR=$build_dir-package scripts/package.sh | tee "$build_dir-package.log"
    deb=$(tail -n 1 "$build_dir-package.log")
    rm -f "$build_dir-package.log"
    stage_done "package: build"
    stage_start=$SECONDS
    scripts/check-package.sh "$deb"
    stage_done "package: checks and installed run"
    ;;
  *)
    echo "unknown stage: $name" >&2
    exit 2
    ;;
  esac
done

echo
echo "==================================================================="
echo "== stage timings (min:s), total $((SECONDS / 60)):$(printf '%02d' $((SECONDS % 60)))"
echo "==================================================================="
printf '%s\n' "${timings[@]}"
# The full run's closing lines come last, where CI reads them.
if [[ -f $build_dir/ctest-output.txt && " $stages " == *" normal "* ]]; then
  echo
  sed -n '/tests passed, /,$p' "$build_dir/ctest-output.txt"
fi
