#!/usr/bin/env python3
"""read_file on what is not a regular file, through the real program started headless.

  read_file_abuse.py RUVO_BINARY

A small fake model answers the first request with a read_file call on /dev/zero (then on a
FIFO nobody writes to) and the second with a plain reply. For each path: whether the tool's
answer reached the model within the limit, how long it took, and the program's peak resident
memory (VmHWM) over the run. The limit is 10 s; a run past it is stopped.
"""
import http.server, json, os, re, signal, subprocess, sys, tempfile, threading, time, urllib.request

LIMIT = 10.0


class Model(http.server.BaseHTTPRequestHandler):
    path_to_read = ""
    answered = None

    def log_message(self, *a):
        pass

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        tool_msgs = [m for m in body["messages"] if m.get("role") == "tool"]
        if tool_msgs:
            Model.answered.append((time.time(), tool_msgs[-1].get("content", "")[:120]))
            msg = {"role": "assistant", "content": "done"}
        else:
            msg = {"role": "assistant", "content": "", "tool_calls": [{
                "id": "c1", "type": "function",
                "function": {"name": "read_file", "arguments": json.dumps({"path": Model.path_to_read})}}]}
        out = json.dumps({"model": "m", "choices": [{"index": 0, "message": msg,
                                                     "finish_reason": "stop"}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)


def peak(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return -1


def trial(binary, target, label):
    Model.path_to_read = target
    Model.answered = []
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory() as home:
        env = {"HOME": home, "XDG_DATA_HOME": home + "/data", "XDG_CONFIG_HOME": home + "/config",
               "RUVO_DATA_DIR": home + "/ruvo", "PATH": "/usr/local/bin:/usr/bin:/bin",
               "NO_COLOR": "1", "LANG": "C.UTF-8", "RUVO_APPROVALS": "off",
               "NVIDIA_BASE_URL": f"http://127.0.0.1:{srv.server_port}/v1", "RUVO_MODELS": "m"}
        p = subprocess.Popen([binary, "--headless"], env=env, cwd=home, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        port = token = None
        while port is None:
            m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_-]+)", p.stdout.readline())
            if m:
                port, token = m.group(1), m.group(2)
        req = urllib.request.Request(f"http://127.0.0.1:{port}/api/invoke/ruvo_send_message",
                                     data=json.dumps({"text": "read it"}).encode(),
                                     headers={"Authorization": "Bearer " + token,
                                              "Content-Type": "application/json"})
        t0 = time.time()
        urllib.request.urlopen(req, timeout=10).read()
        top = 0
        while time.time() - t0 < LIMIT and not Model.answered:
            top = max(top, peak(p.pid))
            time.sleep(0.05)
        top = max(top, peak(p.pid))
        if Model.answered:
            took = Model.answered[0][0] - t0
            print(f"read_file {label}: answered after {took:.2f} s, peak RSS {top} MiB, "
                  f"tool said: {Model.answered[0][1]!r}")
        else:
            print(f"read_file {label}: no answer within {LIMIT:.0f} s (stopped), peak RSS {top} MiB")
        p.kill()
        p.wait()
    srv.shutdown()


def main():
    binary = os.path.abspath(sys.argv[1])
    trial(binary, "/dev/zero", "/dev/zero")
    with tempfile.TemporaryDirectory() as d:
        fifo = os.path.join(d, "pipe")
        os.mkfifo(fifo)
        trial(binary, fifo, "of a FIFO")


main()
