#!/usr/bin/env bash
# Idle weight of the real program with its window: `ruvo` (the cat walking, no task) under
# Xvfb 1920x1080x24 and a private D-Bus session, with its own HOME, XDG folders, data folder
# and a dummy key aimed at an unused local address. After the window has settled, samples
# the whole process tree (ruvo and the WebKit processes it starts) for DURATION seconds:
# CPU from /proc/<pid>/stat (utime + stime) as % of one core, memory from /proc/<pid>/status
# (VmRSS) and /proc/<pid>/smaps_rollup (Pss, Private_*) once a second. Prints each process and the
# total, checks that the cat walked, and PASS/FAIL against the targets:
#   all processes: under 3 % of one core and under 150 MB; the back end (ruvo): under 40 MB.
# Memory targets are judged on the average PSS (RSS counts every shared library in full in
# every process); RSS and USS (each process's own pages) are printed beside it.
# Usage: idle_weight.sh [build-dir]   (DURATION=30 SETTLE=15 KEEP=1 to keep the folder)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
duration=${DURATION:-30}
settle=${SETTLE:-15}
ruvo="$build/ruvo"
py=/usr/bin/python3

for need in Xvfb dbus-run-session xdotool "$ruvo" "$py"; do
    command -v "$need" >/dev/null || { echo "idle_weight: $need not found" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/ruvo-idle-XXXXXX)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$tmp"' EXIT
home="$tmp/home"
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/ruvo" "$tmp/run"
chmod 700 "$tmp/run"

# The sampler: the tree below one pid, CPU over the window, memory once a second.
cat >"$tmp/sample.py" <<'EOF'
import os, sys, time, statistics, subprocess

root, duration, out_path = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
hz = os.sysconf("SC_CLK_TCK")

def stat(pid):
    with open("/proc/%d/stat" % pid) as f:
        s = f.read()
    rest = s[s.rindex(")") + 2:].split()
    return {"ppid": int(rest[1]), "cpu": int(rest[11]) + int(rest[12])}

