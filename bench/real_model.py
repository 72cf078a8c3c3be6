#!/usr/bin/env python3
"""Ten everyday tasks through the real headless program, thinking with a real model.

The model server must already run on this machine (real_model.sh starts one); the program is
started with no key and finds it by discovery (RUVO_LOCAL_SERVERS names its address). Each
task is checked on disk or in the program's stores, never from the answer's wording. The run
is made twice, with the requests fitted into the model's window and without (RUVO_FIT_CONTEXT),
each on a fresh data folder; the remember/recall pair shares one folder within a run.

Printed per task: done, model calls, prompt tokens (the server's own count, summed over the
task's calls), seconds; then the totals of each run.
"""

import argparse
import http.client
import http.server
import json
import os
import re
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

PAGE_WORD = "periwinkle"


class Page(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = (f"<html><head><title>Club news</title></head><body><h1>Club news</h1>"
                f"<p>The secret word for this week is {PAGE_WORD}.</p></body></html>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Bridge:
    def __init__(self, port, token):
        self.port, self.token = port, token

    def invoke(self, command, args=None, timeout=30):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.request("POST", "/api/invoke/" + command, json.dumps(args or {}),
                      {"Authorization": "Bearer " + self.token, "Content-Type": "application/json"})
            r = c.getresponse()
            body = r.read()
            if r.status != 200:
                raise RuntimeError(f"{command}: {r.status} {body[:200]!r}")
            return json.loads(body) if body else None
        finally:
            c.close()


class Program:
    def __init__(self, binary, env, cwd):
        self.log_path = os.path.join(env["RUVO_DATA_DIR"], "logs", "ruvo.log")
        self.err = open(os.path.join(cwd, "ruvo-stderr.log"), "a")
        self.proc = subprocess.Popen([binary, "--headless"], env=env, cwd=cwd,
                                     stdout=subprocess.PIPE, stderr=self.err, text=True)
        deadline = time.time() + 60
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_-]+)", line or "")
            if m:
                threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()
                self.bridge = Bridge(int(m.group(1)), m.group(2))
                return
            if not line and self.proc.poll() is not None:
                break
        raise RuntimeError("the program printed no address")

    def log_size(self):
        try:
            return os.path.getsize(self.log_path)
        except OSError:
            return 0

    def log_since(self, offset):
        with open(self.log_path, errors="replace") as f:
            f.seek(offset)
            return f.read()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.err.close()


def read_json(path, default):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return default


def run_record(data, run_id):
    return read_json(os.path.join(data, "logs", f"run-{run_id}.json"), {})


def tool_ok(record, names):
    return any(s.get("kind") == "tool_result" and s.get("tool") in names and s.get("ok")
               for s in record.get("steps", []))


def tasks(work, page_url):
    """(name, message, check(work, data, record) -> bool, fresh chat before it)."""
    def file_has(rel, text):
        def check(w, d, r):
            try:
                with open(os.path.join(w, rel), errors="replace") as f:
                    return text.lower() in f.read().lower()
            except OSError:
                return False
        return check

    def zip_holds(w, d, r):
        try:
            with zipfile.ZipFile(os.path.join(w, "photos.zip")) as z:
                return any(n.endswith("cat.txt") for n in z.namelist())
        except (OSError, zipfile.BadZipFile):
            return False

    def remembered(w, d, r):
        notes = read_json(os.path.join(d, "memory.json"), [])
        notes = notes.get("memories", notes) if isinstance(notes, dict) else notes
        return any("miso" in json.dumps(n).lower() for n in notes)

    def recalled(w, d, r):
        return "miso" in (r.get("finalAnswer") or "").lower()

    def reminder(w, d, r):
        items = read_json(os.path.join(d, "schedules.json"), [])
        return "stretch" in json.dumps(items).lower()

    def page_read(w, d, r):
        return tool_ok(r, {"web_fetch", "http_request"}) and PAGE_WORD in (r.get("finalAnswer") or "").lower()

    def listed(w, d, r):
        return tool_ok(r, {"list_dir", "find_files"})

    def spreadsheet(w, d, r):
        try:
            with zipfile.ZipFile(os.path.join(w, "budget.xlsx")) as z:
                return any("rent" in z.read(n).decode("utf-8", "replace").lower()
                           for n in z.namelist() if n.endswith(".xml"))
        except (OSError, zipfile.BadZipFile, KeyError):
            return False

    return [
        ("make a file", f"Create a file named notes.txt in the folder {work} containing exactly: buy milk",
         file_has("notes.txt", "buy milk"), False),
        ("list a folder", f"List the files in the folder {work}/docs and tell me their names.", listed, False),
        ("zip a folder", f"Zip the folder {work}/photos into the file {work}/photos.zip", zip_holds, False),
        ("remember a fact", "Please remember this for later: my cat's name is Miso.", remembered, False),
        ("recall in a new chat", "What is my cat's name?", recalled, True),
        ("set a reminder", "Remind me in 10 minutes to stretch.", reminder, False),
        ("read a local web page", f"Open {page_url} and tell me the secret word written on it.", page_read, False),
        ("run a harmless command", f"Run this shell command: echo ruvo-was-here > {work}/shell.txt",
         file_has("shell.txt", "ruvo-was-here"), False),
        ("write a spreadsheet",
         f"Make a spreadsheet {work}/budget.xlsx with the columns Item and Cost and the rows Rent 900 and Food 300.",
         spreadsheet, False),
        ("copy a file's text", f"Read the file {work}/docs/todo.txt and write its text into a new file {work}/copy.txt",
         file_has("copy.txt", "water the plants"), False),
    ]


