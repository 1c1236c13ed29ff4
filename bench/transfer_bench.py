#!/usr/bin/env python3
"""Benchmark: a 10,000-line lookup file through zarnek-termsim, paced at a line rate and unpaced,
for the native build and the Windows build under Wine. Reports wall time against the wire time
that pacing implies, and the CPU time (user + sys) that the program used against its wall time.

    bench/transfer_bench.py [--build build] [--lines 10000] [--rates 115200,0] [--no-wine]
"""

import argparse
import os
import random
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def make_file(path: Path, lines: int, seed: int = 7):
    rnd = random.Random(seed)
    words = ["Pencil", "Eraser", "Notebook", "Folder", "Stapler", "Marker", "Ruler", "Glue",
             "Tape", "Envelope", "Paper", "Clip", "Pen", "Label", "Binder"]
    out = []
    for i in range(lines):
        desc = " ".join(rnd.choice(words) for _ in range(rnd.randint(2, 4)))
        out.append(f"{4000000000000 + i:013d};{desc};{rnd.randint(10, 9999) / 100:.2f}\r\n")
    path.write_bytes("".join(out).encode())


def proc_cpu_seconds(pid: int) -> float:
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError):
        return 0.0


def wineserver_pid(prefix: Path):
    for p in Path("/proc").iterdir():
        if not p.name.isdigit():
            continue
        try:
            if (p / "comm").read_text().strip() != "wineserver":
                continue
            if str(prefix) in (p / "environ").read_bytes().decode(errors="replace"):
                return int(p.name)
        except OSError:
            continue
    return None


def run_one(termsim, cmd, env, link: Path, pace: int, work: Path):
    sim = subprocess.Popen([termsim, "--link", str(link), "--pace", str(pace), "--once",
                            "--records", str(work / "records.bin")],
                           stdout=subprocess.PIPE, text=True)
    sim.stdout.readline()
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - t0
    try:
        out, _ = sim.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        sim.send_signal(signal.SIGTERM)
        out, _ = sim.communicate(timeout=10)
    summary = dict(kv.split("=", 1) for line in out.splitlines() if line.startswith("summary ")
                   for kv in line.split()[1:])
    return {"status": os.waitstatus_to_exitcode(status), "wall": wall,
            "cpu": usage.ru_utime + usage.ru_stime, "wire": float(summary.get("wire_ms", 0)) / 1000,
            "records": int(summary.get("records", 0))}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--lines", type=int, default=10000)
    ap.add_argument("--rates", default="115200,0")
    ap.add_argument("--no-wine", action="store_true")
    args = ap.parse_args()
    build = Path(args.build)
    termsim = str(build / "native" / "zarnek-termsim")
    work = Path(tempfile.mkdtemp(prefix="zarnek-bench-"))
    lookup = work / "items.txt"
    make_file(lookup, args.lines)
    size = lookup.stat().st_size

    targets = [("native", None)]
    if not args.no_wine:
        prefix = work / "wineprefix"
        winenv = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                      WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run(["wineboot", "-i"], env=winenv, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        targets.append(("wine", winenv))

    print(f"lookup file: {args.lines} lines, {size} bytes")
    print("| build | pace (bps) | wall s | wire s | wall / wire | CPU s | CPU / wall | records |")
    print("|---|---|---|---|---|---|---|---|")
    for name, winenv in targets:
        for pace in [int(r) for r in args.rates.split(",")]:
            if winenv is None:
                (work / "cfg" / "zarnek").mkdir(parents=True, exist_ok=True)
                link = work / "cfg" / "zarnek" / "com20"
                env = dict(os.environ, XDG_CONFIG_HOME=str(work / "cfg"))
                cmd = [str(build / "native" / "zarnek-transfer-driver"), str(lookup), "20", "0"]
                r = run_one(termsim, cmd, env, link, pace, work)
            else:
                link = Path(winenv["WINEPREFIX"]) / "dosdevices" / "com20"
                cmd = ["wine", str(build / "win64" / "zarnek-transfer-driver.exe"),
                       "Z:" + str(lookup).replace("/", "\\"), "20", "0"]
                # wineserver does part of every serial call; its time counts as the program's.
                subprocess.run(["wineserver", "-p"], env=winenv)
                spid = wineserver_pid(Path(winenv["WINEPREFIX"]))
                before = proc_cpu_seconds(spid) if spid else 0.0
                r = run_one(termsim, cmd, winenv, link, pace, work)
                r["cpu"] += (proc_cpu_seconds(spid) - before) if spid else 0.0
            ratio = f"{r['wall'] / r['wire']:.4f}" if pace and r["wire"] else "-"
            wire = f"{r['wire']:.3f}" if pace else "-"
            print(f"| {name} | {pace or 'unpaced'} | {r['wall']:.3f} | {wire} | {ratio} | "
                  f"{r['cpu']:.3f} | {100 * r['cpu'] / r['wall']:.2f}% | {r['records']} |",
                  flush=True)
            if r["status"] != 0 or r["records"] != args.lines:
                print(f"  download failed: status {r['status']}", file=sys.stderr)
    if not args.no_wine:
        subprocess.run(["wineserver", "-k"], env=targets[1][1])


if __name__ == "__main__":
    main()
