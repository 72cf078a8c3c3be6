#!/usr/bin/env bash
# The suites and a short soak under the sanitizers, each kind in a gcc build of its own:
#
#   scripts/sanitize.sh [KIND...]      KIND: address (ASan + UBSan, the default with thread)
#                                            or thread (TSan)
#
# For each kind: configure build-asan or build-tsan (SANITIZE_DIR_ADDRESS, SANITIZE_DIR_THREAD
# choose others) with -DRUVO_SANITIZE, build the program and the test binaries of the labels
# SANITIZE_LABELS (default unit|integration|e2e), run those tests, then SANITIZE_TURNS (default
# 200) turns of bench/soak.sh. Every instrumented process, the programs the tests start
# included, writes its findings to DIR/sanitizer-reports/; any file there fails the run, as
# does a failed test or soak. (gcc's UBSan in the ASan build writes to standard error whatever
# log_path says: its finding ends the process with an error, and a report in the output of a
# program a test started fails that test.) SANITIZE_JOBS sets the build's parallelism.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
labels=${SANITIZE_LABELS:-unit|integration|e2e}
turns=${SANITIZE_TURNS:-200}
jobs=${SANITIZE_JOBS:-$(nproc)}
kinds=("$@")
[[ ${#kinds[@]} -eq 0 ]] && kinds=(address thread)

options() {
  local kind=$1 reports=$2
  # A finding ends the process with an error; its stack names the faulty line.
  local common="halt_on_error=1:print_stacktrace=1${reports:+:log_path=$reports/report}"
  case "$kind" in
    address)
      echo "ASAN_OPTIONS=$common:detect_leaks=1"
      echo "UBSAN_OPTIONS=$common"
      ;;
    thread)
      echo "TSAN_OPTIONS=$common:second_deadlock_stack=1"
      ;;
  esac
}

run_kind() {
  local kind=$1 dir flag
  case "$kind" in
    address) dir=${SANITIZE_DIR_ADDRESS:-$here/build-asan} flag=address,undefined ;;
    thread) dir=${SANITIZE_DIR_THREAD:-$here/build-tsan} flag=thread ;;
    *)
      echo "sanitize: unknown kind '$kind' (expected: address, thread)" >&2
      return 2
      ;;
  esac
  echo "sanitize: $kind in $dir"
  if [[ ! -f "$dir/build.ninja" ]]; then
    cmake -S "$here" -B "$dir" -G Ninja -DRUVO_SANITIZE="$flag" >/dev/null
  fi
  # Only what the run needs: the program and the binaries of the chosen tests.
  local tests
  mapfile -t tests < <(cd "$dir" && ctest -N -L "$labels" | sed -n 's/^ *Test *#[0-9]*: //p')
  # Tests that run a script (the seam check) have no binary to build.
  local targets=()
  for t in "${tests[@]}"; do
    ninja -C "$dir" -t query "$t" >/dev/null 2>&1 && targets+=("$t")
  done
  cmake --build "$dir" -j "$jobs" --target ruvo "${targets[@]}"

  local reports="$dir/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  local failed=0
  (
    cd "$dir"
    # shellcheck disable=SC2046
    export $(options "$kind" "$reports")
    ctest -L "$labels" -j "$jobs" --output-on-failure
  ) || failed=1
  # The soak reads the program's standard error for reports, so its options name no file.
  # shellcheck disable=SC2046
  env $(options "$kind" "") python3 "$here/bench/soak.py" --binary "$dir/ruvo" --turns "$turns" \
    --warmup 50 --seed 7 || failed=1
  local found
  found=$(find "$reports" -type f | wc -l)
  echo "sanitize: $kind: $found report files"
  if [[ $found -gt 0 ]]; then
    for f in "$reports"/*; do
      echo "--- $f" >&2
      head -n 60 "$f" >&2
    done
    failed=1
  fi
  return $failed
}

status=0
for kind in "${kinds[@]}"; do
  run_kind "$kind" || status=1
done
exit $status
