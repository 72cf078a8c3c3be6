#!/usr/bin/env bash
# Idle weight of the real program with its window, beside the floor: what a bare GTK window
# costs doing only what the natively drawn cat needs (bench/pet_floor.cpp: the walk sheet's
# 80x64 frames at 2x, nearest-neighbour, 12 frames a second, the window moved 2 px 30 times a
# second). Everything runs in one go under one Xvfb 1920x1080x24 and a private D-Bus session;
# `ruvo` gets its own HOME, XDG folders, data folder and a dummy key aimed at an unused local
# address. In turn, each sampled the same way (SETTLE seconds to settle, then DURATION seconds):
#   floor  the bare GTK window;
#   a      ruvo, the chat never opened, the cat free (it walks, idles and sleeps at random);
#   d      the chat opened by clicking the cat, no task;
#   b      the chat closed by its close button, sampled from 2 s after the close;
#   c      the closed chat's page released (RUVO_PANEL_RELEASE_SECONDS is set just past the
#          end of b's sample), sampled once its processes have ended.
# Each transition is checked: the window's width (620 open, 200 closed) and the chat page's
# processes (its own program and the web engine's; none before the first opening, present
# while open and closed, gone once released). While closed, the page's process is stopped.
# The sampler takes the whole process tree under the program: CPU from /proc/<pid>/stat
# (utime + stime) as % of one core, memory from /proc/<pid>/status (VmRSS) and
# /proc/<pid>/smaps_rollup (Pss, Private_*) once a second; the window's place once a second
# tells how much of the time the cat was moving. The X server's own CPU is shown beside.
# Targets (PASS/FAIL, exit 1 on a FAIL):
#   a  CPU <= 1.5x the floor; PSS <= the floor's + 30 MB; no web engine process;
#   b  CPU <= 2x the floor;
#   c  PSS within 20 MB of a;
#   d  all processes under 5 % of one core.
# Memory is judged on the average PSS (RSS counts every shared library in full in every
# process); RSS and USS (each process's own pages) are printed beside it.
# Usage: idle_weight.sh [build-dir]   (DURATION=30 SETTLE=15 KEEP=1 to keep the folder)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
duration=${DURATION:-30}
settle=${SETTLE:-15}
ruvo="$build/ruvo"
floor="$build/bench/pet_floor"
sheet="$(cd "$(dirname "$0")/.." && pwd)/ui/sprites/walk.png"
py=/usr/bin/python3
# Kept through b's sample (2 s after the close, then DURATION seconds), released a little after.
release=$((duration + 10))

for need in Xvfb dbus-run-session xdotool "$ruvo" "$floor" "$py"; do
    command -v "$need" >/dev/null || { echo "idle_weight: $need not found" >&2; exit 1; }
done
[ -r "$sheet" ] || { echo "idle_weight: $sheet not found" >&2; exit 1; }

tmp=$(mktemp -d /tmp/ruvo-idle-XXXXXX)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$tmp"' EXIT
home="$tmp/home"
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/ruvo" "$tmp/run"
chmod 700 "$tmp/run"

# The process tree below one pid: `sample.py names ROOT` lists it (pid, name), `sample.py
# sample ROOT DURATION OUT WINDOW XSERVER` measures it.
cat >"$tmp/sample.py" <<'EOF'
import json, os, re, statistics, subprocess, sys, time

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

def threads(pid):
    # CPU ticks by thread name: where a process spends its time.
    out = {}
    try:
        for t in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/stat" % (pid, t)) as f:
                    s = f.read()
                rest = s[s.rindex(")") + 2:].split()
                # Threads left unnamed carry the program's name: the main one is told apart.
                tname = "main" if t == str(pid) else s[s.index("(") + 1:s.rindex(")")]
                key = tname + " " + t
                out[key] = int(rest[11]) + int(rest[12])
            except OSError:
                pass
    except OSError:
        pass
    return out

def cpu_all(pids):
    out = {}
    for p in pids:
        try:
            out[p] = stat(p)["cpu"]
        except OSError:
            pass
    return out

def geometry(window):
    # (x, y, width, height) of the window, or None.
    try:
        text = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True,
                              text=True, timeout=5).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    pos = re.search(r"Position: (-?\d+),(-?\d+)", text)
    size = re.search(r"Geometry: (\d+)x(\d+)", text)
    if not pos or not size:
        return None
    return [int(pos.group(1)), int(pos.group(2)), int(size.group(1)), int(size.group(2))]