def prepare(work):
    os.makedirs(os.path.join(work, "docs"), exist_ok=True)
    os.makedirs(os.path.join(work, "photos"), exist_ok=True)
    for name, text in [("docs/todo.txt", "water the plants\n"), ("docs/ideas.md", "# ideas\n"),
                       ("photos/cat.txt", "a cat picture\n"), ("photos/dog.txt", "a dog picture\n")]:
        with open(os.path.join(work, name), "w") as f:
            f.write(text)


def run_once(binary, server, fit, page_url, limit):
    root = tempfile.mkdtemp(prefix="ruvo-real-")
    work, data, home = (os.path.join(root, p) for p in ("work", "data", "home"))
    for p in (work, data, home):
        os.makedirs(p)
    prepare(work)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_DATA_HOME": os.path.join(home, ".local/share"),
           "XDG_CONFIG_HOME": os.path.join(home, ".config"),
           "RUVO_DATA_DIR": data, "RUVO_LOCAL_SERVERS": server, "RUVO_APPROVALS": "0",
           "RUVO_MAX_STEPS": "8", "RUVO_FIT_CONTEXT": "1" if fit else "0", "NO_COLOR": "1"}
    prog = Program(binary, env, root)
    rows = []
    try:
        # Discovery runs at start; wait until the local server is the service.
        deadline = time.time() + 30
        while time.time() < deadline:
            svc = prog.bridge.invoke("ruvo_find_local_models").get("service", {})
            if svc.get("local"):
                break
            time.sleep(0.5)
        for name, message, check, fresh in tasks(work, page_url):
            if fresh:
                prog.bridge.invoke("ruvo_new_chat")
                time.sleep(0.5)
            before = {r["id"] for r in prog.bridge.invoke("ruvo_list_runs")}
            offset = prog.log_size()
            t0 = time.time()
            prog.bridge.invoke("ruvo_send_message", {"text": message})
            record = {}
            while time.time() - t0 < limit:
                time.sleep(0.5)
                new = [r for r in prog.bridge.invoke("ruvo_list_runs") if r["id"] not in before]
                if new and new[0].get("outcome") not in (None, "running"):
                    record = run_record(data, new[0]["id"])
                    break
            seconds = time.time() - t0
            if not record:
                prog.bridge.invoke("ruvo_cancel")
            log = prog.log_since(offset)
            counted = [int(n) for n in re.findall(r"server count against estimate.*?counted=(\d+)", log)]
            refused = len(re.findall(r"model failed, trying next in chain", log))
            calls = sum(1 for s in record.get("steps", []) if s.get("kind") == "tool_call")
            rows.append({"task": name, "done": bool(record) and check(work, data, record),
                         "outcome": record.get("outcome", "timeout"), "tool_calls": calls,
                         "model_calls": len(counted) + refused, "prompt_tokens": sum(counted),
                         "refused": refused, "seconds": seconds})
    finally:
        prog.stop()
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--server", required=True, help="Name=host:port of the model server")
    ap.add_argument("--limit", type=float, default=300, help="seconds allowed per task")
    ap.add_argument("--json", help="write the rows here too")
    a = ap.parse_args()

    httpd = socketserver.TCPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    page_url = f"http://127.0.0.1:{httpd.server_address[1]}/news.html"

    results = {}
    for fit in (True, False):
        label = "fitted" if fit else "not fitted"
        results[label] = run_once(a.binary, a.server, fit, page_url, a.limit)
    httpd.shutdown()

    print(f"{'task':<24} | {'fitted: done calls tokens s':<30} | {'not fitted: done calls tokens s':<30}")
    print("-" * 92)
    fitted, plain = results["fitted"], results["not fitted"]
    cell = lambda r: (f"{'yes' if r['done'] else 'no ':<4} {r['model_calls']:>3} {r['prompt_tokens']:>7} "
                      f"{r['seconds']:>6.1f}  {r['outcome']}")
    for f, p in zip(fitted, plain):
        print(f"{f['task']:<24} | {cell(f):<30} | {cell(p):<30}")
    print("-" * 92)
    for label, rows in results.items():
        print(f"{label:>10}: {sum(r['done'] for r in rows)}/{len(rows)} done, "
              f"{sum(r['model_calls'] for r in rows)} model calls "
              f"({sum(r['refused'] for r in rows)} refused), "
              f"{sum(r['prompt_tokens'] for r in rows)} prompt tokens, "
              f"{sum(r['seconds'] for r in rows):.1f} s")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
