#!/usr/bin/env python3
"""Soak: the real headless program against a scripted, faulty model for many turns.

Each turn asks the model, which answers with random tool calls (valid and invalid arguments,
tool errors, file and zip work in a temporary folder, risky commands), model faults (429, 500,
slow replies, replies that never come, malformed JSON) and finally a text. Around the turns the
driver cancels mid-turn, pauses and resumes, answers approvals (allow, deny, or leaves them until
the turn is cancelled), and opens and drops event streams.

Reported: turns finished, stuck turns (no end within the limit), resident memory after the
warm-up and at the end, and whether every JSON file the program keeps is valid at the end.
Exit code 1 when a turn got stuck, a store is invalid or the program died.

With --kills N the program is also killed with SIGKILL N times at random moments (three in
four inside a turn, drawn over the usual length of the last turns so that they land while the
turn writes; the others between turns) and started again on the same data folder. After each restart every
JSON file must parse, nothing may have been set aside as corrupt, and what was settled before
the turn in flight (finished runs, memory notes, the last finished exchange) must be back.
"""

import argparse
import http.client
import http.server
import json
import os
import random
import re
import signal
import statistics
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

CHECKER_MARK = "Reply EXACTLY 'DONE'"


class FakeModel(http.server.BaseHTTPRequestHandler):
    """Answers chat-completions requests; its behaviour is drawn from the shared random source."""

    rng = random.Random(1)
    work = "/tmp"
    lock = threading.Lock()
    counts = {}

    def log_message(self, *args):
        pass

    def count(self, what):
        with FakeModel.lock:
            FakeModel.counts[what] = FakeModel.counts.get(what, 0) + 1

    def reply(self, status, body, content_type="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def completion(self, message):
        body = {"id": "x", "model": "fake", "choices": [{"index": 0, "message": message,
                                                         "finish_reason": "stop"}]}
        self.reply(200, json.dumps(body))

    def do_GET(self):
        self.reply(200, json.dumps({"data": [{"id": "fake-a"}, {"id": "fake-b"}]}))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        try:
            request = json.loads(self.rfile.read(length))
        except ValueError:
            self.count("bad_request_json")
            self.reply(400, "{}")
            return
        messages = request.get("messages", [])
        system = messages[0].get("content", "") if messages else ""
        if isinstance(system, str) and CHECKER_MARK in system:
            self.count("checker")
            self.completion({"role": "assistant", "content": "DONE"})
            return
        if not request.get("tools"):
            # The reflection, the step-limit summary and vision questions.
            self.count("no_tools")
            self.completion({"role": "assistant", "content": "[]"})
            return

        rng = FakeModel.rng
        with FakeModel.lock:
            fault = rng.random()
        if fault < 0.03:
            self.count("429")
            self.reply(429, json.dumps({"error": "slow down"}))
            return
        if fault < 0.06:
            self.count("500")
            self.reply(500, "upstream exploded", "text/plain")
            return
        if fault < 0.08:
            self.count("malformed")
            self.reply(200, '{"choices": [ {"message": ')
            return
        if fault < 0.10:
            self.count("slow")
            time.sleep(2.5)
        elif fault < 0.11:
            # A reply that does not come in time: the driver cancels such turns.
            self.count("hang")
            time.sleep(25)
        elif fault < 0.1125:
            # Beyond the client's own time limit for a request (45 s): it must give up.
            self.count("timeout")
            time.sleep(50)

        rounds = 0
        for m in reversed(messages):
            if m.get("role") == "user":
                break
            if m.get("role") == "assistant" and m.get("tool_calls"):
                rounds += 1
        with FakeModel.lock:
            more = rounds < 3 and rng.random() < 0.7
            calls = [self.random_call(rng, i) for i in range(rng.randint(1, 3))] if more else []
        if not calls:
            self.count("final")
            self.completion({"role": "assistant", "content": "All done, I think. 🐾"})
            return
        self.count("tool_calls")
        self.completion({"role": "assistant", "content": "", "tool_calls": calls})

    def random_call(self, rng, i):
        w = FakeModel.work
        n = rng.randint(0, 9)
        choices = [
            ("list_dir", {"path": w}),
            ("read_file", {"path": f"{w}/note-{n}.txt"}),
            ("read_file", {"path": w}),
            ("write_file", {"path": f"{w}/note-{n}.txt", "content": "line\n" * rng.randint(1, 50)}),
            ("write_file", {"path": f"{w}/sub/deeper/f{n}.md", "content": "# hi", "append": True}),
            ("zip_path", {"source": w, "dest": f"{w}/../soak-{n}.zip"}),
            ("zip_path", {"source": f"{w}/missing-{n}", "dest": f"{w}/../never.zip"}),
            ("find_files", {"dir": w, "name_contains": "note"}),
            ("run_powershell", {"command": f"echo soak {n}; ls {w} | head -3"}),
            ("run_powershell", {"command": f"rm -rf {w}/sub"}),
            ("run_powershell", {"command": "exit 3"}),
            ("wait", {"seconds": 0.2}),
            ("remember", {"kind": "fact", "title": f"soak fact {n}", "content": "soak"}),
            ("recall", {"query": "soak"}),
            ("list_processes", {"filter": "ruvo"}),
            ("set_plan", {"steps": ["look", "write", "zip"]}),
            ("check_step", {"index": rng.randint(0, 4)}),
            ("write_file", {"content": "no path"}),          # a required argument missing
            ("read_file", {"path": 42}),                     # of the wrong type
            ("no_such_tool", {}),
        ]
        name, args = rng.choice(choices)
        text = json.dumps(args)
        if rng.random() < 0.03:
            text = "{not json"
        return {"id": f"call_{i}_{rng.randint(0, 1 << 30)}", "type": "function",
                "function": {"name": name, "arguments": text}}


class ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class Bridge:
    def __init__(self, port, token):
        self.port = port
        self.token = token

    def invoke(self, command, args=None, timeout=10):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.request("POST", "/api/invoke/" + command, json.dumps(args or {}),
                      {"Authorization": "Bearer " + self.token,
                       "Content-Type": "application/json"})
            r = c.getresponse()
            body = r.read()
            if r.status != 200:
                raise RuntimeError(f"{command}: {r.status} {body[:200]!r}")
            return json.loads(body) if body else None
        finally:
            c.close()


class EventReader(threading.Thread):
    """One event stream; approvals seen on it are handed to `on_approval`."""

    def __init__(self, bridge, on_approval=None, keep_open=False):
        super().__init__(daemon=True)
        self.bridge = bridge
        self.on_approval = on_approval
        # The program keeps a few streams and closes the oldest when more are opened: the
        # stream that answers approvals opens again, as the page does.
        self.keep_open = keep_open
        self.reopened = 0
        self.conn = None
        self.stopped = False

    def run(self):
        while not self.stopped:
            self.read_stream()
            if not self.keep_open or self.stopped:
                return
            self.reopened += 1
            time.sleep(0.1)

    def read_stream(self):
        try:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.bridge.port, timeout=600)
            self.conn.request("GET", "/api/events",
                              headers={"Authorization": "Bearer " + self.bridge.token})
            r = self.conn.getresponse()
            event = None
            while not self.stopped:
                line = r.fp.readline()
                if not line:
                    return
                line = line.decode("utf-8", "replace").rstrip("\n")
                if line.startswith("event: "):
                    event = line[7:]
                elif line.startswith("data: ") and event == "ruvo://approval":
                    data = json.loads(line[6:])
                    if self.on_approval:
                        self.on_approval(data)
        except (OSError, ValueError, http.client.HTTPException):
            return

    def drop(self):
        self.stopped = True
        try:
            if self.conn and self.conn.sock:
                self.conn.sock.shutdown(2)
        except OSError:
            pass


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def newest_run(bridge):
    runs = bridge.invoke("ruvo_list_runs")
    return runs[0] if runs else None