def mappings(pid):
    # Rss, Pss and private kB of the process by what is mapped: a file's base name, [heap],
    # [anon] (and other bracketed kinds).
    out, cur = {}, None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                head = re.match(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$", line)
                if head:
                    path = head.group(1).strip() or "[anon]"
                    cur = out.setdefault(os.path.basename(path.split(" (deleted)")[0])
                                         if path.startswith("/") else path, [0, 0, 0])
                    continue
                key, _, value = line.partition(":")
                if key in ("Rss", "Pss", "Private_Clean", "Private_Dirty") and cur is not None:
                    cur[{"Rss": 0, "Pss": 1}.get(key, 2)] += int(value.split()[0])
    except OSError:
        pass
    return out

if sys.argv[1] == "names":
    for p in tree(int(sys.argv[2])):
        print(p, name(p))
    sys.exit(0)

root, duration, out_path, window, xserver, bus = (
    int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5], int(sys.argv[6]),
    sys.argv[7])

def on_bus(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            env = f.read().split(b"\0")
        return any((key + "=" + bus).encode() in env
                   for key in ("DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS"))
    except OSError:
        return False

# Outside the tree, working for it: the X server, and the helpers started on the session bus
# (the accessibility bus and registry that GTK programs start; they leave the session's tree).
ours = set(tree(root))
helpers = [int(d) for d in os.listdir("/proc") if d.isdigit() and int(d) not in ours and
           re.match(r"(dbus-daemon|at-spi)", name(int(d))) and on_bus(int(d))]
pids = tree(root)
names = {p: name(p) for p in pids}
mem = {p: {"rss": [], "pss": [], "uss": []} for p in pids}
start_cpu, t0 = cpu_all(pids), time.monotonic()
start_threads = {p: threads(p) for p in pids}
x_start = cpu_all([xserver]).get(xserver, 0)
helpers_start = cpu_all(helpers)
places = []
while time.monotonic() - t0 < duration:
    for p in tree(root):
        if p not in names:  # started during the window: counted from its start
            names[p] = name(p)
            mem[p] = {"rss": [], "pss": [], "uss": []}
            start_cpu[p] = 0
            start_threads[p] = {}
        rollup = "/proc/%d/smaps_rollup" % p
        rss, pss = kb("/proc/%d/status" % p, "VmRSS"), kb(rollup, "Pss")
        clean, dirty = kb(rollup, "Private_Clean"), kb(rollup, "Private_Dirty")
        if rss is not None:
            mem[p]["rss"].append(rss)
        if pss is not None:
            mem[p]["pss"].append(pss)
        if clean is not None and dirty is not None:
            mem[p]["uss"].append(clean + dirty)
    places.append(geometry(window))
    time.sleep(1.0)
end_cpu, t1 = cpu_all(names), time.monotonic()
end_threads = {p: threads(p) for p in end_cpu}
x_end = cpu_all([xserver]).get(xserver, x_start)
helpers_end = cpu_all(helpers)
elapsed = t1 - t0

rows, ended = [], []
for p in names:
    if p not in end_cpu:
        ended.append(names[p])  # ended during the window
        continue
    cpu = (end_cpu[p] - start_cpu.get(p, 0)) / hz / elapsed * 100.0
    m = mem[p]
    if not m["rss"]:
        continue  # a thread-less helper with no memory of its own (e.g. a bwrap stub)
    mb = lambda v, f: f(v) / 1024 if v else 0.0
    # The busiest threads, by name (threads of one name summed).
    busy = {}
    for t, ticks in end_threads.get(p, {}).items():
        used = ticks - start_threads.get(p, {}).get(t, 0)
        tname = t.rsplit(" ", 1)[0]
        busy[tname] = busy.get(tname, 0) + used / hz / elapsed * 100.0
    top = sorted(((v, k) for k, v in busy.items() if v >= 0.05), reverse=True)[:4]
    rows.append([p, names[p], cpu, mb(m["rss"], statistics.mean), mb(m["rss"], max),
                 mb(m["pss"], statistics.mean), mb(m["pss"], max), mb(m["uss"], statistics.mean),
                 ", ".join("%s %.2f" % (k, v) for v, k in top)])
with open(out_path, "w") as f:
    json.dump({"elapsed": elapsed, "rows": rows, "mappings": mappings(root), "seen": sorted(set(names.values())),
               "ended": ended, "places": places,
               "xserver_cpu": (x_end - x_start) / hz / elapsed * 100.0,
               "helpers": sorted(name(p) for p in helpers),
               "helpers_cpu": sum(helpers_end[p] - helpers_start.get(p, 0)
                                  for p in helpers_end) / hz / elapsed * 100.0}, f)
EOF

# Runs inside Xvfb and the D-Bus session. Writes sample-<situation>.json for each situation
# measured and one line per transition to steps.txt ("ok|FAIL|NOTE text").
cat >"$tmp/inner.sh" <<'EOF'
set -euo pipefail
tmp=$1 ruvo=$2 floor=$3 sheet=$4 duration=$5 settle=$6 release=$7 py=$8 xserver=$9
home="$tmp/home"
steps="$tmp/steps.txt"
: >"$steps"
step() { echo "$1 $2" >>"$steps"; echo "  $1 $2"; }
pid=""
trap '[ -z "$pid" ] || { kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; }' EXIT

# Keeps the pointer far from the cat, which would freeze under it or dodge it.
park_pointer() { xdotool mousemove 4 4; }
# "WIDTH HEIGHT" of a window.
size_of() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p'; }
width_of() { size_of "$1" | cut -d' ' -f1; }
# The chat page's program and the web engine's processes in the program's tree, one
# "pid name" a line.
engine() { "$py" "$tmp/sample.py" names "$pid" | grep -iE 'webkit|ruvo-chat-page' || true; }
engine_count() { engine | grep -c . || true; }
# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
    local limit=$1; shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.2
    done
}
width_is() { [ "$(width_of "$win")" = "$1" ]; }
engine_running() { [ "$(engine_count)" -gt 0 ]; }
engine_gone() { [ "$(engine_count)" -eq 0 ]; }
find_window() {
    local name=$1
    win=""
    for _ in $(seq 1 100); do
        kill -0 $pid 2>/dev/null || return 1
        win=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n1 || true)
        [ -n "$win" ] && return 0
        sleep 0.2
    done
    return 1
}
sample() {
    echo "  sampling $1 for ${duration}s"
    "$py" "$tmp/sample.py" sample $pid "$duration" "$tmp/sample-$1.json" "$win" "$xserver" \
        "$DBUS_SESSION_BUS_ADDRESS"
}
stop() {
    kill -TERM $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    pid=""
}

