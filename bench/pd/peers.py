#!/usr/bin/env python3
"""Our Pd externals against the chains a Pd user builds from Debian's packages.

    bench/pd/peers.py                       # build/release/pd, 5 repetitions
    bench/pd/peers.py --pd-dir build/default/pd --repetitions 9 --seconds 120
    bench/pd/peers.py --smoke               # checks and one short run of each chain

Jobs, each with a source turning once a second (a position every 10 ms) and at
rest (one position at load, none after):
  A  one orvel~ on 8 loudspeakers      B  the same on 16
  C  16 orvel~ mixed onto 16           D  poly.halmo~ 64 16
  E  16 sources into 16 loudspeakers: one poly.orvel~ 16 16
against two peer chains per job:
  vbap+line~   vbap, then line~ (10 ms) and *~ per source and loudspeaker
  vbap+mtx     vbap per source into one mtx_*~ (10 ms fades)
Ours runs on both chains (norvakit chain 32 and chain 64).

Every chain first renders its rest patch with recorders on its outlets: the
expected loudspeakers must sound and the others stay silent; its moving
patch must reach every loudspeaker within one turn. Then every patch runs in
`pd -batch` at 48 kHz in blocks of 64, interleaved in a shuffled order, at
two lengths; the child's user and system time (wait4) over the difference of
the lengths, less the same for a patch with only the source, the driver and
the dac~ objects (the source cabled into every inlet, as a chain's dac~
has them), is the chain's steady cost. A timed patch of a single
orvel~ holds 16 copies of the chain, each into a dac~ of its own, and the
cost is divided by 16: one alone costs too little to stand above the noise. Printed: medians over the repetitions in
percent of one core, and ours over the cheaper peer (below 1 is cheaper).

Installs pd-vbap and pd-iemmatrix with apt-get when they are missing. A
measurement on a machine at rest, not a test.
"""
import argparse
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VBAP_DIR = "/usr/lib/pd/extra/vbap"
IEMMATRIX = "/usr/lib/pd/extra/iemmatrix/iemmatrix"
RATE = 48000
GLIDE_MS = 10  # ours' default interpolation time, given to line~ and mtx_*~


class Patch:
    """A canvas in Pd's file format; objects numbered from 0 as added."""

    def __init__(self):
        self.lines, self.links, self.count = [], [], 0

    def add(self, kind, text):
        self.lines.append(f"#X {kind} {10 + 40 * (self.count % 20)} {10 + 20 * (self.count // 20)} {text};")
        self.count += 1
        return self.count - 1

    def obj(self, text):
        return self.add("obj", text)

    def msg(self, text):
        return self.add("msg", text)

    def connect(self, a, outlet, b, inlet):
        self.links.append(f"#X connect {a} {outlet} {b} {inlet};")

    def text(self):
        return "#N canvas 0 0 800 600 12;\n" + "\n".join(self.lines + self.links) + "\n"


# ----------------------------------------------------------------- jobs

def ring(k):
    """Loudspeaker angles of our default rings, degrees from +x towards +y:
    the first at 90 + 180/k, the others clockwise."""
    return [90.0 + 180.0 / k - i * 360.0 / k for i in range(k)]


class Job:
    def __init__(self, name, title, seconds, replicas, sources, speakers, start, gains, loud, silent, levels=None):
        self.name, self.title = name, title
        self.seconds = seconds    # audio seconds of a long run
        self.replicas = replicas  # copies of the chain in a timed patch, each with its dac~
        self.sources, self.speakers = sources, speakers
        self.start = start      # each source's angle at load
        self.gains = gains      # each source's level in the check render
        self.loud = loud        # outlets that must sound at rest
        self.silent = silent    # outlets that must not
        self.levels = levels    # expected rms of each outlet over the first, if given