class Program:
    """The headless program on one data folder; started again after each kill."""

    def __init__(self, binary, env, cwd, on_approval):
        self.binary, self.env, self.cwd, self.on_approval = binary, env, cwd, on_approval
        self.proc = self.bridge = self.stream = None
        self.extra_streams = []
        self.reopened = 0  # times the approvals stream was closed by the program and reopened

    def start(self):
        # Standard error is kept: a sanitizer build reports there.
        with open(os.path.join(self.cwd, "ruvo-stderr.log"), "a") as err:
            self.proc = subprocess.Popen([self.binary, "--headless"], env=self.env, cwd=self.cwd,
                                         stdout=subprocess.PIPE, stderr=err, text=True)
        deadline = time.time() + 60
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line and self.proc.poll() is not None:
                break
            m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_-]+)", line or "")
            if m:
                proc = self.proc
                threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
                self.bridge = Bridge(int(m.group(1)), m.group(2))
                self.stream = EventReader(self.bridge, self.on_approval, keep_open=True)
                self.stream.start()
                return True
        self.proc.kill()
        return False

    def drop_streams(self):
        for s in self.extra_streams:
            s.drop()
        self.extra_streams = []
        if self.stream:
            self.reopened += self.stream.reopened
            self.stream.drop()

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.drop_streams()

    def stop(self):
        self.drop_streams()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def check_stores(data_dir):
    """Every JSON file the program keeps parses; returns (files checked, problems)."""
    problems = []
    checked = 0
    for root, _, files in os.walk(data_dir):
        for name in files:
            if ".corrupt-" in name:
                problems.append(f"{name}: set aside as corrupt")
            if name.endswith(".json"):
                checked += 1
                try:
                    with open(os.path.join(root, name), encoding="utf-8") as f:
                        json.load(f)
                except (OSError, ValueError) as e:
                    problems.append(f"{name}: {e}")
    return checked, problems