park_pointer

# Starts a program in the background with the private environment both programs see: LOG
# VAR=VALUE... PROGRAM ARGS...; its pid in $pid.
launch() {
    local log=$1
    shift
    env -i PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$DISPLAY" \
        DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
        HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
        XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$tmp/run" LANG=C.UTF-8 NO_COLOR=1 \
        "$@" >"$log" 2>&1 &
    pid=$!
}

echo "floor: $floor"
launch "$tmp/floor.log" "$floor" "$sheet"
find_window '^pet floor$' || { echo "no floor window appeared"; cat "$tmp/floor.log"; exit 1; }
sleep "$settle"
sample floor
stop

echo "ruvo: $ruvo (chat page released ${release}s after it closes)"
launch "$tmp/ruvo.log" RUVO_DATA_DIR="$home/ruvo" NVIDIA_BASE_URL=http://127.0.0.1:9/v1 \
    NVIDIA_API_KEY=nvapi-idle-weight-key-0000 RUVO_MODELS=idle-model \
    RUVO_PANEL_RELEASE_SECONDS="$release" "$ruvo"
find_window '^RUVO$' || { echo "no RUVO window appeared"; cat "$tmp/ruvo.log"; exit 1; }
sleep "$settle"
step "$(width_is 200 && echo ok || echo FAIL)" "started: window $(size_of "$win" | tr ' ' x)"
sample a

# Open: a click on the middle of the cat's box.
xdotool mousemove --window "$win" 122 116 click 1
park_pointer
if wait_until 20 width_is 620 && wait_until 30 engine_running; then
    step ok "opened by clicking the cat: window $(size_of "$win" | tr ' ' x), web engine: $(engine | cut -d' ' -f2 | sort | tr '\n' ' ')"
else
    step FAIL "opened by clicking the cat: window $(size_of "$win" | tr ' ' x), $(engine_count) web engine processes"
    exit 0