def jobs():
    r8, r16 = ring(8), ring(16)
    mid8 = (r8[1] + r8[2]) / 2
    mid16 = (r16[1] + r16[2]) / 2
    out = [
        Job("A", "one orvel~, 8 loudspeakers", 600, 16, 1, 8, [mid8], [1.0], [1, 2], [0, 3, 4, 5, 6, 7]),
        Job("B", "one orvel~, 16 loudspeakers", 600, 16, 1, 16, [mid16], [1.0], [1, 2],
            [k for k in range(16) if k not in (1, 2)]),
        # Source j on loudspeaker j at a level of j + 1: each outlet carries
        # one source, and a swap shows.
        Job("C", "16 orvel~ into 16 loudspeakers", 600, 1, 16, 16, r16, [(j + 1) / 16 for j in range(16)],
            [], [], levels=[float(j + 1) for j in range(16)]),
        # Odd sources on loudspeaker 1 and sounding, even ones opposite and
        # silent: loudspeaker 1 sounds, the ones near 9 do not.
        Job("D", "poly.halmo~ 64 16", 150, 1, 64, 16, [r16[0] if j % 2 == 0 else r16[8] for j in range(64)],
            [1.0 if j % 2 == 0 else 0.0 for j in range(64)], [0], list(range(5, 12))),
        # As C, the sixteen sources in one object: its mix divides each by
        # 16, the same for every outlet.
        Job("E", "16 sources into 16 loudspeakers", 600, 1, 16, 16, r16, [(j + 1) / 16 for j in range(16)],
            [], [], levels=[float(j + 1) for j in range(16)]),
    ]
    return out


CHAINS = ["ours32", "ours64", "vbap+line~", "vbap+mtx"]
PEERS = ["vbap+line~", "vbap+mtx"]