def name(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        return os.path.basename(argv0) or open("/proc/%d/comm" % pid).read().strip()
    except OSError:
        return "?"

def tree(root):
    kids = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                kids.setdefault(stat(int(d))["ppid"], []).append(int(d))
            except OSError:
                pass
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out

def kb(path, key):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None

def cpu_all(pids):
    out = {}
    for p in pids:
        try:
            out[p] = stat(p)["cpu"]
        except OSError:
            pass
    return out

pids = tree(root)
names = {p: name(p) for p in pids}
mem = {p: {"rss": [], "pss": [], "uss": []} for p in pids}
start_cpu, t0 = cpu_all(pids), time.monotonic()
while time.monotonic() - t0 < duration:
    for p in tree(root):
        if p not in names:  # started during the window: counted from its start
            names[p] = name(p)
            mem[p] = {"rss": [], "pss": [], "uss": []}
            start_cpu[p] = 0
        rollup = "/proc/%d/smaps_rollup" % p
        rss, pss = kb("/proc/%d/status" % p, "VmRSS"), kb(rollup, "Pss")
        clean, dirty = kb(rollup, "Private_Clean"), kb(rollup, "Private_Dirty")
        if rss is not None:
            mem[p]["rss"].append(rss)
        if pss is not None:
            mem[p]["pss"].append(pss)
        if clean is not None and dirty is not None:
            mem[p]["uss"].append(clean + dirty)
    time.sleep(1.0)
end_cpu, t1 = cpu_all(names), time.monotonic()
elapsed = t1 - t0

rows = []
for p in names:
    if p not in end_cpu:
        continue  # ended during the window
    cpu = (end_cpu[p] - start_cpu.get(p, 0)) / hz / elapsed * 100.0
    m = mem[p]
    if not m["rss"]:
        continue  # a thread-less helper with no memory of its own (e.g. a bwrap stub)
    mb = lambda v, f: f(v) / 1024 if v else 0.0
    rows.append((p, names[p], cpu, mb(m["rss"], statistics.mean), mb(m["rss"], max),
                 mb(m["pss"], statistics.mean), mb(m["pss"], max), mb(m["uss"], statistics.mean)))
with open(out_path, "w") as f:
    f.write("%.1f\n" % elapsed)
    for r in rows:
        f.write("%d %s %.3f %.1f %.1f %.1f %.1f %.1f\n" % r)
EOF

# Runs inside Xvfb and the D-Bus session.
cat >"$tmp/inner.sh" <<'EOF'
set -euo pipefail
tmp=$1 ruvo=$2 duration=$3 settle=$4 py=$5
home="$tmp/home"
env -i PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$DISPLAY" \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$tmp/run" RUVO_DATA_DIR="$home/ruvo" LANG=C.UTF-8 NO_COLOR=1 \
    NVIDIA_BASE_URL=http://127.0.0.1:9/v1 NVIDIA_API_KEY=nvapi-idle-weight-key-0000 RUVO_MODELS=idle-model \
    "$ruvo" >"$tmp/ruvo.log" 2>&1 &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
win=""
for _ in $(seq 1 100); do
    kill -0 $pid 2>/dev/null || { echo "ruvo ended early:"; cat "$tmp/ruvo.log"; exit 1; }
    win=$(xdotool search --onlyvisible --name '^RUVO$' 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && break
    sleep 0.2
done
[ -n "$win" ] || { echo "no RUVO window appeared"; cat "$tmp/ruvo.log"; exit 1; }
sleep "$settle"
x0=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Position: \([-0-9]*\),.*/\1/p')
"$py" "$tmp/sample.py" $pid "$duration" "$tmp/sample.txt"
x1=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Position: \([-0-9]*\),.*/\1/p')
echo "$x0 $x1" >"$tmp/moved.txt"
kill -TERM $pid
wait $pid || true
trap - EXIT
EOF

echo "idle_weight: ruvo from $build, Xvfb 1920x1080x24, settle ${settle}s, sampling ${duration}s"
# Xvfb picks a free display itself (-displayfd), so parallel runs and test suites never race.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
for _ in $(seq 1 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "idle_weight: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
DISPLAY=":$(cat "$tmp/display")" XAUTHORITY= \
    dbus-run-session -- bash "$tmp/inner.sh" "$tmp" "$ruvo" "$duration" "$settle" "$py"

read -r x0 x1 <"$tmp/moved.txt"
"$py" - "$tmp/sample.txt" "$x0" "$x1" <<'EOF'
import sys
lines = open(sys.argv[1]).read().split("\n")
elapsed = float(lines[0])
rows = [l.split() for l in lines[1:] if l.strip()]
rows = [(int(r[0]), r[1], *map(float, r[2:])) for r in rows]
print("over %.1f s:" % elapsed)
print("%-8s %-22s %7s %10s %10s %10s %10s %10s" % ("pid", "process", "CPU %", "RSS avg", "RSS max", "PSS avg",
                                                   "PSS max", "USS avg"))
for r in rows:
    print("%-8d %-22s %7.2f %7.1f MB %7.1f MB %7.1f MB %7.1f MB %7.1f MB" % r)
tot = [sum(r[i] for r in rows) for i in range(2, 8)]
print("%-8s %-22s %7.2f %7.1f MB %7.1f MB %7.1f MB %7.1f MB %7.1f MB" % ("", "total", *tot))
print("(RSS counts shared libraries in full in every process; PSS splits shared pages among the")
print(" processes using them, also processes outside this tree; USS is each process's own pages)")
back = rows[0]  # the tree's root: ruvo itself
x0, x1 = sys.argv[2], sys.argv[3]
walked = x0 != x1
print()
print("the cat walked (window x %s -> %s): %s" % (x0, x1, "yes" if walked else "NO"))
checks = [
    ("CPU, all processes, under 3 %% of one core: %.2f %%" % tot[0], tot[0] < 3.0),
    ("memory, all processes, under 150 MB PSS: %.1f MB (max %.1f; RSS %.1f, USS %.1f)"
     % (tot[3], tot[4], tot[1], tot[5]), tot[3] < 150.0),
    ("memory, back end (ruvo), under 40 MB PSS: %.1f MB (max %.1f; RSS %.1f, USS %.1f)"
     % (back[5], back[6], back[3], back[7]), back[5] < 40.0),
]
ok = walked
for text, good in checks:
    print("%s  %s" % ("PASS" if good else "FAIL", text))
    ok = ok and good
sys.exit(0 if ok else 1)
EOF
