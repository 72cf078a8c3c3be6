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
"""

import argparse
import http.client
import http.server
import json
import os
import random
import re
import signal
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

    def __init__(self, bridge, on_approval=None):
        super().__init__(daemon=True)
        self.bridge = bridge
        self.on_approval = on_approval
        self.conn = None
        self.stopped = False

    def run(self):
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
                    if self.on_approval and "expired" not in data:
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default="build/ruvo")
    ap.add_argument("--turns", type=int, default=1000)
    ap.add_argument("--warmup", type=int, default=200)
    ap.add_argument("--turn-limit", type=float, default=90.0, help="seconds before a turn is stuck")
    ap.add_argument("--seed", type=int, default=1)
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

    env = {
        "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"), "PATH": "/usr/local/bin:/usr/bin:/bin",
        "LANG": "C.UTF-8", "NO_COLOR": "1", "RUVO_LOG": "warn",
        "NVIDIA_BASE_URL": f"http://127.0.0.1:{server.server_address[1]}/v1",
        "RUVO_MODELS": "fake-a,fake-b", "RUVO_VISION_MODELS": "fake-v",
        "RUVO_DATA_DIR": os.path.join(home, "ruvo"),
    }
    proc = subprocess.Popen([opts.binary, "--headless"], env=env, cwd=home,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    token = port = None
    deadline = time.time() + 15
    while time.time() < deadline:
        line = proc.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_-]+)", line or "")
        if m:
            port, token = int(m.group(1)), m.group(2)
            break
    if not token:
        print("soak: the program did not start", file=sys.stderr)
        proc.kill()
        return 1
    threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
    bridge = Bridge(port, token)

    answers = {"allow": 0, "deny": 0, "left": 0}
    pending = []

    def on_approval(card):
        choice = rng.choice(["allow", "deny", "deny", "left"])
        answers[choice] += 1
        if choice == "left":
            pending.append(card["id"])
            return
        bridge.invoke("ruvo_approve", {"id": card["id"], "approved": choice == "allow"})

    main_stream = EventReader(bridge, on_approval)
    main_stream.start()
    extra_streams = []

    finished = stuck = cancels = pauses = 0
    outcomes = {}
    rss_warm = None
    started = time.time()
    previous = newest_run(bridge)
    for turn in range(opts.turns):
        if turn == opts.warmup:
            rss_warm = rss_kib(proc.pid)
        if rng.random() < 0.1:
            s = EventReader(bridge)
            s.start()
            extra_streams.append(s)
        if extra_streams and rng.random() < 0.1:
            extra_streams.pop(rng.randrange(len(extra_streams))).drop()

        bridge.invoke("ruvo_send_message", {"text": f"soak turn {turn}: tidy my work folder"})
        cancel_at = time.time() + rng.uniform(0.1, 1.5) if rng.random() < 0.08 else None
        pause = rng.random() < 0.05
        turn_deadline = time.time() + opts.turn_limit
        done = False
        while time.time() < turn_deadline:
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
        else:
            stuck += 1
            print(f"soak: turn {turn} did not end within {opts.turn_limit:.0f}s", file=sys.stderr)
            bridge.invoke("ruvo_cancel")
            time.sleep(2)
            previous = newest_run(bridge)
        if proc.poll() is not None:
            print(f"soak: the program exited with {proc.returncode} at turn {turn}",
                  file=sys.stderr)
            break
        if (turn + 1) % 100 == 0:
            print(f"soak: {turn + 1} turns, {time.time() - started:.0f}s, "
                  f"RSS {rss_kib(proc.pid) / 1024:.1f} MB", flush=True)

    alive = proc.poll() is None
    rss_end = rss_kib(proc.pid) if alive else -1
    for s in extra_streams:
        s.drop()
    main_stream.drop()
    if alive:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
    server.shutdown()

    invalid = []
    checked = 0
    for root, _, files in os.walk(os.path.join(home, "ruvo")):
        for name in files:
            if name.endswith(".json"):
                checked += 1
                try:
                    with open(os.path.join(root, name), encoding="utf-8") as f:
                        json.load(f)
                except (OSError, ValueError) as e:
                    invalid.append(f"{name}: {e}")

    print(f"turns: {finished} finished, {stuck} stuck (goal 0), outcomes {outcomes}")
    print(f"driver: {cancels} cancels, {pauses} pauses, approvals {answers}, "
          f"{len(extra_streams)} extra streams open at the end")
    print(f"model: {dict(sorted(FakeModel.counts.items()))}")
    if rss_warm is not None and rss_end > 0:
        print(f"RSS: {rss_warm / 1024:.1f} MB after {opts.warmup} turns, "
              f"{rss_end / 1024:.1f} MB at the end, growth {(rss_end - rss_warm) / 1024:.1f} MB "
              f"(goal under 5 MB)")
    print(f"stores: {checked} JSON files checked, {len(invalid)} invalid")
    for line in invalid:
        print("  " + line)
    print(f"time: {time.time() - started:.0f}s; data left in {home}")
    return 0 if (alive and stuck == 0 and not invalid) else 1


if __name__ == "__main__":
    sys.exit(main())
