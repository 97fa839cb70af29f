#!/usr/bin/python3
"""Callback times of norvakit live under load, on a JACK server of its own
(dummy backend, 48 kHz, 64-frame periods). Not a test: it prints what
norvakit says at the end of the run.

  bench/live/measure.py BUILD/bin/norvakit poly SECONDS   # poly.halmo~ 64 64, all sources moving
  bench/live/measure.py BUILD/bin/norvakit orvel SECONDS  # 16 orvel~ 8 p, positions as signals
  bench/live/measure.py - idle SECONDS                     # a client that does nothing

The idle case is the machine's own floor: the xruns that a JACK client with
an empty process callback gets on the same kind of server; run it at the
same time as the others to set their xruns beside it.
"""
import math
import os
import signal
import subprocess
import sys
import time

import jack
import liblo

exe, case, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
name = "nvk-measure-%d" % os.getpid()
env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_START_SERVER="1", JACK_NO_AUDIO_RESERVATION="1")
server = subprocess.Popen(["jackd", "-n", name, "-d", "dummy", "-r", "48000", "-p", "64", "-C", "64", "-P", "64"],
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    for _ in range(100):
        if subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0:
            break
        time.sleep(0.1)
    if case == "idle":
        client = jack.Client("idle", servername=name, no_start_server=True)
        xruns = [0]
        client.set_xrun_callback(lambda delay: xruns.__setitem__(0, xruns[0] + 1))
        client.set_process_callback(lambda frames: None)
        client.activate()
        time.sleep(seconds)
        client.deactivate()
        client.close()
        print("idle client for", seconds, "s:")
        print("%d xruns" % xruns[0])
        sys.exit(0)
    boxes = ["poly.halmo~ 64 64 p"] if case == "poly" else ["orvel~ 8 p"] * 16
    live = subprocess.Popen([exe, "live", *boxes, "--port", "0", "--inputs", "system:capture_",
                             "--outputs", "system:playback_"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    port = int(live.stdout.readline().rsplit(":", 1)[1])
    if case == "orvel":
        # Each box's distance and angle ports from capture ports: signals at
        # every sample (the dummy's capture carries silence: distance 0).
        # The connections outlive this client, which then leaves the graph so
        # that only norvakit runs in it.
        client = jack.Client("measure", servername=name, no_start_server=True)
        client.activate()
        for b in range(1, 17):
            client.connect("system:capture_%d" % (16 + b), "norvakit:%d-distance" % b)
            client.connect("system:capture_%d" % (33 + b), "norvakit:%d-angle" % b)
        client.deactivate()
        client.close()
    target = liblo.Address("127.0.0.1", port)
    start = time.monotonic()
    ticks = 0
    while time.monotonic() - start < seconds:
        if case == "poly":
            # 100 position messages per second per source, in one bundle per 10 ms.
            bundle = liblo.Bundle()
            for n in range(1, 65):
                bundle.add(liblo.Message("/adm/obj/%d/azim" % n, ("f", (ticks * 3.6 + n * 5.625) % 360 - 180)))
            liblo.send(target, bundle)
        ticks += 1
        time.sleep(max(0.0, start + ticks * 0.01 - time.monotonic()))
    live.send_signal(signal.SIGTERM)
    _, err = live.communicate(timeout=30)
    print(" ".join(boxes[:1]) + (" x16" if case == "orvel" else ""), "for", seconds, "s:")
    print(err.strip())
finally:
    server.terminate()
    server.wait(timeout=30)
