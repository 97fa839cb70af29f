#!/usr/bin/python3
"""The control page of norvakit live under local floods, on a JACK server of
its own (dummy backend). Not a test: for each flood it prints the page's
resident memory before and at its highest, and the slowest answer to a
plain GET /api/state with the token, asked every half second meanwhile.

  bench/live/page_floods.py BUILD/bin/norvakit [SECONDS]

Every flood comes from this process, on the loopback address, and stops
after SECONDS (5 by default) or its byte cap.
"""
import os
import re
import select
import socket
import subprocess
import sys
import threading
import time
import urllib.request

exe = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
name = "nvk-floods-%d" % os.getpid()
env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_START_SERVER="1", JACK_NO_AUDIO_RESERVATION="1")


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def flood(port, connections, opening, again, pause, cap, stop):
    socks = []
    for _ in range(connections):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2)
            s.setblocking(False)
            s.send(opening)
            socks.append([s, 0])
        except OSError:
            pass
    while not stop.is_set():
        for entry in socks:
            s, sent = entry
            try:
                s.recv(65536)
            except (BlockingIOError, OSError):
                pass
            if not again or sent > cap:
                continue
            try:
                entry[1] += s.send(again)
            except (BlockingIOError, OSError):
                pass
        time.sleep(pause if pause else 0.0002)
    for s, _ in socks:
        s.close()


server = subprocess.Popen(["jackd", "-n", name, "-d", "dummy", "-r", "48000", "-p", "64"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    for _ in range(100):
        if subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0:
            break
        time.sleep(0.1)
    live = subprocess.Popen([exe, "live", "halmo~ 4 p", "--port", "0", "--http", "0"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    url = None
    while url is None:
        line = live.stdout.readline()
        if not line:
            sys.exit("norvakit live ended")
        m = re.search(r"control page at (http://127\.0\.0\.1:([0-9]+))/#token=([0-9a-f]+)", line)
        if m:
            url, port, token = m.group(1), int(m.group(2)), m.group(3)
    host = b"Host: 127.0.0.1:%d\r\n" % port
    tok = b"X-Norvakit-Token: " + token.encode() + b"\r\n"
    post = b"POST /api/position HTTP/1.1\r\n" + host + tok + b"Content-Type: application/json\r\n"
    mb = 1 << 20
    floods = [
        ("200 connections trickling a header line every 0.5 s", 200, b"GET / HTTP/1.1\r\n" + host,
         b"X-Slow: 1\r\n", 0.5, mb),
        ("100 idle connections", 100, b"", b"", 0.1, 0),
        ("a chunked POST of 200 MB", 1, post + b"Transfer-Encoding: chunked\r\n\r\n",
         b"10000\r\n" + b" " * 0x10000 + b"\r\n", 0, 200 * mb),
        ("header lines without end, 3 connections, 100 MB each", 3, b"GET /api/state HTTP/1.1\r\n",
         b"X-Filler: " + b"a" * 1000 + b"\r\n", 0, 100 * mb),
    ]
    print("| flood | memory before, at most (MB) | slowest answer to the page's user |")
    print("|---|---|---|")
    for label, connections, opening, again, pause, cap in floods:
        before = resident_kb(live.pid)
        stop = threading.Event()
        t = threading.Thread(target=flood, args=(port, connections, opening, again, pause, cap, stop))
        t.start()
        most, slowest, failed = before, 0.0, 0
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            asked = time.monotonic()
            try:
                r = urllib.request.Request(url + "/api/state", headers={"X-Norvakit-Token": token})
                urllib.request.urlopen(r, timeout=10).read()
            except OSError:
                failed += 1
            slowest = max(slowest, time.monotonic() - asked)
            most = max(most, resident_kb(live.pid))
            time.sleep(0.5)
        stop.set()
        t.join()
        answer = "%.3f s" % slowest if not failed else "%d of its requests unanswered in 10 s" % failed
        print("| %s | %.0f, %.0f | %s |" % (label, before / 1024, most / 1024, answer))
        time.sleep(6)  # what the flood left times out before the next
    live.terminate()
    live.wait(timeout=10)
finally:
    server.terminate()
    server.wait(timeout=10)