def build(job, chain, moving, seconds, record=None):
    """The patch of one chain (or "empty": source, driver and dac~ only).
    record: (folder, samples, delay ms) to record the outlets and write them
    as text files, then quit."""
    p = Patch()
    K, S = job.speakers, job.sources
    load = p.obj("loadbang")
    fan = p.obj("t b b b b")
    p.connect(load, 0, fan, 0)
    on = {"ours32": "\\; norvakit chain 32 \\; pd dsp 1", "ours64": "\\; norvakit chain 64 \\; pd dsp 1"}
    dsp = p.msg(on.get(chain, "\\; pd dsp 1"))
    p.connect(fan, 1, dsp, 0)
    end = p.obj(f"delay {seconds * 1000:g}")
    p.connect(fan, 0, end, 0)
    p.connect(end, 0, p.msg("\\; pd quit"), 0)

    source = p.obj("osc~ 440")
    inputs = []  # each source's signal
    for j in range(S):
        if record:
            g = p.obj(f"*~ {job.gains[j]:g}")
            p.connect(source, 0, g, 0)
            inputs.append(g)
        else:
            inputs.append(source)

    # The driver: a step of 3.6 degrees every 10 ms, once at load at rest.
    step = p.obj("f")
    plus = p.obj("+ 1")
    wrap = p.obj("mod 100")
    deg = p.obj("* 3.6")
    p.connect(step, 0, plus, 0)
    p.connect(plus, 0, wrap, 0)
    p.connect(wrap, 0, step, 1)
    p.connect(step, 0, deg, 0)
    if moving:
        metro = p.obj("metro 10")
        p.connect(fan, 2, metro, 0)
        p.connect(metro, 0, step, 0)
    else:
        p.connect(fan, 2, step, 0)

    for _ in range(1 if record else job.replicas):
        dac = p.obj("dac~ " + " ".join(str(k + 1) for k in range(K)))
        if chain == "empty":
            # Pd fills an unconnected signal inlet with zeros at every block,
            # which a chain's dac~ never pays: one cable into each inlet makes
            # the baseline's dac~ cost what the chains' does.
            for k in range(K):
                p.connect(source, 0, dac, k)
        if chain.startswith("ours") and job.name == "E":
            box = p.obj(f"poly.orvel~ {S} {K} p")
            for j in range(S):
                at = p.obj(f"+ {job.start[j]:.6f}")
                pos = p.msg(f"list {j + 1} 1 \\$1")
                p.connect(deg, 0, at, 0)
                p.connect(at, 0, pos, 0)
                p.connect(pos, 0, box, 0)
                p.connect(inputs[j], 0, box, j + 1)
            for k in range(K):
                p.connect(box, k, dac, k)
        elif chain.startswith("ours") and job.name != "D":
            for j in range(S):
                box = p.obj(f"orvel~ {K} p")
                at = p.obj(f"+ {job.start[j]:.6f}")
                pos = p.msg("list 1 \\$1")
                p.connect(deg, 0, at, 0)
                p.connect(at, 0, pos, 0)
                p.connect(pos, 0, box, 0)
                p.connect(inputs[j], 0, box, 0)
                for k in range(K):
                    p.connect(box, k, dac, k)
        elif chain.startswith("ours"):
            box = p.obj(f"poly.halmo~ {S} {K}")
            for j in range(S):
                at = p.obj(f"expr cos((\\$f1 + {job.start[j]:.6f}) * 0.0174532925) \\; "
                           f"sin((\\$f1 + {job.start[j]:.6f}) * 0.0174532925)")
                pack = p.obj("pack f f")
                pos = p.msg(f"list {j + 1} \\$1 \\$2")
                p.connect(deg, 0, at, 0)
                p.connect(at, 0, pack, 0)
                p.connect(at, 1, pack, 1)
                p.connect(pack, 0, pos, 0)
                p.connect(pos, 0, box, 0)
                p.connect(inputs[j], 0, box, j + 1)
            for k in range(K):
                p.connect(box, k, dac, k)
        elif chain != "empty":
            # vbap's azimuth: 0 in front, towards the left; ours: 90 in front.
            layout = p.msg("define_loudspeakers 2 " + " ".join(f"{a - 90.0:.6f}" for a in ring(K)))
            p.connect(fan, 3, layout, 0)
            if chain == "vbap+mtx":
                mtx = p.obj(f"mtx_*~ {K} {S} {GLIDE_MS}")
                for k in range(K):
                    p.connect(mtx, k, dac, k)
            for j in range(S):
                v = p.obj("vbap 0 0 0")
                p.connect(layout, 0, v, 0)
                at = p.obj(f"+ {job.start[j] - 90.0:.6f}")
                tb = p.obj("t b f")
                p.connect(deg, 0, at, 0)
                p.connect(at, 0, tb, 0)
                p.connect(tb, 1, v, 1)
                p.connect(tb, 0, v, 0)
                route = p.obj("route " + " ".join(str(k) for k in range(K)))
                p.connect(v, 0, route, 0)
                for k in range(K):
                    if chain == "vbap+mtx":
                        m = p.msg(f"element {k + 1} {j + 1} \\$1")
                        p.connect(route, k, m, 0)
                        p.connect(m, 0, mtx, 0)
                    else:
                        m = p.msg(f"\\$1 {GLIDE_MS}")
                        line = p.obj("line~")
                        mul = p.obj("*~")
                        p.connect(route, k, m, 0)
                        p.connect(m, 0, line, 0)
                        p.connect(inputs[j], 0, mul, 0)
                        p.connect(line, 0, mul, 1)
                        p.connect(mul, 0, dac, k)
                if chain == "vbap+mtx":
                    p.connect(inputs[j], 0, mtx, j + 1)

    if record:
        folder, samples, wait = record
        # The sum into each dac~ inlet, as the listener gets it.
        start = p.obj(f"delay {wait}")
        p.connect(fan, 0, start, 0)
        sums = []
        for k in range(K):
            p.obj(f"table o{k} {samples}")
            rec = p.obj(f"tabwrite~ o{k}")
            sums.append(rec)
            p.connect(start, 0, rec, 0)
        # Every signal into dac~ inlet k goes to recorder k as well.
        for line in list(p.links):
            a, outlet, b, inlet = (int(x) for x in line.rstrip(";").split()[2:6])
            if b == dac:
                p.connect(a, outlet, sums[inlet], 0)
        done = p.obj(f"delay {wait + samples * 1000.0 / RATE + 20:.3f}")
        p.connect(fan, 0, done, 0)
        write = p.msg("\\; " + " \\; ".join(f"o{k} write {folder}/o{k}.txt" for k in range(K)))
        p.connect(done, 0, write, 0)
    return p.text()


