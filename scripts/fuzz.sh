#!/usr/bin/env bash
# The fuzz targets of tests/fuzz: a clang build of their own (libFuzzer, ASan, UBSan) and
# their runs.
#
#   scripts/fuzz.sh build DIR                       configure DIR and build every target
#   scripts/fuzz.sh run DIR SECONDS [TARGET...]     build, then fuzz each target SECONDS
#   scripts/fuzz.sh check DIR SECONDS [TARGET...]   fuzz each already built target SECONDS
#
# No TARGET: all of them, one after the other. Each run starts from the seeds in
# tests/fuzz/corpus/<target> plus what earlier runs found (DIR/corpus/<target>); a crash,
# leak, time-out or failed check leaves its input in DIR/findings and fails the script.
# FUZZ_JOBS sets the build's parallelism (default: the number of cores); FUZZ_RUNS, when set,
# also ends a run after that many inputs.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cmd=${1:?usage: fuzz.sh build|run|check DIR [SECONDS] [TARGET...]}
dir=${2:?usage: fuzz.sh build|run|check DIR [SECONDS] [TARGET...]}
shift 2

build() {
  if [[ ! -f "$dir/build.ninja" ]]; then
    # -O1 and line tables keep the instrumented build quick; assertions stay on.
    cmake -S "$here" -B "$dir" -G Ninja \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
      -DRUVO_FUZZ=ON -DRUVO_BUILD_TESTS=OFF -DRUVO_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$dir" --target fuzz_all -j "${FUZZ_JOBS:-$(nproc)}"
}

targets() {
  if [[ $# -gt 0 ]]; then
    printf '%s\n' "$@"
  else
    for f in "$here"/tests/fuzz/*_fuzz.cpp; do
      basename "$f" _fuzz.cpp
    done
  fi
}

fuzz() {
  local seconds=$1
  shift
  local failed=0
  mkdir -p "$dir/findings"
  for t in $(targets "$@"); do
    local bin="$dir/tests/fuzz/fuzz_$t"
    if [[ ! -x "$bin" ]]; then
      echo "fuzz: $bin is missing (scripts/fuzz.sh build $dir)" >&2
      return 1
    fi
    mkdir -p "$dir/corpus/$t"
    echo "fuzz: $t for ${seconds}s"
    # Leaks are checked at the end of each input; a slow input (over 25 s) is a hang.
    local runs=()
    [[ -n "${FUZZ_RUNS:-}" ]] && runs=(-runs="$FUZZ_RUNS")
    if ! "$bin" -max_total_time="$seconds" "${runs[@]}" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$dir/findings/$t-" "$dir/corpus/$t" "$here/tests/fuzz/corpus/$t" \
      >"$dir/findings/$t.log" 2>&1; then
      echo "fuzz: $t FAILED; its output:" >&2
      tail -n 60 "$dir/findings/$t.log" >&2
      failed=1
    else
      grep -E '^stat::number_of_executed_units|^Done' "$dir/findings/$t.log" | tr '\n' ' '
      echo
    fi
  done
  return $failed
}

case "$cmd" in
  build) build ;;
  run)
    seconds=${1:-60}
    shift || true
    build
    fuzz "$seconds" "$@"
    ;;
  check)
    seconds=${1:-5}
    shift || true
    fuzz "$seconds" "$@"
    ;;
  *)
    echo "fuzz.sh: unknown command '$cmd' (expected build, run or check)" >&2
    exit 2
    ;;
esac