def settled_state(bridge):
    """What must survive a kill from here on: finished runs, notes, the chat so far."""
    runs = [r["id"] for r in bridge.invoke("ruvo_list_runs") if r.get("outcome") != "running"]
    notes = [m["id"] for m in bridge.invoke("ruvo_list_memories")]
    history = bridge.invoke("ruvo_get_history")
    return {"runs": runs, "notes": notes, "history": history}


def lost_after_restart(before, bridge):
    """What of `before` the restarted program does not have."""
    after = settled_state(bridge)
    lost = []
    runs_after = set(after["runs"])
    missing = [r for r in before["runs"] if r not in runs_after]
    # The run store keeps the newest 60: a run finished in flight may push the oldest out.
    new_runs = [r for r in after["runs"] if r not in set(before["runs"])]
    if missing and not (len(missing) <= len(new_runs) and
                        set(missing) <= set(before["runs"][-len(new_runs):])):
        lost.append(f"runs {missing}")
    notes_after = set(after["notes"])
    missing = [n for n in before["notes"] if n not in notes_after]
    if missing:
        lost.append(f"notes {missing}")
    # The newest user line settled before the kill is still there (older ones may have been
    # cut from the conversation on purpose).
    users = [h["content"] for h in before["history"] if h.get("role") == "user"]
    if users and users[-1] not in [h["content"] for h in after["history"]
                                   if h.get("role") == "user"]:
        lost.append(f"chat line {users[-1]!r}")
    return lost


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default="build/ruvo")
    ap.add_argument("--turns", type=int, default=1000)
    ap.add_argument("--warmup", type=int, default=200)
    ap.add_argument("--turn-limit", type=float, default=240.0,
                    help="seconds before a turn is stuck (an approval left to expire takes 180)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--kills", type=int, default=0,
                    help="kill the program with SIGKILL this many times and start it again")
    ap.add_argument("--expire-share", type=float, default=0.02,
                    help="share of unanswered approvals left to expire instead of cancelled")
    opts = ap.parse_args()
    opts.binary = os.path.abspath(opts.binary)

    rng = random.Random(opts.seed)
    FakeModel.rng = random.Random(opts.seed + 1)
    home = tempfile.mkdtemp(prefix="ruvo-soak-")
    work = os.path.join(home, "work")
    os.makedirs(work)
    FakeModel.work = work
    server = ThreadingServer(("127.0.0.1", 0), FakeModel)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    data_dir = os.path.join(home, "ruvo")
    env = {
        "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"), "PATH": "/usr/local/bin:/usr/bin:/bin",
        "LANG": "C.UTF-8", "NO_COLOR": "1", "RUVO_LOG": "warn",
        "NVIDIA_BASE_URL": f"http://127.0.0.1:{server.server_address[1]}/v1",
        "RUVO_MODELS": "fake-a,fake-b", "RUVO_VISION_MODELS": "fake-v",
        "RUVO_DATA_DIR": data_dir,
    }
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]

    answers = {"allow": 0, "deny": 0, "left": 0, "expire": 0, "expired": 0}
    pending = []
    expiring = set()

    def on_approval(card):
        if card.get("expired"):
            if card["id"] in expiring:
                expiring.discard(card["id"])
                answers["expired"] += 1
            return
        choice = rng.choice(["allow", "deny", "deny", "left"])
        if choice == "left" and rng.random() < opts.expire_share:
            choice = "expire"
        answers[choice] += 1
        if choice == "expire":
            expiring.add(card["id"])
            return
        if choice == "left":
            pending.append(card["id"])
            return
        try:
            program.bridge.invoke("ruvo_approve", {"id": card["id"], "approved": choice == "allow"})
        except (OSError, RuntimeError, http.client.HTTPException):
            pass  # the program was killed meanwhile

    program = Program(opts.binary, env, home, on_approval)
    if not program.start():
        print("soak: the program did not start", file=sys.stderr)
        return 1

    # The turns at which the program is killed, and how far into each turn as a share of a
    # turn's usual length, so that most land while the turn writes (None: between turns, once
    # the turn has ended).
    kill_turns = {}
    if opts.kills:
        for t in rng.sample(range(opts.turns), min(opts.kills, opts.turns)):
            kill_turns[t] = None if rng.random() < 0.25 else rng.uniform(0.0, 1.0)
    # How long the last finished turns took; their median is a turn's usual length.
    recent_lengths = []
    kills = restarts = 0
    kill_problems = []

    finished = stuck = cancels = pauses = killed_turns = 0
    outcomes = {}
    rss_warm = None
    started = time.time()
    previous = newest_run(program.bridge)
    settled = settled_state(program.bridge) if opts.kills else None
    for turn in range(opts.turns):
        bridge = program.bridge
        if turn == opts.warmup:
            rss_warm = rss_kib(program.proc.pid)
        if rng.random() < 0.1:
            s = EventReader(bridge)
            s.start()
            program.extra_streams.append(s)
        if program.extra_streams and rng.random() < 0.1:
            program.extra_streams.pop(rng.randrange(len(program.extra_streams))).drop()

        bridge.invoke("ruvo_send_message", {"text": f"soak turn {turn}: tidy my work folder"})
        sent = time.time()
        cancel_at = time.time() + rng.uniform(0.1, 1.5) if rng.random() < 0.08 else None
        usual = statistics.median(recent_lengths) if recent_lengths else 1.0
        kill_at = sent + kill_turns[turn] * usual if kill_turns.get(turn) is not None else None
        pause = rng.random() < 0.05
        turn_deadline = time.time() + opts.turn_limit
        done = was_killed = False
        while time.time() < turn_deadline:
            if kill_at and time.time() >= kill_at:
                program.kill()
                kills += 1
                was_killed = True
                break
            if pause:
                pause = False
                pauses += 1
                bridge.invoke("ruvo_set_paused", {"paused": True})
                time.sleep(0.4)
                bridge.invoke("ruvo_set_paused", {"paused": False})
            if cancel_at and time.time() >= cancel_at:
                cancel_at = None
                cancels += 1
                bridge.invoke("ruvo_cancel")
            if pending:
                # A card left unanswered: the turn is cancelled, which lets it expire.
                pending.clear()
                cancels += 1
                bridge.invoke("ruvo_cancel")
            run = newest_run(bridge)
            status = bridge.invoke("ruvo_get_status")
            if (run and (not previous or run["id"] != previous["id"]) and
                    run.get("outcome") != "running" and not status["busy"]):
                outcomes[run["outcome"]] = outcomes.get(run["outcome"], 0) + 1
                previous = run
                done = True
                break
            time.sleep(0.05)
        if done:
            finished += 1
            recent_lengths = (recent_lengths + [time.time() - sent])[-20:]
            if turn in kill_turns:
                # Between turns (also when the turn ended before its kill moment): what the
                # finished turn writes last may still be in writing.
                time.sleep(rng.uniform(0.0, 0.3))
                program.kill()
                kills += 1
                was_killed = True
        elif was_killed:
            killed_turns += 1
        else:
            stuck += 1
            print(f"soak: turn {turn} did not end within {opts.turn_limit:.0f}s", file=sys.stderr)
            bridge.invoke("ruvo_cancel")
            time.sleep(2)
            previous = newest_run(bridge)
        if was_killed:
            pending.clear()
            expiring.clear()
            _, problems = check_stores(data_dir)
            if not program.start():
                print(f"soak: the program did not start again after kill {kills}", file=sys.stderr)
                kill_problems.append("no restart")
                break
            restarts += 1
            problems += lost_after_restart(settled, program.bridge)
            for p in problems:
                kill_problems.append(f"kill {kills} (turn {turn}): {p}")
                print(f"soak: after kill {kills} at turn {turn}: {p}", file=sys.stderr)
            previous = newest_run(program.bridge)
        if opts.kills and program.proc.poll() is None:
            settled = settled_state(program.bridge)
        if program.proc.poll() is not None:
            print(f"soak: the program exited with {program.proc.returncode} at turn {turn}",
                  file=sys.stderr)
            break
        if (turn + 1) % 100 == 0:
            print(f"soak: {turn + 1} turns, {time.time() - started:.0f}s, "
                  f"RSS {rss_kib(program.proc.pid) / 1024:.1f} MB", flush=True)

    alive = program.proc.poll() is None
    rss_end = rss_kib(program.proc.pid) if alive else -1
    streams_open = len(program.extra_streams)
    program.stop()
    exit_code = program.proc.returncode
    server.shutdown()

    checked, invalid = check_stores(data_dir)
    reports = []
    with open(os.path.join(home, "ruvo-stderr.log"), errors="replace") as f:
        for line in f:
            if "Sanitizer" in line or "runtime error:" in line:
                reports.append(line.rstrip())

    print(f"turns: {finished} finished, {stuck} stuck (goal 0), {killed_turns} killed, "
          f"outcomes {outcomes}")
    print(f"driver: {cancels} cancels, {pauses} pauses, approvals {answers}, "
          f"{streams_open} extra streams open at the end, approvals stream reopened "
          f"{program.reopened} times")
    print(f"model: {dict(sorted(FakeModel.counts.items()))}")
    if opts.kills:
        print(f"kills: {kills} SIGKILLs, {restarts} restarts, {len(kill_problems)} problems "
              f"(goal 0)")
    if rss_warm is not None and rss_end > 0 and not opts.kills:
        print(f"RSS: {rss_warm / 1024:.1f} MB after {opts.warmup} turns, "
              f"{rss_end / 1024:.1f} MB at the end, growth {(rss_end - rss_warm) / 1024:.1f} MB "
              f"(goal under 5 MB)")
    print(f"stores: {checked} JSON files checked, {len(invalid)} invalid")
    for line in invalid:
        print("  " + line)
    print(f"exit: {exit_code} after SIGTERM; {len(reports)} sanitizer report lines")
    for line in reports[:20]:
        print("  " + line)
    print(f"time: {time.time() - started:.0f}s; data left in {home}")
    ok = (alive and stuck == 0 and not invalid and not kill_problems and exit_code == 0 and
          not reports)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
