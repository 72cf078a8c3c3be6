#!/usr/bin/env bash
# Side-by-side: see_screen's capture + scale + encode (screen_capture_bench) against Pillow
# doing the same (ImageGrab, resize with BILINEAR to fit 1024, JPEG quality 60) in one
# process, on one Xvfb 1920x1080x24 screen that shows the same deterministic picture.
# Prints best and median of each phase and of the whole, and whether RUVO's whole is under
# 40 ms and faster than Pillow's. Usage: screen_encode_compare.sh [build-dir] (RUNS=30).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
runs=${RUNS:-30}
py=/usr/bin/python3   # Debian's python3-pil
bench="$build/bench/screen_capture_bench"

for need in Xvfb /usr/bin/display "$bench"; do
    command -v "$need" >/dev/null || { echo "screen_encode_compare: $need not found" >&2; exit 1; }
done
"$py" -c 'import PIL' 2>/dev/null || { echo "screen_encode_compare: $py has no PIL (python3-pil)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$py" "$here/screen_encode_pillow.py" picture "$tmp/screen.png"

# Xvfb picks a free display itself (-displayfd); -noreset: the picture stays on the root
# window when a client disconnects.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 1 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "screen_encode_compare: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
DISPLAY=":$(cat "$tmp/display")" bash -c '
    set -euo pipefail
    tmp=$1 bench=$2 py=$3 script=$4 runs=$5
    # ImageMagick sets the picture as the root background (its exit status is 1 even then).
    /usr/bin/display -window root "$tmp/screen.png" || true
    "$bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
        --benchmark_format=json --benchmark_out="$tmp/ruvo.json" --benchmark_out_format=json >/dev/null
    "$py" "$script" bench --display "$DISPLAY" --runs "$runs" --pixels "$tmp/screen.png" \
        --expect "$tmp/screen.png" --json "$tmp/pillow.json" >/dev/null
' _ "$tmp" "$bench" "$py" "$here/screen_encode_pillow.py" "$runs"

"$py" - "$tmp/ruvo.json" "$tmp/pillow.json" <<'EOF'
import json, sys

ruvo = json.load(open(sys.argv[1]))
pillow = json.load(open(sys.argv[2]))
names = {"capture": "BM_Capture", "scale": "BM_Scale", "encode": "BM_Encode", "total": "BM_SeeScreen"}
stats = {}
counters = {}
for b in ruvo["benchmarks"]:
    if b.get("error_occurred"):
        sys.exit("screen_capture_bench: %s: %s" % (b["name"], b.get("error_message")))
    base, agg = b.get("run_name", b["name"]).split("/")[0], b.get("aggregate_name")
    if agg in ("min", "median"):
        stats.setdefault(base, {})[agg] = b["real_time"]
        counters[base] = b
print("see_screen at %dx%d -> %dx%d, JPEG q60; %d runs each, times in ms" % (
    pillow["size"][0], pillow["size"][1], pillow["scaled"][0], pillow["scaled"][1], pillow["runs"]))
print("RUVO:   X11ScreenCapture capture (XShm), resize_image, encode_jpeg (turbojpeg); JPEG %d bytes, step %d"
      % (counters["BM_SeeScreen"]["jpeg_bytes"], counters["BM_SeeScreen"]["step"]))
print("Pillow: %s %s; JPEG %d bytes" % (pillow["pillow"], pillow["source"], pillow["jpeg_bytes"]))
print()
print("%-9s %10s %10s   %10s %10s" % ("phase", "RUVO best", "median", "Pillow best", "median"))
for phase, name in names.items():
    r = stats.get(name, {})
    p = pillow["phases"].get(phase)
    print("%-9s %10.2f %10.2f   %10s %10s" % (
        phase, r.get("min", float("nan")), r.get("median", float("nan")),
        "%.2f" % p["best"] if p else "-", "%.2f" % p["median"] if p else "-"))
total = stats["BM_SeeScreen"]
ptotal = pillow["phases"]["total"]
under = total["median"] < 40.0
faster = total["median"] < ptotal["median"] and total["min"] < ptotal["best"]
print()
print("target: whole under 40 ms (median %.2f): %s" % (total["median"], "PASS" if under else "FAIL"))
print("target: faster than Pillow (best %.2f vs %.2f, median %.2f vs %.2f): %s" % (
    total["min"], ptotal["best"], total["median"], ptotal["median"], "PASS" if faster else "FAIL"))
sys.exit(0 if under and faster else 1)
EOF
