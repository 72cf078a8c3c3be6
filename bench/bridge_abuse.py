#!/usr/bin/env python3
"""Abuse of the page bridge by a local program, against the real program started headless.

  bridge_abuse.py RUVO_BINARY [RUVO_BINARY ...]

With several binaries (an earlier build and this one, say), each is started and measured in turn.

1. A request without a token announcing a 1 GB body, whose body is then sent: the program's
   peak resident memory (VmHWM) and how long until the answer came (or the connection closed).
2. 40 open event streams plus 60 requests that stop half-way through their headers: the time
   of 5 commands (ruvo_get_status) made meanwhile, median and worst.
3. 300 connections without a token to the page, half sending a head that never ends, half a
   body that never ends: how many of 21 commands made meanwhile were answered 200, and their time.
Prints one line per figure.
"""
import os, re, select, signal, socket, statistics, subprocess, sys, tempfile, time


def vm(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) // 1024  # MiB
    return -1


def start(binary, home):
    env = {"HOME": home, "XDG_DATA_HOME": home + "/data", "XDG_CONFIG_HOME": home + "/config",
           "RUVO_DATA_DIR": home + "/ruvo", "PATH": "/usr/local/bin:/usr/bin:/bin", "NO_COLOR": "1",
           "LANG": "C.UTF-8", "NVIDIA_BASE_URL": "http://127.0.0.1:9/v1", "RUVO_MODELS": "m"}
    p = subprocess.Popen([binary, "--headless"], env=env, cwd=home, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    deadline = time.time() + 15
    while time.time() < deadline:
        line = p.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_-]+)", line)
        if m:
            return p, int(m.group(1)), m.group(2)
    p.kill()
    sys.exit("no address printed")


def big_unauthenticated(pid, port):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall((f"POST /api/invoke/ruvo_get_status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               "Content-Type: application/json\r\nContent-Length: 1000000000\r\n\r\n").encode())
    chunk = b"x" * (1 << 20)
    t0 = time.time()
    sent = 0
    answered = None
    answer = b""
    s.setblocking(False)
    while sent < 1_000_000_000 and time.time() - t0 < 30:
        r, w, _ = select.select([s], [s], [], 1)
        if r:
            try:
                data = s.recv(65536)
            except OSError:
                break
            if not data:
                break
            if answered is None:
                answered = time.time() - t0
            answer += data
        if w:
            try:
                sent += s.send(chunk)
            except OSError:
                break
    took = time.time() - t0
    s.close()
    status = answer.split(b"\r\n", 1)[0].decode(errors="replace") or "(closed without answer)"
    when = f"{answered:.2f} s" if answered is not None else "never"
    print(f"unauthenticated 1 GB Content-Length: answer '{status}' after {when}; the server took "
          f"{sent / 1e6:.0f} MB of body in {took:.1f} s before closing; ruvo peak RSS "
          f"{vm(pid, 'VmHWM')} MiB")


def command(port, token):
    t0 = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port), timeout=15)
    s.sendall((f"POST /api/invoke/ruvo_get_status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               f"Authorization: Bearer {token}\r\nContent-Type: application/json\r\n"
               "Content-Length: 2\r\nConnection: close\r\n\r\n{}").encode())
    data = b""
    try:
        while True:
            d = s.recv(65536)
            if not d:
                break
            data += d
    except socket.timeout:
        pass
    s.close()
    ok = data.startswith(b"HTTP/1.1 200")
    return (time.perf_counter() - t0) * 1000, ok


def crowded(port, token):
    held = []
    for _ in range(40):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall((f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                   f"Authorization: Bearer {token}\r\n\r\n").encode())
        held.append(s)
    for _ in range(60):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(f"POST /api/invoke/ruvo_get_status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode())
        held.append(s)
    time.sleep(0.3)
    times, fails = [], 0
    for _ in range(5):
        ms, ok = command(port, token)
        times.append(ms)
        fails += 0 if ok else 1
    print(f"command with 40 event streams + 60 half-sent requests open: median "
          f"{statistics.median(times):.1f} ms, worst {max(times):.1f} ms, {fails} of 5 failed or took over 15 s")
    for s in held:
        s.close()


def tokenless_crowd(port, token):
    held = []
    for i in range(300):
        s = socket.create_connection(("127.0.0.1", port))
        head = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
        s.sendall((head if i % 2 else head + "Content-Length: 100000\r\n\r\nab").encode())
        held.append(s)
    times, statuses = [], {}
    for _ in range(21):
        t0 = time.perf_counter()
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=15)
            s.sendall((f"POST /api/invoke/ruvo_get_status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                       f"Authorization: Bearer {token}\r\nContent-Length: 2\r\n"
                       "Connection: close\r\n\r\n{}").encode())
            data = b""
            while True:
                d = s.recv(65536)
                if not d:
                    break
                data += d
            s.close()
            status = data.split(b" ", 2)[1].decode() if data else "closed"
        except OSError as e:
            status = type(e).__name__
        times.append((time.perf_counter() - t0) * 1000)
        statuses[status] = statuses.get(status, 0) + 1
    print(f"command with 300 token-less slow heads/bodies open: {statuses.get('200', 0)} of 21 "
          f"answered 200 (all answers: {statuses}); median {statistics.median(times):.1f} ms, "
          f"worst {max(times):.1f} ms")
    for s in held:
        s.close()


def measure(binary):
    print(f"== {binary}")
    with tempfile.TemporaryDirectory() as home:
        p, port, token = start(binary, home)
        try:
            time.sleep(0.5)
            quiet = [command(port, token)[0] for _ in range(20)]
            print(f"command on a quiet bridge: median {statistics.median(quiet):.1f} ms, "
                  f"worst {max(quiet):.1f} ms; ruvo RSS {vm(p.pid, 'VmRSS')} MiB")
            big_unauthenticated(p.pid, port)
            crowded(port, token)
            time.sleep(2.5)  # the half-sent heads of the last step time out
            tokenless_crowd(port, token)
        finally:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


def main():
    for binary in sys.argv[1:]:
        measure(os.path.abspath(binary))


main()
