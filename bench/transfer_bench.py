#!/usr/bin/env python3
"""Benchmark: a lookup file through zarnek-termsim, paced at line rates and unpaced, for the native
zarnek and zarnek.exe under Wine; the turnaround limit of a pty from a minimal C ping-pong; the
peak memory for small and large files. Prints Markdown tables; bench/README.md has the figures.

    bench/transfer_bench.py [--native-dir build/native] [--win-dir build/win64]
                            [--lines 10000] [--rates 9600,115200] [--runs 5]
                            [--targets native,wine] [--memory 1,100] [--turnaround]
    bench/transfer_bench.py --targets wine --wine-cpu-side 8 [--lane-cpus 6,8,10,12]
                            [--wine-cpu-other DIR]       # Wine's CPU per exchange, side by side

Wall time is the program's, from its start to its end; wire time is what termsim counts for the
bytes on the line (10 bit times a byte, both ways); CPU is the program's user + system time, and
under Wine that of zarnek.exe, start.exe and the wineserver together. Peak memory is the
program's own high-water mark (VmHWM)."""

import argparse
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from zarnek_e2e import (PeakMemory, become_subreaper, boot_wine, children_named,  # noqa: E402
                        cpu_of, own_wineserver, sim_summary, stop_wine, summary_of, win_path)
from wire_log import WireLog  # noqa: E402
PORT = 20
# taskset prefixes from --program-cpus, --sim-cpus and --server-cpus: the programs (and the
# wineserver, which does their comm calls, unless it has cores of its own) on some cores, the
# simulators on others.
PROG, SIM, SERVER = [], [], []


def make_file(path: Path, lines: int, seed: int = 7):
    """Lines like a real lookup file's: item code, two to four words, price; 26 to 55 bytes."""
    rnd = random.Random(seed)
    words = ["Pencil", "Eraser", "Notebook", "Folder", "Stapler", "Marker", "Ruler", "Glue",
             "Tape", "Envelope", "Paper", "Clip", "Pen", "Label", "Binder"]
    with path.open("wb") as f:
        for start in range(0, lines, 100000):
            out = []
            for i in range(start, min(lines, start + 100000)):
                desc = " ".join(rnd.choice(words) for _ in range(rnd.randint(2, 4)))
                out.append(f"{4000000000000 + i:013d};{desc};{rnd.randint(10, 9999) / 100:.2f}\r\n")
            f.write("".join(out).encode())


def lines_for_size(megabytes: float, mean_line: float) -> int:
    return int(megabytes * 1e6 / mean_line)