fi
sleep "$settle"
sample d

# Close: the panel's close button, near the open window's top right corner.
w=$(width_of "$win")
xdotool mousemove --window "$win" $((w - 37)) 34 click 1
park_pointer
closed_at=$SECONDS
if wait_until 10 width_is 200; then
    step ok "closed by its close button: window $(size_of "$win" | tr ' ' x)"
else
    step NOTE "the close button (x $((w - 37)), y 34) did not close the chat; clicking the cat instead"
    xdotool mousemove --window "$win" $((w - 78)) $(($(size_of "$win" | cut -d' ' -f2) - 94)) click 1
    park_pointer
    closed_at=$SECONDS
    if ! wait_until 10 width_is 200; then
        step FAIL "closed: window still $(size_of "$win" | tr ' ' x)"
        exit 0
    fi
    step ok "closed by clicking the cat: window $(size_of "$win" | tr ' ' x)"
fi
sleep 2
step "$(engine_running && echo ok || echo FAIL)" "closed 2 s ago: $(engine_count) web engine processes kept for a quick reopening"
sample b

echo "  waiting for the page's release (${release}s after the close)"
if wait_until $((release + 30 - (SECONDS - closed_at))) engine_gone; then
    step ok "released $((SECONDS - closed_at)) s after the close: no web engine process"
else
    step FAIL "not released $((SECONDS - closed_at)) s after the close: $(engine | cut -d' ' -f2 | tr '\n' ' ')"
    exit 0
fi
sleep "$settle"
sample c
stop
trap - EXIT
EOF

