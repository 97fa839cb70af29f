#!/usr/bin/python3
"""A hall on JACK's network transport, in network namespaces of its own:
a master (dummy backend, 48 kHz, netmanager) and two renderers (jackd -d net,
each a norvakit live with half of "orvel~ 16 p"), an idle client on every
server; the servers' logs are left in /tmp/nvkbench-PID. Not a test: it prints the transport's round trip through a renderer
in periods, then the xruns that each server's idle client and each norvakit
saw over the run. As root (namespaces, a private /dev/shm).

  bench/live/hall.py BUILD/bin/norvakit PERIOD SECONDS    # e.g. 64 180, 256 180
"""
import ctypes
import os
import signal
import subprocess
import sys
import time

import jack

if sys.argv[1] == "--idle":
    # One idle client in a process of its own: the xruns its server tells it of.
    server, seconds = sys.argv[2], float(sys.argv[3])
    # Names differ on every server: clients of one name on two servers clash.
    idle = jack.Client("idle-" + server, servername=server, no_start_server=True)
    count = [0]
    idle.set_xrun_callback(lambda delay: count.__setitem__(0, count[0] + 1))
    idle.set_process_callback(lambda frames: None)
    idle.activate()
    time.sleep(seconds)
    idle.deactivate()
    print(count[0])
    sys.exit(0)

exe, period, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
prefix = "nvkbench-%d" % os.getpid()
group = "239.255.31.1"

# A mount namespace of its own, with a private /dev/shm: JACK's table of
# servers stays untouched whatever happens to this run.
libc = ctypes.CDLL(None, use_errno=True)
if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
    sys.exit("unshare: %s (run as root)" % os.strerror(ctypes.get_errno()))
subprocess.run(["mount", "--make-rprivate", "/"], check=True)
subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/dev/shm"], check=True)
env = dict(os.environ, JACK_NO_START_SERVER="1", JACK_NO_AUDIO_RESERVATION="1")


def ip(*args):
    subprocess.run(["ip", *args], check=True)


def ns(role):
    return prefix + "-" + role


logs = "/tmp/" + prefix
os.makedirs(logs)