def task_ns(pid: int) -> int:
    """The CPU time (ns) that every thread of a running process has taken so far, from the
    scheduler's own account (/proc/PID/task/*/schedstat): exact, where the clock ticks of
    /proc/PID/stat are 10 ms apart."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for task in tasks:
        try:
            total += int(Path(f"/proc/{pid}/task/{task}/schedstat").read_text().split()[0])
        except (OSError, IndexError, ValueError):
            pass
    return total


class SpanWatch:
    """The CPU of a download between two points of its transfer: when the terminal has been
    given `lo` and then `hi` bytes of the file (termsim writes each record to its records file
    as it takes it), the CPU so far of the processes in `pids` and the records so far. What
    lies between the two is the exchanges alone: no start, no window opened, no settings saved,
    no end, and no second run taken off, whose own variation would count twice."""

    def __init__(self, records: Path, lookup: Path, pids, lo: int, hi: int):
        self.records, self.pids, self.marks = records, list(pids), [lo, hi]
        self.text = lookup.read_bytes()
        self.points = []  # (records, cpu ns)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while self.marks and not self.done.is_set():
            try:
                size = self.records.stat().st_size
            except OSError:
                size = 0
            if size >= self.marks[0]:
                cpu = [task_ns(pid) for pid in self.pids]
                self.points.append((self.text[:size].count(b"\n"), cpu))
                self.marks.pop(0)
                continue
            self.done.wait(0.002)

    def stop(self):
        """CPU per exchange (s) between the two points, each process's in the order of `pids`,
        or None if the run ended before both."""
        self.done.set()
        self.thread.join()
        if len(self.points) < 2 or self.points[1][0] <= self.points[0][0]:
            return None
        (r0, c0), (r1, c1) = self.points
        return [(b - a) / 1e9 / (r1 - r0) for a, b in zip(c0, c1)]


class Target:
    """Runs one download by the program: natively, or zarnek.exe under Wine."""

    def __init__(self, name, args, work: Path):
        self.name, self.work = name, work
        work.mkdir(parents=True, exist_ok=True)
        # taskset prefixes of this target's programs and simulators (pin() changes the former).
        self.prog, self.sim = list(PROG), list(SIM)
        self.termsim = str(Path(args.native_dir) / "zarnek-termsim")
        self.server = None
        if name == "native":
            (work / "cfg" / "zarnek").mkdir(parents=True, exist_ok=True)
            self.link = work / "cfg" / "zarnek" / f"com{PORT}"
            self.env = dict(os.environ, XDG_CONFIG_HOME=str(work / "cfg"))
            self.exe = str(Path(args.native_dir) / "zarnek")
            return
        prefix = work / "wineprefix"
        self.env = boot_wine(prefix)
        # One server of our own for every run, so that its CPU time can be read between them.
        self.server = own_wineserver(self.env, SERVER or self.prog)
        self.link = prefix / "dosdevices" / f"com{PORT}"
        self.exe = str(work / "zarnek.exe")
        shutil.copy(Path(args.win_dir) / "zarnek.exe", self.exe)

    def pin(self, cpus: str):
        """Puts this target's programs, and its wineserver with every thread, on `cpus`; as
        PROGRAM:SERVER, the programs on the one and the wineserver on the other."""
        program, _, server = cpus.partition(":")
        self.prog = ["taskset", "-c", program]
        if self.server:
            subprocess.run(["taskset", "-a", "-p", "-c", server or program, str(self.server.pid)],
                           check=True, stdout=subprocess.DEVNULL)

    def path(self, p: Path) -> str:
        return str(p) if self.name == "native" else win_path(p)

    def download(self, lookup: Path, pace, rate_field: int, wire: Path = None, client=None,
                 extra=(), span=None, exe=None):
        """One unattended download; returns wall, wire, CPU, peak memory, records, status. With
        `client` (Wine only), that Win32 ping-pong client sends the file instead, making
        zarnek.exe's comm calls. With `span` (lo, hi: bytes of the file), also "span": the CPU
        per exchange between the terminal's having lo and hi bytes (SpanWatch). `exe`: another
        zarnek.exe (of another build) instead of this one."""
        records = self.work / "records.bin"
        sim_cmd = self.sim + [self.termsim, "--link", str(self.link), "--once", "--records", str(records)]
        if pace:
            sim_cmd += ["--pace", str(pace)]
        if wire:
            sim_cmd += ["--wire", str(wire)]
        sim = subprocess.Popen(sim_cmd, stdout=subprocess.PIPE, text=True)
        sim.stdout.readline()
        words = list(extra) + [f"{self.path(lookup)},{PORT},{rate_field},1,0"]
        exe = exe or self.exe
        if client is not None:
            words = [str(PORT), self.path(lookup), "zarnek"]
            exe = str(client)
        # Its folder too: side by side, other targets' programs of the same name run meanwhile.
        image = "\\" + Path(exe).parent.name + "\\" + Path(exe).name
        server_before = cpu_of(self.server.pid) if self.server else 0.0
        with open(self.work / "out.txt", "wb") as out:
            t0 = time.monotonic()
            proc = subprocess.Popen(self.prog + ([exe] if self.name == "native" else
                                            ["wine", exe]) + words, env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out)
            pid = proc.pid
            if self.name != "native":
                pid = None
                while pid is None:
                    pid = next(iter(children_named(image)), None)
                    if pid is None and proc.poll() is not None:
                        sys.exit(f"{image[1:]} did not start: status {proc.returncode}")
                    time.sleep(0.002)
            peak = PeakMemory(pid, every=0.05)
            watch = None
            if span:
                pids = dict.fromkeys([pid, proc.pid] + ([self.server.pid] if self.server else []))
                watch = SpanWatch(records, lookup, pids, *span)
            _, status, usage = os.wait4(pid, 0)
            wall = time.monotonic() - t0
            kb = peak.stop()
            cpu = usage.ru_utime + usage.ru_stime
            if self.name != "native":
                _, status, starter = os.wait4(proc.pid, 0)
                cpu += starter.ru_utime + starter.ru_stime + cpu_of(self.server.pid) - server_before
        s = sim_summary(sim, 30)
        same = records.exists() and records.stat().st_size == lookup.stat().st_size and \
            subprocess.run(["cmp", "-s", str(records), str(lookup)]).returncode == 0
        return {"status": os.waitstatus_to_exitcode(status), "wall": wall,
                "span": watch.stop() if watch else None,
                "wire": float(s.get("wire_ms", 0)) / 1000, "cpu": cpu, "kb": kb,
                "records": int(s.get("records", 0)), "frames": int(s.get("frames", 0)),
                "same": same}

    def close(self):
        if self.server:
            stop_wine(self.env)
            self.server.wait(timeout=30)


def checked(r, lines, what):
    if r["status"] != 0 or r["records"] != lines or not r["same"]:
        print(f"  {what}: download failed: status {r['status']}, {r['records']} records, "
              f"records {'equal' if r['same'] else 'differ'}", file=sys.stderr)
    return r


def seconds_of(out: str) -> float:
    return float(re.search(r"seconds=(\S+)", out).group(1))


def pingpong_native(args, work: Path, lookup: Path, exe: Path, runs: int):
    """Seconds per run of the C ping-pong: client and server alone, and the client against
    termsim (as the program runs against it)."""
    pair, sim = [], []
    termsim = str(Path(args.native_dir) / "zarnek-termsim")
    for _ in range(runs):
        pair.append(seconds_of(subprocess.run(PROG + [str(exe), "pair", str(lookup)], check=True,
                                              capture_output=True, text=True).stdout))
        s = subprocess.Popen(SIM + [termsim, "--once", "--records", str(work / "pp.bin")],
                             stdout=subprocess.PIPE, text=True)
        pty = s.stdout.readline().split()[1]
        sim.append(seconds_of(subprocess.run(PROG + [str(exe), "send", pty, str(lookup)], check=True,
                                             capture_output=True, text=True).stdout))
        s.communicate(timeout=10)
    return pair, sim


def pingpong_wine(t, args, work: Path, lookup: Path, server_exe: Path, runs: int):
    """The Win32 ping-pong client under Wine, against the C server and against termsim."""
    exe = work / "pingpong_win32.exe"
    subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-std=c11", "-Wall", "-Wextra", "-Wpedantic",
                    "-Werror", "-static", "-o", str(exe),
                    str(ROOT / "bench" / "pingpong_win32.c")], check=True)
    termsim = str(Path(args.native_dir) / "zarnek-termsim")
    results = {"server": [], "termsim": [], "termsim-zarnek": [], "termsim-switching": []}
    for _ in range(runs):
        for peer in results:
            if peer == "server":
                s = subprocess.Popen(SIM + [str(server_exe), "serve"], stdout=subprocess.PIPE, text=True)
                if t.link.is_symlink():
                    t.link.unlink()
                os.symlink(s.stdout.readline().split()[1], t.link)
            else:
                s = subprocess.Popen(SIM + [termsim, "--link", str(t.link), "--once", "--records",
                                      str(work / "pp.bin")], stdout=subprocess.PIPE, text=True)
                s.stdout.readline()
            with open(work / "ppw.txt", "wb") as out:
                mode = peer.split("-")[1:]
                subprocess.run(PROG + ["wine", str(exe), str(PORT), t.path(lookup)] + mode, env=t.env,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=out, check=True)
            results[peer].append(seconds_of((work / "ppw.txt").read_text()))
            if peer == "server":
                s.send_signal(signal.SIGTERM)
            s.communicate(timeout=10)
    return results


def build_pingpong_win32(work: Path) -> Path:
    exe = work / "pingpong_win32.exe"
    if not exe.exists():
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-std=c11", "-Wall", "-Wextra",
                        "-Wpedantic", "-Werror", "-static", "-o", str(exe),
                        str(ROOT / "bench" / "pingpong_win32.c")], check=True)
    return exe


def wine_cpu_sets(t, work: Path, lookup: Path, empty: Path, lines: int, sets: int,
                  short_lines: int = 0):
    """CPU per exchange under Wine, paced at 115200 bps: zarnek.exe (with its progress window,
    and with --quiet) against the Win32 ping-pong client making its comm calls, in turn, `sets`
    times. Each one's start-up (the median of three downloads of an empty file, run just before)
    is taken off; the CPU is the program's, its starter's and the wineserver's, as for every Wine
    figure here. With `short_lines`, what is taken off is the median of three downloads of a file
    of that many lines instead, and the rest is shared by the lines between: the cost of one
    more exchange, with every cost of a run that does not grow with its lines (the start, the
    window, the settings, the end) left out whole."""
    client = build_pingpong_win32(work)
    base_file, exchanges = empty, lines
    if short_lines:
        base_file = work / "short.txt"
        make_file(base_file, short_lines)
        exchanges = lines - short_lines
    taken_off = (f"{short_lines} lines' runs, per exchange between the two" if short_lines
                 else "the median of three empty files' runs")
    print(f"\nCPU per exchange under Wine, paced at 115200 bps, {lines} lines, start-up taken off "
          f"(the median of three {taken_off}); each in turn.\n")
    print("| set | zarnek.exe us | zarnek.exe --quiet us | client us | zarnek.exe / client "
          "| --quiet / client | zarnek.exe wall / wire |")
    print("|---|---|---|---|---|---|---|")
    ratios, quiet = [], []
    runs = {"zarnek": {}, "quiet": {"extra": ["--quiet"]}, "client": {"client": client}}
    for n in range(1, sets + 1):
        per = {}
        for who, kw in runs.items():
            base = statistics.median(t.download(base_file, "line", 1, **kw)["cpu"]
                                     for _ in range(3))
            r = checked(t.download(lookup, "line", 1, **kw), lines, f"wine {who}")
            per[who] = ((r["cpu"] - base) / exchanges * 1e6, r["wall"] / r["wire"])
        ratios.append(per["zarnek"][0] / per["client"][0])
        quiet.append(per["quiet"][0] / per["client"][0])
        print(f"| {n} | {per['zarnek'][0]:.1f} | {per['quiet'][0]:.1f} | {per['client'][0]:.1f} | "
              f"{ratios[-1]:.3f} | {quiet[-1]:.3f} | {per['zarnek'][1]:.4f} |", flush=True)
    for label, values in (("zarnek.exe / client", ratios), ("--quiet / client", quiet)):
        print(f"{label}: {min(values):.3f} to {max(values):.3f}, median "
              f"{statistics.median(values):.3f}")


def span_programs(work: Path, lookup: Path, span_pct, other_dir=""):
    """What the CPU per exchange inside the runs compares: zarnek.exe with its window, with
    --quiet, the Win32 client making its comm calls and, with `other_dir`, the zarnek.exe of that
    build directory (download() arguments by name); the span of the file in bytes, and its lines."""
    who = {"zarnek": {}, "quiet": {"extra": ["--quiet"]},
           "client": {"client": build_pingpong_win32(work)}}
    if other_dir:
        (work / "other").mkdir(exist_ok=True)
        shutil.copy(Path(other_dir) / "zarnek.exe", work / "other" / "zarnek.exe")
        who["other"] = {"exe": str(work / "other" / "zarnek.exe")}
    size = lookup.stat().st_size
    span = (size * span_pct[0] // 100, size * span_pct[1] // 100)
    return who, span, lookup.read_bytes().count(b"\n")


def span_table(names, lines: int, span_pct, how: str):
    """Prints the heading of a table of CPU per exchange inside the runs; returns the ratios to
    fill, one list per program besides the client."""
    print(f"\nCPU per exchange under Wine, paced at 115200 bps, {lines} lines: between the "
          f"terminal's having {span_pct[0]}% and {span_pct[1]}% of the file, inside each run "
          f"(program + starter + wineserver = total, us); {how}.\n")
    head = "| set | " + " | ".join(names) + " | " + " | ".join(
        f"{n} / client" for n in names if n != "client") + " |"
    print(head)
    print("|---" * (head.count("|") - 1) + "|")
    return {n: [] for n in names if n != "client"}


def span_row(n: int, spans, ratios):
    """Adds a set's ratios and prints its row: each program's CPU per exchange in parts."""
    total = {name: sum(parts) for name, parts in spans.items()}
    for name in ratios:
        ratios[name].append(total[name] / total["client"])
    shown = [" + ".join(f"{p * 1e6:.1f}" for p in parts) + f" = {sum(parts) * 1e6:.1f}"
             for parts in spans.values()]
    print(f"| {n} | " + " | ".join(shown) + " | " +
          " | ".join(f"{ratios[name][-1]:.3f}" for name in ratios) + " |", flush=True)


def span_summary(ratios):
    for name, values in ratios.items():
        print(f"{name} / client: {min(values):.3f} to {max(values):.3f}, median "
              f"{statistics.median(values):.3f}")


def wine_cpu_span_sets(t, work: Path, lookup: Path, sets: int, span_pct, other_dir=""):
    """CPU per exchange under Wine, paced at 115200 bps, measured inside each run: between the
    moments the terminal has taken `span_pct` (lo, hi) percent of the file (SpanWatch), so that
    nothing of a run's start or end is in it and no other run is taken off. The programs of
    span_programs in turn, `sets` times, each set starting with the next of them; the CPU is the
    program's, its starter's and the wineserver's, each shown apart as well."""
    who, span, lines = span_programs(work, lookup, span_pct, other_dir)
    names = list(who)
    ratios = span_table(names, lines, span_pct, "each in turn")
    for n in range(sets):
        # Each set starts with the next one, so that none is always first or always after another.
        order = names[n % len(names):] + names[:n % len(names)]
        spans = {}
        for name in order:
            r = checked(t.download(lookup, "line", 1, span=span, **who[name]), lines,
                        f"wine {name}")
            if r["span"] is None:
                sys.exit(f"wine {name}: the run ended before the span")
            spans[name] = r["span"]
        span_row(n + 1, {name: spans[name] for name in names}, ratios)
    span_summary(ratios)