# ----------------------------------------------------------------- running

def pd_command(args, patch):
    return [args.pd, "-nogui", "-nosound", "-nrt", "-batch", "-noprefs", "-stderr", "-r", str(RATE),
            "-path", args.pd_dir, "-path", VBAP_DIR, "-lib", IEMMATRIX, patch]


def run(args, patch, log=None):
    """Runs one patch; the child's user + system seconds."""
    with open(log or os.devnull, "w") as err:
        child = subprocess.Popen(pd_command(args, patch), stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"peers.py: pd exited with {child.returncode} on {patch}")
    return usage.ru_utime + usage.ru_stime


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values)) if values else 0.0


def check(args, folder, job, chain, moving):
    """Renders the chain with recorders; an error text, or None."""
    where = os.path.join(folder, f"check-{job.name}-{chain}-{'moving' if moving else 'rest'}")
    os.makedirs(where, exist_ok=True)
    samples = RATE if moving else 4096
    path = os.path.join(where, "check.pd")
    with open(path, "w") as f:
        f.write(build(job, chain, moving, 1.5 if moving else 0.5, record=(where, samples, 200)))
    run(args, path, os.path.join(where, "console.txt"))
    with open(os.path.join(where, "console.txt")) as f:
        errors = [l.strip() for l in f if l.startswith("error") or "couldn't create" in l]
    if errors:
        return "; ".join(errors[:3])
    levels = []
    for k in range(job.speakers):
        try:
            with open(os.path.join(where, f"o{k}.txt")) as f:
                levels.append(rms([float(v) for v in f.read().split()]))
        except OSError:
            return f"outlet {k + 1} was not recorded"
    top = max(levels)
    shown = " ".join(f"{v:.3g}" for v in levels)
    if top <= 0:
        return "every loudspeaker silent"
    if moving:
        quiet = [k + 1 for k, v in enumerate(levels) if v < 0.05 * top]
        return f"loudspeakers {quiet} never sound in a turn ({shown})" if quiet else None
    if any(levels[k] < 0.3 * top for k in job.loud):
        return f"loudspeakers {[k + 1 for k in job.loud]} should sound ({shown})"
    if any(levels[k] > 1e-3 * top for k in job.silent):
        return f"loudspeakers {[k + 1 for k in job.silent]} should be silent ({shown})"
    if job.levels:
        for k, want in enumerate(job.levels):
            if abs(levels[k] / levels[0] - want / job.levels[0]) > 0.03 * want:
                return f"loudspeaker {k + 1} at {levels[k] / levels[0]:.3f} of the first, not {want:g} ({shown})"
    return None