def start(role, *args, server=None):
    """A server's output goes to a file (a full pipe would stall it);
    norvakit's is read here."""
    e = dict(env, JACK_DEFAULT_SERVER=server) if server else env
    if server:
        return subprocess.Popen(["ip", "netns", "exec", ns(role), *args], env=e, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
    log = open("%s/%s-%s.log" % (logs, role, args[0]), "w")
    return subprocess.Popen(["ip", "netns", "exec", ns(role), *args], env=e, stdout=log, stderr=log)


def client(name, server):
    for _ in range(200):
        try:
            return jack.Client(name, servername=server, no_start_server=True)
        except jack.JackOpenError:
            time.sleep(0.05)
    sys.exit("jackd %s did not answer" % server)


processes, clients = [], []
try:
    for role in ("m", "r1", "r2"):
        ip("netns", "add", ns(role))
        ip("-n", ns(role), "link", "set", "lo", "up")
    ip("-n", ns("m"), "link", "add", "hall", "type", "bridge", "mcast_snooping", "0")
    ip("-n", ns("m"), "link", "set", "hall", "up")
    ip("-n", ns("m"), "addr", "add", "169.254.31.1/24", "dev", "hall")
    ip("-n", ns("m"), "route", "add", "224.0.0.0/4", "dev", "hall")
    for r in (1, 2):
        there = ns("r%d" % r)
        ip("-n", ns("m"), "link", "add", "to-r%d" % r, "type", "veth", "peer", "name", "eth0", "netns", there)
        ip("-n", ns("m"), "link", "set", "to-r%d" % r, "master", "hall")
        ip("-n", ns("m"), "link", "set", "to-r%d" % r, "up")
        ip("-n", there, "addr", "add", "169.254.31.%d/24" % (10 + r), "dev", "eth0")
        ip("-n", there, "link", "set", "eth0", "up")
        ip("-n", there, "route", "add", "224.0.0.0/4", "dev", "eth0")

    master = prefix + "-m"
    processes.append(start("m", "jackd", "-n", master, "-d", "dummy", "-r", "48000", "-p", str(period)))
    probe = client("probe", master)
    subprocess.run(["jack_load", "netmanager"], env=dict(env, JACK_DEFAULT_SERVER=master), check=True,
                   stdout=subprocess.DEVNULL)
    lives = []
    for r in (1, 2):
        slave = prefix + "-r%d" % r
        processes.append(start("r%d" % r, "jackd", "-n", slave, "-d", "net", "-n", "r%d" % r, "-C", "1", "-P", "8"))
        while not probe.get_ports("r%d:from_slave_8" % r):
            time.sleep(0.05)
        live = start("r%d" % r, exe, "live", "orvel~ 16 p", "--outlets", "1-8" if r == 1 else "9-16", "--name",
                     "live-r%d" % r, "--inputs", "system:capture_", "--outputs", "system:playback_", "--listen",
                     group, "--port", "4001", server=slave)
        live.stdout.readline()  # the start line: connected and running
        lives.append(live)
        processes.append(live)
    clients.append(probe)

    # The source between outlets 8 and 9: both renderers sound it.
    subprocess.run(["ip", "netns", "exec", ns("m"), "oscsend", group, "4001", "/adm/obj/1/aed", "fff", "-157.5", "0",
                    "0.6"], check=True)
    out = probe.outports.register("feed")
    ins = [probe.inports.register("from_r%d" % r) for r in (1, 2)]
    state = {"step": None, "back": [None, None]}
    def process(frames):
        first = probe.last_frame_time
        buf = memoryview(out.get_buffer()).cast("f")
        on = state["step"] is not None and first >= state["step"]
        for i in range(frames):
            buf[i] = 1.0 if on else 0.0
        for k, port in enumerate(ins):
            if on and state["back"][k] is None:
                got = memoryview(port.get_buffer()).cast("f")
                for i in range(frames):
                    if got[i] != 0.0:
                        state["back"][k] = first + i
                        break

    probe.set_process_callback(process)
    probe.activate()
    for r in (1, 2):
        probe.connect("probe:feed", "r%d:to_slave_1" % r)
    probe.connect("r1:from_slave_8", "probe:from_r1")
    probe.connect("r2:from_slave_1", "probe:from_r2")
    time.sleep(1)
    state["step"] = (probe.frame_time // period + 10) * period
    time.sleep(1)
    for k, back in enumerate(state["back"]):
        trip = "none" if back is None else "%g periods" % ((back - state["step"]) / period)
        print("%d frames: round trip through renderer %d: %s" % (period, k + 1, trip))
    # The probe leaves: only norvakit and the idle clients run meanwhile.
    probe.deactivate()
    idles = [(what, subprocess.Popen([sys.executable, __file__, "--idle", server, str(seconds)], env=env,
                                     stdout=subprocess.PIPE, text=True))
             for what, server in (("the master", master), ("renderer 1", prefix + "-r1"),
                                  ("renderer 2", prefix + "-r2"))]
    print("%d frames, %g s:" % (period, seconds))
    for what, p in idles:
        print("  idle client on %s: %s xruns" % (what, p.communicate()[0].strip()))
    for r, live in enumerate(lives, 1):
        live.send_signal(signal.SIGTERM)
        _, err = live.communicate(timeout=30)
        print("  norvakit on renderer %d: %s" % (r, next((l for l in err.splitlines() if "xruns" in l), "(nothing said)")))
finally:
    for c in clients:
        c.close()
    for p in reversed(processes):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
    for role in ("r2", "r1", "m"):
        subprocess.run(["ip", "netns", "del", ns(role)], stderr=subprocess.DEVNULL)