echo "idle_weight: $build, Xvfb 1920x1080x24, settle ${settle}s, sampling ${duration}s each"
# Xvfb picks a free display itself (-displayfd), so parallel runs and test suites never race.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
for _ in $(seq 1 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "idle_weight: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
DISPLAY=":$(cat "$tmp/display")" XAUTHORITY= \
    dbus-run-session -- bash "$tmp/inner.sh" "$tmp" "$ruvo" "$floor" "$sheet" "$duration" \
    "$settle" "$release" "$py" "$xvfb"

"$py" - "$tmp" <<'EOF'
import json, os, sys

tmp = sys.argv[1]
titles = {
    "floor": "floor: a bare GTK window drawing the walk at 12 fps, moved 30 times a second",
    "a": "a. chat never opened, the cat free",
    "b": "b. chat opened, then closed 2 s ago",
    "c": "c. chat closed past the release delay",
    "d": "d. chat open, no task",
}
runs = {}
for key in titles:
    path = os.path.join(tmp, "sample-%s.json" % key)
    if os.path.exists(path):
        runs[key] = json.load(open(path))

def totals(run):
    return [sum(r[i] for r in run["rows"]) for i in range(2, 8)]

def moving(run):
    places = [p for p in run["places"] if p]
    moves = sum(1 for a, b in zip(places, places[1:]) if a[:2] != b[:2])
    return moves, max(0, len(places) - 1), places

for key in ["floor", "a", "d", "b", "c"]:
    if key not in runs:
        continue
    run = runs[key]
    print()
    print("%s -- over %.1f s:" % (titles[key], run["elapsed"]))
    print("%-8s %-22s %7s %10s %10s %10s %10s %10s  %s" % (
        "pid", "process", "CPU %", "RSS avg", "RSS max", "PSS avg", "PSS max", "USS avg",
        "busiest threads (CPU %)"))
    for r in run["rows"]:
        print("%-8d %-22s %7.2f %7.1f MB %7.1f MB %7.1f MB %7.1f MB %7.1f MB  %s" % tuple(r))
    print("%-8s %-22s %7.2f %7.1f MB %7.1f MB %7.1f MB %7.1f MB %7.1f MB"
          % ("", "total", *totals(run)))
    if run["ended"]:
        print("ended during the sample: %s" % " ".join(run["ended"]))
    moves, steps, places = moving(run)
    sizes = sorted(set("%dx%d" % tuple(p[2:]) for p in places))
    print("the window moved in %d of %d seconds (x %s -> %s), size %s" % (
        moves, steps, places[0][0] if places else "?", places[-1][0] if places else "?",
        " ".join(sizes) or "?"))
    print("outside the totals: X server %.2f %% CPU; the session's helpers %.2f %% (%s)"
          % (run["xserver_cpu"], run["helpers_cpu"], " ".join(run["helpers"]) or "none"))

print()
print("(RSS counts shared libraries in full in every process; PSS splits shared pages among the")
print(" processes using them, also processes outside this tree, such as other programs on this")
print(" machine using the same libraries; USS is each process's own pages)")
print()
print("%-44s %7s %9s %9s %6s %9s  %s" % ("situation", "CPU %", "PSS MB", "RSS MB", "procs",
                                         "CPU/floor", "PSS-floor"))
for key in ["floor", "a", "b", "c", "d"]:
    if key not in runs:
        print("%-44s  not measured" % titles[key].split(":")[0])
        continue
    t = totals(runs[key])
    f = totals(runs["floor"])
    print("%-44s %7.2f %9.1f %9.1f %6d %8.2fx %+8.1f MB" % (
        titles[key].split(":")[0], t[0], t[3], t[1], len(runs[key]["rows"]),
        t[0] / f[0] if f[0] > 0 else float("inf"), t[3] - f[3]))

print()
ok = True
for line in open(os.path.join(tmp, "steps.txt")).read().splitlines():
    verdict, text = line.split(" ", 1)
    print("%s  %s" % ({"ok": "PASS", "FAIL": "FAIL", "NOTE": "NOTE"}[verdict], text))
    ok = ok and verdict != "FAIL"

def check(text, good):
    global ok
    print("%s  %s" % ("PASS" if good else "FAIL", text))
    ok = ok and good

fl = totals(runs["floor"]) if "floor" in runs else None
if fl is None:
    check("the floor was measured", False)
else:
    a = totals(runs["a"]) if "a" in runs else None
    if a is None:
        check("a. measured", False)
    else:
        check("a. CPU <= 1.5x the floor: %.2f %% vs %.2f %% (%.2fx)"
              % (a[0], fl[0], a[0] / fl[0] if fl[0] else float("inf")), a[0] <= 1.5 * fl[0])
        check("a. PSS <= the floor's + 30 MB: %.1f MB vs %.1f MB (%+.1f MB)"
              % (a[3], fl[3], a[3] - fl[3]), a[3] <= fl[3] + 30)
        web = [n for n in runs["a"]["seen"]
               if "webkit" in n.lower() or "ruvo-chat-page" in n.lower()]
        check("a. no web engine process (seen: %s)" % " ".join(runs["a"]["seen"]), not web)
        moves, steps, _ = moving(runs["a"])
        if moves == 0:
            print("NOTE  a. the cat did not move during the sample: it idled or slept throughout")
    if "b" in runs:
        b = totals(runs["b"])
        check("b. CPU <= 2x the floor: %.2f %% vs %.2f %% (%.2fx)"
              % (b[0], fl[0], b[0] / fl[0] if fl[0] else float("inf")), b[0] <= 2 * fl[0])
    else:
        check("b. measured", False)
    if "c" in runs and a is not None:
        c = totals(runs["c"])
        check("c. PSS within 20 MB of a: %.1f MB vs %.1f MB (%+.1f MB)" % (c[3], a[3], c[3] - a[3]),
              abs(c[3] - a[3]) <= 20)
        # Where the program's own process grew (or shrank) between a and c.
        ma, mc = runs["a"]["mappings"], runs["c"]["mappings"]
        diff = sorted(((mc.get(k, [0] * 3)[1] - ma.get(k, [0] * 3)[1], k) for k in set(ma) | set(mc)),
                      key=lambda d: -abs(d[0]))
        print("      the program's process from a to c, by mapping (RSS, PSS, private MB):")
        for delta, k in diff[:8]:
            va, vc = ma.get(k, [0] * 3), mc.get(k, [0] * 3)
            print("        %-36s %+7.1f %+7.1f %+7.1f   (c: %.1f %.1f %.1f)" % (
                k[:36], (vc[0] - va[0]) / 1024, delta / 1024, (vc[2] - va[2]) / 1024,
                vc[0] / 1024, vc[1] / 1024, vc[2] / 1024))
    else:
        check("c. measured", False)
if "d" in runs:
    d = totals(runs["d"])
    check("d. all processes under 5 %% of one core: %.2f %%" % d[0], d[0] <= 5.0)
else:
    check("d. measured", False)
sys.exit(0 if ok else 1)
EOF
