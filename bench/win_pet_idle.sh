#!/usr/bin/env bash
# Idle weight of the Windows program's cat under Wine, beside the floor: the bare layered window
# of bench/win_pet_floor.cpp drawing the same walk frames at the same rates. Both run at the
# same time on one composited screen (Xvfb 1280x800x24 with xcompmgr) in one Wine prefix of
# their own; ruvo.exe is started for the desktop with a dummy key and no task, its cat free (it
# walks, idles and sleeps at random). After SETTLE seconds, each is sampled once a second for
# DURATION seconds: CPU from /proc/<pid>/stat (utime + stime) as % of one core, memory from
# /proc/<pid>/status (VmRSS) and /proc/<pid>/smaps_rollup (Private_Clean + Private_Dirty: the
# process's own pages, what Windows calls private bytes). What both share (wineserver, Wine's
# desktop process, the X server and the compositor) is shown beside, for the pair.
# Usage: win_pet_idle.sh [build-windows-dir]   (DURATION=60 SETTLE=15 KEEP=1 keeps the folder;
# RUVO_EXE=… measures another ruvo.exe, e.g. one stripped as the installer ships it)
set -euo pipefail
build=$(cd "${1:-build-windows}" && pwd)
duration=${DURATION:-60}
settle=${SETTLE:-15}
exe="${RUVO_EXE:-$build/ruvo.exe}"
floor="$build/bench/win_pet_floor.exe"
end="$build/tests/windows_e2e/end_ruvo.exe"
for need in Xvfb xcompmgr wine wineserver python3 "$exe" "$floor" "$end"; do
  command -v "$need" >/dev/null 2>&1 || [[ -x "$need" ]] || { echo "win_pet_idle: $need not found" >&2; exit 2; }
done

work=$(mktemp -d /tmp/win-pet-idle.XXXXXX)
export WINEPREFIX="$work/prefix" HOME="$work/home" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$HOME"
pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n "${KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
xcompmgr >/dev/null 2>&1 &
pids+=($!)
wine wineboot --init >/dev/null 2>&1

NVIDIA_API_KEY=nvapi-bench-000000000000 NVIDIA_BASE_URL=http://127.0.0.1:9/v1 \
  wine "$exe" >"$work/ruvo.log" 2>&1 &
pids+=($!)
wine "$floor" >/dev/null 2>&1 &
pids+=($!)
sleep "$settle"

python3 - "$duration" <<'PY'
import os, sys, time
duration = int(sys.argv[1])
tick = os.sysconf("SC_CLK_TCK")

def procs():
    out = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cmd = open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")[0].decode(errors="replace")
            env = open(f"/proc/{pid}/environ", "rb").read()
        except OSError:
            continue
        # Everything this script started carries its prefix (the X server and compositor too).
        if f"WINEPREFIX={os.environ['WINEPREFIX']}".encode() not in env or int(pid) == os.getpid():
            continue
        name = os.path.basename(cmd.replace("\\", "/"))
        if name in ("bash", "sleep", "python3"):
            continue
        group = "ruvo" if name == "ruvo.exe" else "floor" if name == "win_pet_floor.exe" else "shared"
        out[int(pid)] = (group, name)
    return out

def sample(pid):
    try:
        f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        cpu = (int(f[11]) + int(f[12])) / tick
        rss = priv = 0
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"): rss = int(line.split()[1])
        for line in open(f"/proc/{pid}/smaps_rollup"):
            if line.startswith(("Private_Clean:", "Private_Dirty:")): priv += int(line.split()[1])
        return cpu, rss, priv
    except OSError:
        return None

start = {pid: sample(pid) for pid in procs()}
t0 = time.monotonic()
mem = {"ruvo": [], "floor": [], "shared": []}
for _ in range(duration):
    time.sleep(1)
    total = {"ruvo": [0, 0], "floor": [0, 0], "shared": [0, 0]}
    for pid, (group, _) in procs().items():
        s = sample(pid)
        if s:
            total[group][0] += s[1]
            total[group][1] += s[2]
    for g in mem: mem[g].append(total[g])
elapsed = time.monotonic() - t0
cpu = {"ruvo": 0.0, "floor": 0.0, "shared": 0.0}
names = {}
for pid, (group, name) in procs().items():
    s = sample(pid)
    if not s: continue
    before = start.get(pid)
    cpu[group] += s[0] - (before[0] if before else 0)
    names.setdefault(group, set()).add(name)
def avg(g, i): return sum(m[i] for m in mem[g]) / len(mem[g]) / 1024
print(f"win_pet_idle: {duration} s sampled after the settle, Wine {os.popen('wine --version').read().strip()}")
print(f"{'':8} {'CPU % of a core':>16} {'RSS MB':>8} {'private MB':>11}")
for g in ("ruvo", "floor", "shared"):
    print(f"{g:8} {100 * cpu[g] / elapsed:16.2f} {avg(g, 0):8.1f} {avg(g, 1):11.1f}   {', '.join(sorted(names.get(g, [])))}")
if cpu["floor"] > 0:
    print(f"ratio ruvo/floor: CPU {cpu['ruvo'] / cpu['floor']:.2f}x, RSS {avg('ruvo', 0) / avg('floor', 0):.2f}x, private {avg('ruvo', 1) / avg('floor', 1):.2f}x")
PY
grep -q 'facilities window="pet window"' "$work/ruvo.log" || { echo "win_pet_idle: ruvo.exe had no pet window" >&2; exit 1; }
wine "$end" >/dev/null 2>&1 || true