def ensure_packages():
    missing = [p for p, f in (("pd-vbap", VBAP_DIR + "/vbap.pd_linux"), ("pd-iemmatrix", IEMMATRIX + ".pd_linux"))
               if not os.path.exists(f)]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("installing " + " ".join(missing), file=sys.stderr)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq"] + missing, check=True,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--pd", default=shutil.which("pd") or "pd")
    ap.add_argument("--pd-dir", default=os.path.join(ROOT, "build", "release", "pd"),
                    help="folder of our externals (default build/release/pd)")
    ap.add_argument("--scale", type=float, default=1.0,
                    help="times each job's long run (3600 s of audio for one orvel~, 150 s for poly.halmo~)")
    ap.add_argument("--short", type=float, default=2.0, help="audio seconds of a short run")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--jobs", default="ABCDE", help="letters of the jobs to run")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", action="store_true", help="keep the patches and check renders")
    ap.add_argument("--smoke", action="store_true", help="job A only, checks and one run of a second")
    args = ap.parse_args()
    if args.smoke:
        args.jobs, args.scale, args.short, args.repetitions = "A", 1.0 / 3600, 0.5, 1
    if not os.path.exists(os.path.join(args.pd_dir, "orvel~.pd_linux")):
        sys.exit(f"peers.py: no orvel~.pd_linux in {args.pd_dir} (build the release preset, or give --pd-dir)")
    ensure_packages()

    folder = tempfile.mkdtemp(prefix="norvakit-pd-peers-")
    selected = [j for j in jobs() if j.name in args.jobs]
    failed = []
    for job in selected:
        for chain in CHAINS:
            for moving in (False, True):
                why = check(args, folder, job, chain, moving)
                if why:
                    failed.append(f"{job.name} {chain} {'moving' if moving else 'rest'}: {why}")
    if failed:
        print("\n".join(failed), file=sys.stderr)
        sys.exit(f"peers.py: a chain puts sound where it should not (renders in {folder})")

    # Every patch at both lengths, shuffled afresh in each repetition.
    runs = []
    long_of = {job.name: max(job.seconds * args.scale, 2 * args.short) for job in selected}
    replicas = {job.name: job.replicas for job in selected}
    for job in selected:
        for moving in (True, False):
            for chain in CHAINS + ["empty"]:
                for length in (long_of[job.name], args.short):
                    path = os.path.join(folder, f"{job.name}-{chain}-{'moving' if moving else 'rest'}-{length:g}.pd")
                    with open(path, "w") as f:
                        f.write(build(job, chain, moving, length))
                    runs.append((job.name, moving, chain, length == args.short, path))
    rng = random.Random(args.seed)
    times = {}
    for rep in range(args.repetitions):
        order = runs[:]
        rng.shuffle(order)
        for name, moving, chain, short, path in order:
            times.setdefault((name, moving, chain, short), []).append(run(args, path))
        print(f"repetition {rep + 1} of {args.repetitions} done", file=sys.stderr)

    def cost(name, moving, chain, rep):
        """Percent of one core in the steady state, less the empty patch."""
        t = times
        d = (t[(name, moving, chain, False)][rep] - t[(name, moving, chain, True)][rep]) - (
            t[(name, moving, "empty", False)][rep] - t[(name, moving, "empty", True)][rep])
        return 100.0 * d / (long_of[name] - args.short) / replicas[name]

    print(f"Pd {RATE} Hz, blocks of 64; steady-state CPU in % of one core, medians of {args.repetitions} "
          f"repetitions; ours over the cheaper peer (below 1 is cheaper)\n")
    print("| job | source | ours 32-bit | ours 64-bit | vbap + line~ | vbap + mtx_*~ | 32-bit / peer | 64-bit / peer |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for job in selected:
        for moving in (True, False):
            med = {c: statistics.median(cost(job.name, moving, c, r) for r in range(args.repetitions)) for c in CHAINS}
            peer = min(med[q] for q in PEERS)
            ratio = {c: med[c] / peer if peer > 0 else float("nan") for c in ("ours32", "ours64")}
            print(f"| {job.title} | {'turning' if moving else 'at rest'} | "
                  + " | ".join(f"{med[c]:.3f}" for c in CHAINS)
                  + f" | {ratio['ours32']:.2f} | {ratio['ours64']:.2f} |")
    if not args.keep:
        shutil.rmtree(folder)
    else:
        print(f"\npatches in {folder}", file=sys.stderr)


if __name__ == "__main__":
    main()
