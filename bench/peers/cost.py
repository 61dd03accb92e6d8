#!/usr/bin/env python3
"""What one request costs, counted so that load does not move it: the peers' programs under
callgrind (instructions of the calling thread, by layer) and strace (system calls of the
calling thread, by name), each run twice with a different number of requests; the difference
divided by the difference in requests is the cost of one request, start-up and open cancelled
out (bench/peers/README.md).

Usage: cost.py BUILD_DIR [--sizes 10000,200000] [--ops get,insert,update,walk]
               [--sides gnucobol,cobol-sdoca11,c-sdoca11,sdoc_btrv,sqlite]
               [--runs 1000,3000] [--sync MODE] [--jobs 3] [--data DIR] [--json]

Every run works on a private copy of the data files (built once by peers.py's loader), so
runs may go side by side and the kept files never grow. `update` is a get equal and an
update of the record it found, counted as one request.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402  (the loader and the programs' environment)

# Our side names, and the peers.py side each one runs as.
SIDES = {
    "gnucobol": "isam",
    "cobol-sdoca11": "cob-module",
    "c-sdoca11": "module",
    "sdoc_btrv": "btrv",
    "sqlite": "sqlite",
}
OPS = ["get", "insert", "update", "walk"]
LAYERS = ["caller", "cobol", "module", "audit", "recman", "platform", "sqlite", "bdb", "libc",
          "other"]
# The data files each side needs in its copy of the root.
FILES = {
    "isam": ["isam.dat", "isam.dat.1", "isam.dat.2"],
    "cob-module": ["portal", "_sdoc"],
    "module": ["portal", "_sdoc"],
    "btrv": ["portal", "_sdoc"],
    "sqlite": ["direct.db"],
}
PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def layer_of(obj, source, function):
    """The layer of one function, from its object file and its source file."""
    base = os.path.basename(obj)
    if base.startswith(("peers_cob", "peers_c", "PEERCLK")):
        return "caller"
    if base.startswith(("libcob", "libgmp")):  # GnuCOBOL's run time and its arithmetic
        return "cobol"
    if base.startswith("libsqlite3"):
        return "sqlite"
    if base.startswith("libdb"):
        return "bdb"
    if base.startswith(("libc.", "libc-", "libstdc++", "libm.", "libgcc", "ld-linux",
                        "libpthread")):
        return "libc"
    if not base.startswith("libDocumentacion-Qorn"):
        return "other"
    if source.endswith("sqlite3.c"):
        return "sqlite"  # a pinned SQLite built into the library
    rel = os.path.relpath(source, PROJECT) if source.startswith("/") else source
    if rel.startswith("src/outside/audit_record") or rel.startswith("platform/suite/audit"):
        return "audit"
    if rel.startswith("src/"):
        return "module"
    if rel.startswith("platform/recman/"):
        return "recman"
    if rel.startswith("platform/"):
        return "platform"
    if source == "???":  # built without debug information: by the function's name
        if "Audit" in function:
            return "audit"
        if "recman" in function:
            return "recman"
        if "access" in function or function.startswith("SDOC"):
            return "module"
        return "platform"
    return "libc"  # the standard library's templates, compiled into ours


def callgrind_layers(path):
    """Self instructions by layer, from a callgrind output file."""
    names = {"ob": {}, "fl": {}, "fn": {}}
    kind_of = {"ob": "ob", "cob": "ob", "fl": "fl", "fi": "fl", "fe": "fl", "cfi": "fl",
               "cfl": "fl", "fn": "fn", "cfn": "fn"}
    pattern = re.compile(r"^(ob|cob|fl|fi|fe|cfi|cfl|fn|cfn)=(?:\((\d+)\))?\s*(.*)$")
    obj = source = function = ""
    layer = "other"
    skip_next = False
    out = dict.fromkeys(LAYERS, 0)
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = pattern.match(line)
            if m:
                key, ident, name = m.group(1), m.group(2), m.group(3).strip()
                table = names[kind_of[key]]
                if ident is not None:
                    if name:
                        table[ident] = name
                    name = table.get(ident, name)
                if key == "ob":
                    obj = name
                elif key == "fl":
                    source = name
                elif key == "fn":
                    function = name
                    layer = layer_of(obj, source, function)
                continue
            if line.startswith("calls="):
                skip_next = True  # the next cost line is the call's inclusive cost
                continue
            if line[:1].isdigit() or line[:1] in "+-*":
                if skip_next:
                    skip_next = False
                    continue
                parts = line.split()
                if len(parts) >= 2:
                    out[layer] += int(parts[1])
    return out


SYSCALL = re.compile(r"^([a-z_0-9]+)\(")


def strace_counts(path):
    counts = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = SYSCALL.match(line)
            if m:
                counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    return counts


class Cost:
    def __init__(self, build, data, sync):
        self.peers = peers.Peers(build, data, 1.0)
        self.sync = sync
        self.scratch = os.path.join(os.path.abspath(build), "cost-scratch")
        os.makedirs(self.scratch, exist_ok=True)

    def copy_root(self, side, n, into):
        root, _ = self.peers.env(n)
        for name in FILES[side]:
            src = os.path.join(root, name)
            if not os.path.exists(src):
                continue
            dst = os.path.join(into, name)
            if os.path.isdir(src):
                shutil.copytree(src, dst, ignore=shutil.ignore_patterns(
                    "audit.log", "spool", "*-holders", "*-wal", "*-shm"))
            else:
                shutil.copy2(src, dst)

    def run(self, tool, side, op, n, ops):
        """Counts of one run of `ops` requests under `tool`."""
        work = tempfile.mkdtemp(prefix=f"{side}-{op}-", dir=self.scratch)
        try:
            root = os.path.join(work, "root")
            os.makedirs(root)
            self.copy_root(side, n, root)
            _, env = self.peers.env(n)
            env.update({"SDOC_ROOT": root, "PEERS_ISAM": os.path.join(root, "isam.dat"),
                        "PEERS_OPS": str(ops)})
            if self.sync:
                env["SDOC_SYNC"] = self.sync
            command = self.peers.command(side, op, str(n), "1", "0", "0", "1",
                                         str(10**12 + 7 * 10**9))
            out = os.path.join(work, "out")
            if tool == "callgrind":
                command = ["valgrind", "--tool=callgrind", "--separate-threads=yes",
                           f"--callgrind-out-file={out}", "-q"] + command
            else:
                command = ["strace", "-qq", "-e", "signal=none", "-o", out] + command
            done = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                raise SystemExit(f"cost: {side} {op} {n} x{ops} under {tool} failed: "
                                 f"{done.stderr.strip()[-2000:]}")
            if tool == "callgrind":
                # The calling thread is the first: its own file ends in -01.
                first = [f for f in os.listdir(work) if f.startswith("out") and
                         f.endswith("-01")]
                return callgrind_layers(os.path.join(work, first[0] if first else "out"))
            return strace_counts(out)
        finally:
            shutil.rmtree(work, ignore_errors=True)


def per_request(small, large, runs):
    span = runs[1] - runs[0]
    out = {}
    for k in set(small) | set(large):
        v = (large.get(k, 0) - small.get(k, 0)) / span
        out[k] = v
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--sizes", default="10000,200000")
    ap.add_argument("--ops", default=",".join(OPS))
    ap.add_argument("--sides", default=",".join(SIDES))
    ap.add_argument("--runs", default="1000,3000",
                    help="the two numbers of requests whose difference is counted")
    ap.add_argument("--sync", default=None, help="SDOC_SYNC for the record manager's sides")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--data", default=None)
    ap.add_argument("--json", action="store_true", help="one JSON object per line")
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split(",")]
    ops = [o for o in a.ops.split(",") if o]
    sides = [s for s in a.sides.split(",") if s]
    runs = sorted(int(r) for r in a.runs.split(","))
    for s in sides:
        if s not in SIDES:
            raise SystemExit(f"cost: unknown side {s} (sides: {', '.join(SIDES)})")
    for o in ops:
        if o not in OPS:
            raise SystemExit(f"cost: unknown op {o} (ops: {', '.join(OPS)})")
    if len(runs) != 2 or runs[0] == runs[1]:
        raise SystemExit("cost: --runs takes two different numbers")
    for tool in ("valgrind", "strace"):
        if shutil.which(tool) is None:
            print(f"cost: {tool} is not on PATH", file=sys.stderr)
            sys.exit(77)  # CTest's mark of a skipped test
    if not os.path.exists(os.path.join(a.build, "bench", "peers", "peers_cob")):
        sides = [s for s in sides if s not in ("gnucobol", "cobol-sdoca11")]
        print("cost: no GnuCOBOL program (cobc missing); its sides are left out",
              file=sys.stderr)
    data = os.path.abspath(a.data or os.path.join(a.build, "peers-data"))
    cost = Cost(a.build, data, a.sync)
    for n in sizes:
        cost.peers.ensure(n, [SIDES[s] for s in sides])

    cells = [(s, o, n) for n in sizes for o in ops for s in sides]
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        for s, o, n in cells:
            for tool in ("callgrind", "strace"):
                for r in runs:
                    jobs[(s, o, n, tool, r)] = pool.submit(cost.run, tool, SIDES[s], o, n, r)
        results = {k: f.result() for k, f in jobs.items()}

    rows = []
    for s, o, n in cells:
        instr = per_request(results[(s, o, n, "callgrind", runs[0])],
                            results[(s, o, n, "callgrind", runs[1])], runs)
        calls = per_request(results[(s, o, n, "strace", runs[0])],
                            results[(s, o, n, "strace", runs[1])], runs)
        layers = {k: round(instr.get(k, 0), 1) for k in LAYERS}
        layers["total"] = round(sum(instr.values()), 1)
        named = {k: round(v, 3) for k, v in sorted(calls.items()) if abs(v) >= 0.0005}
        named["total"] = round(sum(calls.values()), 3)
        if layers["total"] <= 0:
            raise SystemExit(f"cost: {s} {o} {n}: no instructions counted per request")
        rows.append({"side": s, "op": o, "records": n, "instructions": layers,
                     "syscalls": named, "per": "request"})
    if a.json:
        for r in rows:
            print(json.dumps(r))
        return
    for n in sizes:
        for o in ops:
            here = [r for r in rows if r["records"] == n and r["op"] == o]
            print(f"\n{o}, {n} records: per request (instructions by layer; system calls)")
            floor = next((r["instructions"]["total"] for r in here if r["side"] == "gnucobol"),
                         None)
            for r in here:
                i = r["instructions"]
                ratio = f" {i['total'] / floor:5.2f}x" if floor else ""
                parts = " ".join(f"{k} {i[k] / 1000:.1f}k" for k in LAYERS if abs(i[k]) >= 50)
                sc = r["syscalls"]
                named = ", ".join(f"{k} {v:g}" for k, v in sc.items() if k != "total")
                print(f"  {r['side']:<14} {i['total'] / 1000:7.1f}k{ratio}  [{parts}]"
                      f"  syscalls {sc['total']:g}" + (f" ({named})" if named else ""))


if __name__ == "__main__":
    main()
