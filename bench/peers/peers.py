#!/usr/bin/env python3
"""The peer comparison: the same work on GnuCOBOL's own indexed files, through SDOCA11 from
COBOL and from C, through sdoc_btrv, and directly on SQLite, in one run (bench/peers/README.md).

Usage: peers.py BUILD_DIR [--sizes 10000,1000000] [--processes 1,2,4,8] [--rounds 3]
                [--seconds 0.4] [--sides LIST] [--data DIR] [--json FILE] [--baseline BUILD]

Every round runs every cell (size, work, processes) once per side, the sides of a cell in an
order rotated from round to round; ratios are taken inside each round and reported as the
median of the rounds with their min..max. Data files are built once per size under DIR
(kept between runs) and keep their size: what a run inserts it deletes again, untimed.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

SIDES = ["isam", "cob-fh", "cob-module", "module", "btrv", "sqlite", "lmdb", "lmdb-nosync"]
TITLES = {
    "isam": "GnuCOBOL indexed",
    "cob-fh": "COBOL indexed -> SDOCFH",
    "cob-module": "COBOL -> SDOCA11",
    "module": "C -> SDOCA11",
    "btrv": "C -> sdoc_btrv",
    "sqlite": "direct SQLite",
    "lmdb": "direct LMDB, data synced",
    "lmdb-nosync": "direct LMDB, no sync",
    "module-before": "C -> SDOCA11, baseline",
    "btrv-before": "C -> sdoc_btrv, baseline",
}
WORKS = ["insert", "get", "walk", "update"]
WORK_TITLES = {
    "insert": "insert",
    "get": "get equal, key 0",
    "walk": "get first + next, key 1",
    "update": "get equal + update",
}
# GnuCOBOL's indexed files (Berkeley DB without an environment) take one writing process
# only; several writers damage the file, so those cells are not run.
def runs(side, work, processes):
    if side == "isam" and processes > 1 and work in ("insert", "update"):
        return False
    if side == "cob-module" and processes > 1:
        return False  # the C caller stands for the module; the COBOL cost is per call
    return True


class Peers:
    def __init__(self, build, data, seconds, baseline=None):
        self.baseline = baseline
        self.bench = os.path.join(build, "bench")
        self.lib = os.path.join(build, "platform")
        self.data = data
        self.seconds = seconds
        self.next_key = 10**12 + (int(time.time()) % 100000) * 10**7

    def env(self, n, side=None):
        root = os.path.join(self.data, f"n{n}")
        e = dict(os.environ)
        e.update({
            "SDOC_ROOT": root,
            # The file handler keeps the same program's indexed file in the record manager.
            "PEERS_ISAM": os.path.join(root, "fh.dat" if side == "cob-fh" else "isam.dat"),
            "COB_LIBRARY_PATH": os.path.join(self.bench, "peers") + ":" + self.lib,
            "COB_PRE_LOAD": "libDocumentacion-Qorn:PEERCLK",
            "LD_LIBRARY_PATH": self.lib + ":" + os.path.join(self.lib, "cobol", "fh"),
        })
        e.pop("SDOC_SYNC", None)
        return root, e

    def command(self, side, *args):
        if side.endswith("-before"):
            return [os.path.join(self.baseline, "bench", "peers_c"), side[:-len("-before")],
                    *args]
        if side == "cob-fh":
            return [os.path.join(self.bench, "peers", "peers_cob_fh"), "isam", *args]
        if side in ("isam", "cob-module"):
            return [os.path.join(self.bench, "peers", "peers_cob"),
                    "isam" if side == "isam" else "module", *args]
        return [os.path.join(self.bench, "peers_c"), side, *args]

    def ensure(self, n, sides):
        root, _ = self.env(n)
        os.makedirs(root, exist_ok=True)
        for what, side in (("module", "module"), ("sqlite", "sqlite"), ("isam", "isam"),
                           ("lmdb", "lmdb"), ("cob-fh", "cob-fh")):
            env = self.env(n, side)[1]
            if what == "module" and not {"module", "cob-module", "btrv"} & set(sides):
                continue
            if what == "lmdb" and not {"lmdb", "lmdb-nosync"} & set(sides):
                continue
            if what not in ("module", "lmdb") and what not in sides:
                continue
            marker = os.path.join(root, f"ready-{what}")
            if os.path.exists(marker):
                continue
            for f in {"module": ["portal"], "sqlite": ["direct.db", "direct.db-wal",
                                                       "direct.db-shm"],
                      "isam": ["isam.dat", "isam.dat.1", "isam.dat.2"],
                      "cob-fh": ["fh.dat", "fh.dat-wal", "fh.dat-shm"],
                      "lmdb": ["direct.db.lmdb"]}[what]:
                subprocess.run(["rm", "-rf", os.path.join(root, f)], check=True)
            print(f"peers: building the {TITLES[side]} file of {n} records", file=sys.stderr)
            done = subprocess.run(self.command(side, "load", str(n)), env=env)
            if done.returncode == 2 and what == "lmdb":
                print("peers: peers_c was built without LMDB; its sides are left out",
                      file=sys.stderr)
                sides[:] = [x for x in sides if not x.startswith("lmdb")]
                continue
            if done.returncode != 0:
                raise SystemExit(f"peers: building the {TITLES[side]} file failed")
            open(marker, "w").write(f"{n}\n")

    def run(self, side, work, n, processes):
        root, env = self.env(n, side)
        start_at = time.time_ns() + int(0.25e9) + processes * int(0.03e9)
        procs = []
        for p in range(processes):
            first = self.next_key
            self.next_key += 10**8
            cmd = self.command(side, work, str(n), str(self.seconds), str(start_at), str(p),
                               str(processes), str(first))
            side_env = env
            if side.endswith("-before"):
                side_env = dict(env, LD_LIBRARY_PATH=os.path.join(self.baseline, "platform"))
            procs.append(subprocess.Popen(cmd, env=side_env, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, text=True))
        total = 0.0
        for proc in procs:
            out, err = proc.communicate()
            if proc.returncode != 0:
                raise SystemExit(f"peers: {side} {work} {n} x{processes} failed: {err.strip()}")
            ops, ns = out.split()[-2:]
            total += int(ops) / (int(ns) / 1e9)
        # The trail of the module's requests would grow by hundreds of megabytes a run.
        subprocess.run(["rm", "-f", os.path.join(root, "_sdoc", "audit.log")], check=True)
        return total


def median_range(values):
    return statistics.median(values), min(values), max(values)


def fmt_rate(v):
    return f"{v / 1000:.1f}k" if v < 1e6 else f"{v / 1e6:.2f}M"


def fmt_ratio(values):
    m, lo, hi = median_range(values)
    return f"{m:.2f}x ({lo:.2f}..{hi:.2f})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--sizes", default="10000,1000000")
    ap.add_argument("--processes", default="1,2,4,8")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=0.4)
    ap.add_argument("--sides", default=",".join(SIDES))
    ap.add_argument("--data", default=None)
    ap.add_argument("--json", default=None)
    ap.add_argument("--baseline", default=None,
                    help="another build folder: its C sides run beside these, as "
                         "module-before and btrv-before")
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split(",")]
    counts = [int(p) for p in a.processes.split(",")]
    sides = [s for s in a.sides.split(",") if s]
    if not os.path.exists(os.path.join(a.build, "bench", "peers", "peers_cob")):
        sides = [s for s in sides if s not in ("isam", "cob-module", "cob-fh")]
        print("peers: no GnuCOBOL program (cobc missing); its sides are left out",
              file=sys.stderr)
    if "cob-fh" in sides and not os.path.exists(
            os.path.join(a.build, "bench", "peers", "peers_cob_fh")):
        sides.remove("cob-fh")
        print("peers: no file handler (libsdocfh); its side is left out", file=sys.stderr)
    # Absolute, as an installation sets SDOC_ROOT: a relative root makes the module's audit
    # writer look the current directory up at every request, to follow a change of directory.
    data = os.path.abspath(a.data or os.path.join(a.build, "peers-data"))
    if a.baseline:
        sides += [x for x in ("module-before", "btrv-before") if x not in sides]
    peers = Peers(a.build, data, a.seconds, a.baseline)
    for n in sizes:
        peers.ensure(n, sides)

    # rate[(side, work, n, processes)] = [ops/s per round]
    rate = {}
    began = time.time()
    cell = 0
    for r in range(a.rounds):
        for n in sizes:
            for work in WORKS:
                for p in counts:
                    here = [s for s in sides if runs(s, work, p)]
                    k = (r + cell) % len(here)
                    cell += 1
                    for side in here[k:] + here[:k]:
                        rate.setdefault((side, work, n, p), []).append(peers.run(side, work, n, p))
        print(f"peers: round {r + 1} of {a.rounds} done ({time.time() - began:.0f} s)",
              file=sys.stderr)

    def per_round(f):
        """Applies f to each round's figures; None when a cell is missing."""
        out = []
        for i in range(a.rounds):
            try:
                out.append(f(lambda *key: rate[key][i]))
            except KeyError:
                return None
        return out

    print(f"# One run, {a.rounds} rounds rotated, {a.seconds} s a cell; ops/s medians, "
          "ratios per round: median (min..max)\n")
    for n in sizes:
        print(f"## {n:,} records, one process\n")
        cols = [s for s in sides]
        print("| work | " + " | ".join(TITLES[s] for s in cols) + " |")
        print("|---|" + "---|" * len(cols))
        for work in WORKS:
            cells = []
            for s in cols:
                if (s, work, n, 1) not in rate:
                    cells.append("-")
                    continue
                text = fmt_rate(statistics.median(rate[(s, work, n, 1)]))
                if s != "isam" and ("isam", work, n, 1) in rate:
                    rs = per_round(lambda g: g(s, work, n, 1) / g("isam", work, n, 1))
                    text += " " + fmt_ratio(rs)
                cells.append(text)
            print(f"| {WORK_TITLES[work]} | " + " | ".join(cells) + " |")
        print()
        print("Time per request against the layer below (lower is better):\n")
        pairs = [("cob-module", "module", "COBOL -> SDOCA11 / C -> SDOCA11"),
                 ("module", "btrv", "C -> SDOCA11 / sdoc_btrv"),
                 ("btrv", "sqlite", "sdoc_btrv / direct SQLite"),
                 ("lmdb", "sqlite", "LMDB synced / SQLite"),
                 ("lmdb-nosync", "sqlite", "LMDB no sync / SQLite"),
                 ("module", "module-before", "C -> SDOCA11 / its baseline"),
                 ("module-before", "btrv-before", "baseline: C -> SDOCA11 / sdoc_btrv")]
        pairs = [x for x in pairs if x[0] in sides and x[1] in sides]
        print("| work | " + " | ".join(t for _, _, t in pairs) + " |")
        print("|---|" + "---|" * len(pairs))
        for work in WORKS:
            cells = []
            for hi, lo, _ in pairs:
                rs = per_round(lambda g: g(lo, work, n, 1) / g(hi, work, n, 1))
                cells.append(fmt_ratio(rs) if rs else "-")
            print(f"| {WORK_TITLES[work]} | " + " | ".join(cells) + " |")
        print()
        if len(counts) > 1:
            print(f"Several processes on one file ({n:,} records): all processes' ops/s "
                  "against one process's\n")
            header = [f"{p} processes" for p in counts if p != 1]
            print("| side | work | " + " | ".join(header) + " |")
            print("|---|---|" + "---|" * len(header))
            for s in sides:
                for work in WORKS:
                    cells = []
                    for p in counts:
                        if p == 1:
                            continue
                        rs = per_round(lambda g: g(s, work, n, p) / g(s, work, n, 1))
                        if rs:
                            cells.append(fmt_rate(statistics.median(rate[(s, work, n, p)])) +
                                         " " + fmt_ratio(rs))
                        else:
                            cells.append("-")
                    if any(c != "-" for c in cells):
                        print(f"| {TITLES[s]} | {WORK_TITLES[work]} | " + " | ".join(cells) +
                              " |")
            print()
        if "cob-fh" in sides and ({"cob-module", "module"} & set(sides)):
            print(f"COBOL indexed -> SDOCFH against the module's path ({n:,} records): "
                  "ops/s ratio, higher is better; one process against COBOL -> SDOCA11, "
                  "several against C -> SDOCA11\n")
            print("| work | " + " | ".join(f"{p} process{'es' if p > 1 else ''}"
                                          for p in counts) + " |")
            print("|---|" + "---|" * len(counts))
            for work in WORKS:
                cells = []
                for p in counts:
                    peer = "cob-module" if p == 1 and "cob-module" in sides else "module"
                    rs = per_round(lambda g: g("cob-fh", work, n, p) / g(peer, work, n, p))
                    cells.append(fmt_ratio(rs) if rs else "-")
                print(f"| {WORK_TITLES[work]} | " + " | ".join(cells) + " |")
            print()
    if len(sizes) > 1:
        lo, hi = sizes[0], sizes[-1]
        print(f"## Time per request at {hi:,} records against {lo:,} (one process)\n")
        print("| work | " + " | ".join(TITLES[s] for s in sides) + " |")
        print("|---|" + "---|" * len(sides))
        for work in WORKS:
            cells = []
            for s in sides:
                rs = per_round(lambda g: g(s, work, lo, 1) / g(s, work, hi, 1))
                cells.append(fmt_ratio(rs) if rs else "-")
            print(f"| {WORK_TITLES[work]} | " + " | ".join(cells) + " |")
        print()
    print(f"(whole run {time.time() - began:.0f} s)")
    if a.json:
        json.dump({"|".join(map(str, k)): v for k, v in rate.items()}, open(a.json, "w"))


if __name__ == "__main__":
    main()