def wine_cpu_side_sets(args, work: Path, lookup: Path, sets: int, span_pct, lane_cpus,
                       other_dir=""):
    """As wine_cpu_span_sets, but side by side: the programs download at the same time, each in
    a Wine prefix of its own with its own wineserver, each with its wineserver on one CPU of
    `lane_cpus` (or PROGRAM:SERVER, two), and the CPUs go round from set to set. Whatever the
    machine does meanwhile (its other guests, its clock) it does to all of them at once, and no
    CPU is any one's."""
    who, span, lines = span_programs(work, lookup, span_pct, other_dir)
    names = list(who)
    if len(lane_cpus) < len(names):
        sys.exit(f"--wine-cpu-side needs {len(names)} CPUs in --lane-cpus")
    lanes = {}

    def at_once(work_of):
        threads = [threading.Thread(target=work_of, args=(name,)) for name in names]
        for th in threads:
            th.start()
        for th in threads:
            th.join()

    at_once(lambda name: lanes.__setitem__(name, Target("wine", args, work / f"lane-{name}")))
    ratios = span_table(names, lines, span_pct, "side by side, each program and its wineserver "
                        f"on one of CPUs {','.join(lane_cpus)}, going round")
    for n in range(sets):
        for i, name in enumerate(names):
            lanes[name].pin(lane_cpus[(i + n) % len(names)])
        results = {}
        at_once(lambda name: results.__setitem__(name, checked(
            lanes[name].download(lookup, "line", 1, span=span, **who[name]), lines,
            f"wine {name}")))
        if any(results[name]["span"] is None for name in names):
            sys.exit("a run ended before the span")
        span_row(n + 1, {name: results[name]["span"] for name in names}, ratios)
    span_summary(ratios)
    for t in lanes.values():
        t.close()


