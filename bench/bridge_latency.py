#!/usr/bin/env python3
"""Latency of the page bridge, against the real program started headless, for one or more
builds side by side (taken in turns, so they share the machine's noise).

  bridge_latency.py [-n N] [-r ROUNDS] LABEL=RUVO_BINARY [LABEL=RUVO_BINARY ...]

Per build, over all rounds:
  - a command (POST /api/invoke/ruvo_get_status) on a new connection each time, N in a row;
  - the same on one kept-alive connection, N in a row;
  - an event stream: from the request to its headers, and from sending a chat line to the
    stream's first event.
Prints min / median / max in milliseconds, and each build's medians against the first's.
"""
import argparse, os, re, signal, socket, statistics, subprocess, sys, tempfile, time


def start(binary, home):
    env = {"HOME": home, "XDG_DATA_HOME": home + "/data", "XDG_CONFIG_HOME": home + "/config",
           "RUVO_DATA_DIR": home + "/ruvo", "PATH": "/usr/local/bin:/usr/bin:/bin", "NO_COLOR": "1",
           "LANG": "C.UTF-8", "NVIDIA_BASE_URL": "http://127.0.0.1:9/v1", "RUVO_MODELS": "m"}
    p = subprocess.Popen([binary, "--headless"], env=env, cwd=home, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    deadline = time.time() + 15
    while time.time() < deadline:
        m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_-]+)", p.stdout.readline())
        if m:
            return p, int(m.group(1)), m.group(2)
    p.kill()
    sys.exit(f"{binary}: no address printed")


def request(port, token, path, body, keep):
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
            f"Connection: {'keep-alive' if keep else 'close'}\r\n\r\n{body}").encode()


def read_reply(s):
    """One reply with a Content-Length body; its status line."""
    data = b""
    while b"\r\n\r\n" not in data:
        d = s.recv(65536)
        if not d:
            raise RuntimeError("closed before the reply")
        data += d
    head, rest = data.split(b"\r\n\r\n", 1)
    length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
    while len(rest) < length:
        d = s.recv(65536)
        if not d:
            raise RuntimeError("closed inside the reply")
        rest += d
    return head.split(b"\r\n", 1)[0]


def command_fresh(port, token):
    t0 = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(request(port, token, "/api/invoke/ruvo_get_status", "{}", False))
        status = read_reply(s)
    assert status.startswith(b"HTTP/1.1 200"), status
    return (time.perf_counter() - t0) * 1000


def commands_kept(port, token, n):
    out = []
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for _ in range(n):
            t0 = time.perf_counter()
            s.sendall(request(port, token, "/api/invoke/ruvo_get_status", "{}", True))
            status = read_reply(s)
            assert status.startswith(b"HTTP/1.1 200"), status
            out.append((time.perf_counter() - t0) * 1000)
    return out


def first_event(port, token):
    """(ms to the stream's headers, ms from sending a chat line to the first event)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        t0 = time.perf_counter()
        s.sendall((f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                   f"Authorization: Bearer {token}\r\n\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(65536)
        to_headers = (time.perf_counter() - t0) * 1000
        data = data.split(b"\r\n\r\n", 1)[1]
        t1 = time.perf_counter()
        with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
            c.sendall(request(port, token, "/api/invoke/ruvo_send_message", '{"text":"hi"}', False))
            while b"event: " not in data:
                data += s.recv(65536)
            to_event = (time.perf_counter() - t1) * 1000
            read_reply(c)
        # The turn fails at once (no model there); wait for it to end before the next one.
        while b'"busy":false' not in data:
            data += s.recv(65536)
    return to_headers, to_event


def summary(xs):
    return f"min {min(xs):7.3f}  median {statistics.median(xs):7.3f}  max {max(xs):8.3f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=200, help="commands per round and kind")
    ap.add_argument("-r", type=int, default=3, help="rounds (each build once per round)")
    ap.add_argument("builds", nargs="+", help="LABEL=RUVO_BINARY")
    a = ap.parse_intermixed_args()
    builds = [b.split("=", 1) for b in a.builds]
    figures = {label: {"fresh": [], "kept": [], "headers": [], "event": []} for label, _ in builds}
    for _ in range(a.r):
        for label, binary in builds:
            with tempfile.TemporaryDirectory() as home:
                p, port, token = start(os.path.abspath(binary), home)
                try:
                    time.sleep(0.3)
                    f = figures[label]
                    f["fresh"] += [command_fresh(port, token) for _ in range(a.n)]
                    f["kept"] += commands_kept(port, token, a.n)
                    for _ in range(10):
                        h, e = first_event(port, token)
                        f["headers"].append(h)
                        f["event"].append(e)
                finally:
                    p.send_signal(signal.SIGTERM)
                    try:
                        p.wait(10)
                    except subprocess.TimeoutExpired:
                        p.kill()
    names = {"fresh": "command, new connection", "kept": "command, kept-alive connection",
             "headers": "event stream: headers", "event": "event stream: first event"}
    base = builds[0][0]
    for kind, name in names.items():
        print(f"{name} (ms, {len(figures[base][kind])} each)")
        for label, _ in builds:
            xs = figures[label][kind]
            ratio = statistics.median(xs) / statistics.median(figures[base][kind])
            print(f"  {label:>8}: {summary(xs)}   median x{ratio:.2f} of {base}")


main()
