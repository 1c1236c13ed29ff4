#!/usr/bin/env python3
"""Benchmark: what a watch (zarnek --watch) costs while nobody docks a terminal, and how soon it
serves one that is docked. Natively, against zarnek-termsim on every port.

    bench/watch_bench.py [--native-dir build/native] [--counts 16,128] [--seconds 60]
                         [--every 5] [--docks 10]

Idle: N ports watched for --seconds, each with a simulator that never answers (not docked). The
CPU of every process of the watch (the command and each port's run: user + system time from
/proc, taken after the first --every so that the start is not counted) against the wall time,
as a share of one core; the peak memory (VmHWM) of the command and of the ports' runs, and per
port. Docking: one port, a simulator docked (--docked) at a random moment --docks times; the
time from the dock to the first record on the wire, from the simulator's wire log, against the
target of --every + the exchange's 3 s time limit. Prints Markdown tables."""

import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from zarnek_e2e import FILE, Sim  # noqa: E402

FIRST_PORT = 21
EXCHANGE_S = 3.0
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid: int) -> float:
    """Time on a CPU: the scheduler's own count in ns where the kernel keeps it, else the
    10 ms ticks of user and system time."""
    try:
        return int(Path(f"/proc/{pid}/schedstat").read_text().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS


def peak_kb(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def children(pid: int):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


def start_watch(program: Path, cfg: Path, work: Path, ports, every: int):
    f = work / "items.txt"
    f.write_bytes(FILE)
    words = [str(program), "--watch", "--quiet", "--every", str(every), "--log",
             str(work / "watch.log")]
    if len(ports) > 1:
        words += ["--ports", ",".join(map(str, ports)), f"{f},0,1,1,0"]
    else:
        words += [f"{f},{ports[0]},1,1,0"]
    return subprocess.Popen(words, env=dict(os.environ, XDG_CONFIG_HOME=str(cfg)),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def idle(args, count: int):
    work = Path(tempfile.mkdtemp(prefix=f"zarnek-watch-bench-{count}-"))
    cfg = work / "cfg"
    (cfg / "zarnek").mkdir(parents=True)
    ports = list(range(FIRST_PORT, FIRST_PORT + count))
    never = work / "never-docked"
    sims = [Sim(args.termsim, work, cfg / "zarnek" / f"com{p}", ["--docked", str(never)])
            for p in ports]
    watch = start_watch(args.program, cfg, work, ports, args.every)
    try:
        # The start (every port opened, its file checked) is not what an idle watch costs.
        time.sleep(args.every + 1)
        kids = children(watch.pid)
        if len(kids) != count:
            raise SystemExit(f"{len(kids)} port processes for {count} ports")
        pids = [watch.pid] + kids
        before = {p: cpu_seconds(p) for p in pids}
        t0 = time.monotonic()
        time.sleep(args.seconds)
        wall = time.monotonic() - t0
        after = {p: cpu_seconds(p) for p in pids}
        parent_kb = peak_kb(watch.pid)
        kid_kb = [peak_kb(p) for p in kids]
    finally:
        watch.send_signal(signal.SIGTERM)
        status = watch.wait(timeout=30)
        greetings = 0
        for s in sims:
            greetings += int(s.stop().get("frames", 0))
    if status != 143:
        raise SystemExit(f"the watch ended {status}")
    cpu = sum(after[p] - before[p] for p in pids)
    cmd_cpu = after[watch.pid] - before[watch.pid]
    return {
        "ports": count, "wall": wall, "cpu": cpu, "share": 100.0 * cpu / wall,
        "cmd_share": 100.0 * cmd_cpu / wall, "parent_kb": parent_kb,
        "kid_kb": max(kid_kb), "per_port_kb": (parent_kb + sum(kid_kb)) / count,
        "greetings": greetings,
    }


def first_record_ms(wire: Path, after_ms: float):
    """The wire time (ms) of the first record frame read after `after_ms`."""
    for line in wire.read_text().splitlines():
        words = line.split()
        if len(words) > 1 and words[1].startswith("frame=") and " kind=record " in line:
            t = float(words[0])
            if t >= after_ms:
                return t
    return None


def docking(args):
    work = Path(tempfile.mkdtemp(prefix="zarnek-watch-bench-dock-"))
    cfg = work / "cfg"
    (cfg / "zarnek").mkdir(parents=True)
    dock = work / "docked"
    sim = Sim(args.termsim, work, cfg / "zarnek" / f"com{FIRST_PORT}", ["--docked", str(dock)])
    start_ms = None
    watch = start_watch(args.program, cfg, work, [FIRST_PORT], args.every)
    waits = []
    try:
        rng = random.Random(1)
        for _ in range(args.docks):
            time.sleep(rng.uniform(0, args.every + EXCHANGE_S))
            # The wire log's time 0 on CLOCK_MONOTONIC, to set the dock against its frames.
            if start_ms is None:
                first = sim.wire.read_text().splitlines()[0]
                start_ms = float(first.split("monotonic_ms=")[1])
            docked_ms = time.clock_gettime(time.CLOCK_MONOTONIC) * 1000 - start_ms
            dock.write_text("docked\n")
            t0 = time.monotonic()
            seen = None
            while time.monotonic() - t0 < args.every + EXCHANGE_S + 5:
                seen = first_record_ms(sim.wire, docked_ms)
                if seen is not None:
                    break
                time.sleep(0.02)
            dock.unlink()
            if seen is None:
                raise SystemExit("a docked terminal was not served")
            waits.append((seen - docked_ms) / 1000)
            # Until its download is over and no greeting of it is under way.
            time.sleep(1.0)
    finally:
        watch.send_signal(signal.SIGTERM)
        watch.wait(timeout=30)
        sim.stop()
    return waits


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native-dir", default=str(ROOT / "build" / "native"))
    ap.add_argument("--counts", default="16,128")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--every", type=int, default=5)
    ap.add_argument("--docks", type=int, default=10)
    args = ap.parse_args()
    args.program = Path(args.native_dir) / "zarnek"
    args.termsim = Path(args.native_dir) / "zarnek-termsim"
    print(f"{time.strftime('%Y-%m-%d')}, {os.uname().release}, --every {args.every}, "
          f"{args.seconds:.0f} s idle\n")
    print("| ports | wall s | CPU s (every process) | CPU / wall (one core) | the command's own "
          "| peak memory: command / a port's run / per port | greetings seen |")
    print("|---|---|---|---|---|---|---|")
    for count in [int(c) for c in args.counts.split(",")]:
        r = idle(args, count)
        print(f"| {r['ports']} | {r['wall']:.1f} | {r['cpu']:.3f} | {r['share']:.3f}% | "
              f"{r['cmd_share']:.4f}% | {r['parent_kb'] / 1024:.1f} MB / "
              f"{r['kid_kb'] / 1024:.1f} MB / {r['per_port_kb'] / 1024:.2f} MB | "
              f"{r['greetings']} |", flush=True)
    waits = docking(args)
    print(f"\n| docks | dock to first record: median / max s | target s |")
    print("|---|---|---|")
    print(f"| {len(waits)} | {statistics.median(waits):.2f} / {max(waits):.2f} | "
          f"<= {args.every + EXCHANGE_S:.0f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