def turnaround(wire: Path):
    """Per exchange, from termsim's wire log (ms): the program's share (its reply written to the
    next frame's last byte read) and the terminal's (a frame's last byte read to its reply)."""
    program, terminal = [], []
    last_reply = read_at = None
    for e in WireLog(wire).events:
        if e.name == "reply" and read_at is not None:
            last_reply = e.ms
            terminal.append(last_reply - read_at)
        elif e.name == "frame" and "read" in e.fields:
            read_at = float(e["read"])
            if last_reply is not None:
                program.append(read_at - last_reply)
    return program, terminal


def quantiles(values):
    values = sorted(values)
    return (statistics.median(values), values[int(len(values) * 0.99)]) if values else (0, 0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--native-dir", default=str(ROOT / "build" / "native"))
    ap.add_argument("--win-dir", default=str(ROOT / "build" / "win64"))
    ap.add_argument("--lines", type=int, default=10000)
    ap.add_argument("--rates", default="9600,115200", help="paced line rates (bps)")
    ap.add_argument("--runs", type=int, default=5, help="unpaced runs per target (median)")
    ap.add_argument("--targets", default="native,wine")
    ap.add_argument("--memory", default="", help="file sizes in MB for the peak memory, e.g. 1,100")
    ap.add_argument("--turnaround", action="store_true",
                    help="one more unpaced run per target with a wire log: per-exchange shares")
    ap.add_argument("--wine-cpu", type=int, default=0, metavar="SETS",
                    help="only the CPU per exchange of zarnek.exe against the Win32 client "
                         "making its calls, paced at 115200 bps, this many sets in turn")
    ap.add_argument("--wine-cpu-short", type=int, default=0, metavar="LINES",
                    help="with --wine-cpu: take off a run of LINES lines instead of an empty one")
    ap.add_argument("--wine-cpu-span", default="", metavar="LO,HI",
                    help="with --wine-cpu: the CPU inside each run, between the terminal's "
                         "having LO and HI percent of the file, e.g. 20,90")
    ap.add_argument("--wine-cpu-side", type=int, default=0, metavar="SETS",
                    help="the CPU per exchange side by side: zarnek.exe, --quiet and the client "
                         "at the same time, each on a CPU of --lane-cpus, SETS sets")
    ap.add_argument("--lane-cpus", default="6,8,10,12",
                    help="with --wine-cpu-side: one CPU for each program and its wineserver, or "
                         "PROGRAM:SERVER, two CPUs for each")
    ap.add_argument("--wine-cpu-other", default="", metavar="DIR",
                    help="with --wine-cpu-span: the zarnek.exe of build directory DIR in each set "
                         "as well, e.g. a build from before a change")
    ap.add_argument("--server-cpus", default="",
                    help="taskset CPU list for the wineserver (default: --program-cpus)")
    ap.add_argument("--program-cpus", default="", help="taskset CPU list for the programs")
    ap.add_argument("--sim-cpus", default="", help="taskset CPU list for the simulators")
    args = ap.parse_args()
    if args.program_cpus:
        PROG.extend(["taskset", "-c", args.program_cpus])
    if args.sim_cpus:
        SIM.extend(["taskset", "-c", args.sim_cpus])
    if args.server_cpus:
        SERVER.extend(["taskset", "-c", args.server_cpus])
    targets = args.targets.split(",")
    if "wine" in targets and not os.environ.get("DISPLAY"):
        # zarnek.exe shows its progress window: it needs a display.
        os.execvp("xvfb-run", ["xvfb-run", "-a", sys.executable] + sys.argv)
    become_subreaper()

    work = Path(tempfile.mkdtemp(prefix="zarnek-bench-"))
    lookup, empty = work / "items.txt", work / "empty.txt"
    make_file(lookup, args.lines)
    empty.write_bytes(b"")
    print(f"lookup file: {args.lines} lines, {lookup.stat().st_size} bytes; "
          f"{os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}; programs on CPUs "
          f"{args.program_cpus or 'any'}, simulators on {args.sim_cpus or 'any'}\n")
    rates = {9600: 5, 19200: 4, 38400: 3, 57600: 2, 115200: 1}
    if args.wine_cpu_side:
        lo, hi = (int(v) for v in (args.wine_cpu_span or "20,90").split(","))
        wine_cpu_side_sets(args, work, lookup, args.wine_cpu_side, (lo, hi),
                           args.lane_cpus.split(","), args.wine_cpu_other)
        shutil.rmtree(work, ignore_errors=True)
        return
    running = {name: Target(name, args, work) for name in targets}
    frames = args.lines + 2
    if args.wine_cpu and args.wine_cpu_span:
        lo, hi = (int(v) for v in args.wine_cpu_span.split(","))
        wine_cpu_span_sets(running["wine"], work, lookup, args.wine_cpu, (lo, hi),
                           args.wine_cpu_other)
        for t in running.values():
            t.close()
        shutil.rmtree(work, ignore_errors=True)
        return
    if args.wine_cpu:
        wine_cpu_sets(running["wine"], work, lookup, empty, args.lines, args.wine_cpu,
                      args.wine_cpu_short)
        for t in running.values():
            t.close()
        shutil.rmtree(work, ignore_errors=True)
        return

    def fixed(t, pace, field):
        """What a download costs besides its records: start, settings saved, port opened and
        closed, greeting and end marker, taken from downloads of an empty file."""
        runs = [t.download(empty, pace, field) for _ in range(3)]
        return (statistics.median(r["wall"] for r in runs),
                statistics.median(r["wire"] for r in runs))

    server_exe = None
    if "native" in running:
        server_exe = work / "pingpong"
        subprocess.run(["cc", "-O2", "-std=c11", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-o",
                        str(server_exe), str(ROOT / "bench" / "pingpong.c")], check=True)

    def paced_pingpong(pace):
        """The C ping-pong client against termsim paced at `pace`: the machine's own share."""
        s = subprocess.Popen(SIM + [str(Path(args.native_dir) / "zarnek-termsim"), "--once", "--pace",
                              str(pace), "--records", str(work / "pp.bin")], stdout=subprocess.PIPE,
                             text=True)
        pty = s.stdout.readline().split()[1]
        secs = seconds_of(subprocess.run(PROG + [str(server_exe), "send", pty, str(lookup)], check=True,
                                         capture_output=True, text=True).stdout)
        text, _ = s.communicate(timeout=30)
        return secs, float(summary_of(text).get("wire_ms", 0)) / 1000

    print("Paced. transfer = wall less the fixed costs of a download (an empty file's).\n")
    print("| build | pace (bps) | wall s | wire s | wall / wire | transfer / wire | CPU s "
          "| CPU / wall | records |")
    print("|---|---|---|---|---|---|---|---|---|")
    unpaced = {}
    for name, t in running.items():
        for pace in [int(r) for r in args.rates.split(",") if r]:
            f_wall, f_wire = fixed(t, "line", rates[pace])
            r = checked(t.download(lookup, "line", rates[pace]), args.lines, f"{name} {pace}")
            transfer = (r["wall"] - f_wall) / (r["wire"] - f_wire)
            print(f"| {name} | {pace} | {r['wall']:.3f} | {r['wire']:.3f} | "
                  f"{r['wall'] / r['wire']:.4f} | {transfer:.4f} | {r['cpu']:.3f} | "
                  f"{100 * r['cpu'] / r['wall']:.2f}% | {r['records']} |", flush=True)
            if name == "native":
                secs, wire = paced_pingpong(pace)
                print(f"| native, C ping-pong client | {pace} | {secs:.3f} | {wire:.3f} | "
                      f"{secs / wire:.4f} | {secs / wire:.4f} | - | - | {args.lines} |", flush=True)
        f_wall, _ = fixed(t, None, 1)
        runs = [checked(t.download(lookup, None, 1), args.lines, f"{name} unpaced")
                for _ in range(args.runs)]
        unpaced[name] = (runs, f_wall)

    print(f"\nUnpaced, {frames} exchanges; the program's rate is that of its transfer (the "
          f"median wall less the fixed costs).\n")
    print("| build | what | median wall s | fixed s | exchanges / s | vs C ping-pong "
          "| CPU / wall |")
    print("|---|---|---|---|---|---|---|")
    base = None
    if "native" in running:
        pair, sim = pingpong_native(args, work, lookup, server_exe, args.runs)
        base = frames / statistics.median(pair)
        for label, values in [("C ping-pong, client and server", pair),
                              ("C ping-pong client against zarnek-termsim", sim)]:
            rate = frames / statistics.median(values)
            print(f"| native | {label} | {statistics.median(values):.3f} | - | {rate:.0f} | "
                  f"{rate / base:.2f} | - |")
    for name, (runs, f_wall) in unpaced.items():
        wall = statistics.median(r["wall"] for r in runs)
        cpu = statistics.median(r["cpu"] / r["wall"] for r in runs)
        rate = (frames - 2) / (wall - f_wall)
        vs = f"{rate / base:.2f}" if base else "-"
        print(f"| {name} | zarnek against zarnek-termsim | {wall:.3f} | {f_wall:.3f} | {rate:.0f} "
              f"| {vs} | {100 * cpu:.1f}% |", flush=True)
    if "wine" in running and "native" in running:
        ww = pingpong_wine(running["wine"], args, work, lookup, server_exe, args.runs)
        for peer, label in [("server", "Win32 ping-pong client against the C server"),
                            ("termsim", "Win32 ping-pong client against zarnek-termsim"),
                            ("termsim-zarnek", "Win32 ping-pong client making zarnek.exe's calls, "
                             "against zarnek-termsim"),
                            ("termsim-switching", "Win32 ping-pong client making the earlier seven "
                             "calls (time-outs switched around each wait), against zarnek-termsim")]:
            rate = frames / statistics.median(ww[peer])
            print(f"| wine | {label} | {statistics.median(ww[peer]):.3f} | - | {rate:.0f} | "
                  f"{rate / base:.2f} | - |", flush=True)

    if args.turnaround:
        print("\nPer exchange, from a run with termsim's wire log: the program's share runs from "
              "the reply written to the next frame read, the terminal's from the frame read to its "
              "reply.\n")
        print("| build | program's share: median / p99 (us) | terminal's share: median / p99 "
              "(us) |")
        print("|---|---|---|")
        for name, t in running.items():
            wire = work / f"wire-{name}.log"
            t.download(lookup, None, 1, wire=wire)
            (pm, p99), (tm, t99) = (quantiles(v) for v in turnaround(wire))
            print(f"| {name} | {1000 * pm:.0f} / {1000 * p99:.0f} | {1000 * tm:.0f} / "
                  f"{1000 * t99:.0f} |", flush=True)

    if args.memory:
        print("\n| build | file | lines | wall s | peak memory kB | records |")
        print("|---|---|---|---|---|---|")
        for mb in [float(m) for m in args.memory.split(",")]:
            big = work / f"items-{mb:g}MB.txt"
            count = lines_for_size(mb, lookup.stat().st_size / args.lines)
            make_file(big, count, seed=11)
            for name, t in running.items():
                r = checked(t.download(big, None, 1), count, f"{name} {mb:g} MB")
                print(f"| {name} | {big.stat().st_size / 1e6:.1f} MB | {count} | {r['wall']:.1f} "
                      f"| {r['kb']} | {r['records']} |", flush=True)
            big.unlink()
    for t in running.values():
        t.close()
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
