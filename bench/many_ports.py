#!/usr/bin/env python3
"""Benchmark: many paced downloads at the same time, as a site with many terminals runs them: one
program per port from a batch file, or one command for every port (--ports). The programs are confined to two cores, the terminal
simulators run on others; every download is compared with a download that runs alone under the
same confinement. Prints Markdown tables; bench/README.md has the figures.

    bench/many_ports.py [--native-dir build/native] [--win-dir build/win64]
                        [--counts 16,64,128] [--wine-counts 16] [--lines 2000] [--rate 115200]
                        [--program-cpus 13,14] [--sim-cpus 2-12] [--files shared,own]
                        [--forms programs,command,rack] [--rounds 3]

shared: one lookup file sent to every port; own: a file of its own for each port (same size,
different lines). programs: one program per port; command: one `zarnek --quiet --ports LIST`
for every port, one file to every port, its ports' runs confined with it (they inherit its
CPUs), the slowest port's wall taken from the command's own summary; beside it the command's own
CPU (its user + system time alone, read from /proc while it is a zombie, so its ports' runs are
not counted) and its peak memory, and the C ping-pong client's slowest / solo at the same count.
rack: the one command against the machine's own limit in one sitting, round after round: a solo
download and the command, timed from its start to its end, beside a solo C ping-pong client and
as many C clients started together, timed from the first start to the last end; each side over
its own solo run, the difference of the two, the command's own CPU and peak memory, its runs'
CPU (the zombie's cutime + cstime) beside the C clients', and every port's record count.
For each download: wall, from the program's start to its end; transfer, from
termsim's wire log, the first frame read to the last reply written (what the line is busy
with, without the start of the program). CPU is the programs' user + system time, under Wine
with the wineserver's (which runs on the same two cores). Every port's records file must equal
its lookup file byte for byte."""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from transfer_bench import make_file  # noqa: E402
from zarnek_e2e import (PeakMemory, become_subreaper, boot_wine, cpu_of,  # noqa: E402
                        own_wineserver, sim_summary, stop_wine, win_path)
from wire_log import WireLog  # noqa: E402

SUMMARY = re.compile(r"^COM(\d+): .*, status (\d+), (\d+) records, (\d+\.\d+) s\r?$", re.M)

RATE_FIELDS = {9600: 5, 19200: 4, 38400: 3, 57600: 2, 115200: 1}
# Download i goes to COM(FIRST_PORT + i). Wine's own boot maps COM1 to COM4 to the machine's
# serial devices and may do so again when a program starts: the ports above stay ours.
FIRST_PORT = 21


def runs_cpu_of(pid: int) -> float:
    """User + system time (s) of the children that a process (here a zombie) has waited for:
    the --ports command's runs."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def transfer_seconds(wire: Path) -> float:
    """First frame read to last reply written, from termsim's wire log (seconds)."""
    log = WireLog(wire)
    if not log.frames or not log.replies:
        return 0.0
    first = log.frames[0]
    return (log.replies[-1].ms - float(first.get("read", first.ms))) / 1000


def slowest(results):
    """How many downloads were byte-exact and completed, the slowest wall and the slowest
    transfer (seconds)."""
    exact = sum(1 for x in results if x["same"] and x["status"] == 0)
    return exact, max(x["wall"] for x in results), max(x["transfer"] for x in results)


class Run:
    """N downloads at once on one kind of build."""

    def __init__(self, args, work: Path, wine: bool):
        self.args, self.work, self.wine = args, work, wine
        self.termsim = str(Path(args.native_dir) / "zarnek-termsim")
        self.server = None
        if wine:
            self.prefix = work / "wineprefix"
            self.env = boot_wine(self.prefix)
            # The programs' server, on their two cores: every comm call is a request to it.
            self.server = own_wineserver(self.env, ["taskset", "-c", args.program_cpus])
            self.exe = str(work / "zarnek.exe")
            shutil.copy(Path(args.win_dir) / "zarnek.exe", self.exe)
            self.links = self.prefix / "dosdevices"
        else:
            self.env = dict(os.environ, XDG_CONFIG_HOME=str(work / "cfg"))
            self.links = work / "cfg" / "zarnek"
            self.links.mkdir(parents=True, exist_ok=True)
            self.exe = str(Path(args.native_dir) / "zarnek")

    port_of = {}

    def exe_children(self, known):
        """zarnek.exe processes among this process's children not yet in `known`."""
        me = str(os.getpid())
        for p in os.listdir("/proc"):
            if not p.isdigit() or int(p) in known:
                continue
            try:
                stat = Path(f"/proc/{p}/stat").read_text()
                if stat[stat.rindex(")") + 2:].split()[1] != me:
                    continue
                cmdline = Path(f"/proc/{p}/cmdline").read_bytes().decode(errors="replace")
            except (OSError, ValueError, IndexError):
                continue
            m = re.search(r"\\zarnek\.exe[^,]*,(\d+),", cmdline)
            if m:
                self.port_of[int(p)] = int(m.group(1)) - FIRST_PORT
                yield int(p)

    def path(self, p: Path) -> str:
        return win_path(p) if self.wine else str(p)

    pingpong = None

    def downloads(self, files):
        """One download per file, all at once, port FIRST_PORT + i for files[i]; returns one result
        per port and the programs' total CPU."""
        sims, procs = [], []
        for i, f in enumerate(files):
            d = self.work / f"port{i + 1}"
            d.mkdir(exist_ok=True)
            for old in ("records.bin", "wire.log"):
                (d / old).unlink(missing_ok=True)
            cmd = ["taskset", "-c", self.args.sim_cpus, self.termsim, "--link",
                   str(self.links / f"com{FIRST_PORT + i}"), "--once", "--pace", "line",
                   "--records", str(d / "records.bin"), "--wire", str(d / "wire.log")]
            sims.append((subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True), d, f))
        ptys = [s.stdout.readline().split()[1] for s, _, _ in sims]
        server_before = cpu_of(self.server.pid) if self.server else 0.0
        field = RATE_FIELDS[self.args.rate]
        first_start = time.monotonic()
        for i, f in enumerate(files):
            words = [f"{self.path(f)},{FIRST_PORT + i},{field},1,0"]
            out = open(self.work / f"port{i + 1}" / "out.txt", "wb")
            cmd = ["taskset", "-c", self.args.program_cpus] + \
                (["wine", self.exe] if self.wine else [self.exe]) + words
            if self.pingpong:
                cmd = ["taskset", "-c", self.args.program_cpus, self.pingpong, "send", ptys[i],
                       str(f)]
            procs.append((subprocess.Popen(cmd, env=self.env, stdin=subprocess.DEVNULL,
                                           stdout=out, stderr=out), time.monotonic(), out))
        results, cpu = [None] * len(files), 0.0
        # Under Wine, zarnek.exe is started by start.exe and handed on to this process (the
        # nearest subreaper): find each by its command line, which names its port.
        launcher = {p.pid: i for i, (p, _, _) in enumerate(procs)}
        sim_pids = {sim.pid for sim, _, _ in sims}
        program = {} if self.wine else dict(launcher)
        deadline = time.monotonic() + 600
        next_scan = 0.0
        while any(r is None for r in results) and time.monotonic() < deadline:
            if self.wine and len(program) < len(files) and time.monotonic() >= next_scan:
                # A look through /proc costs a few ms: not more often than every 20 ms.
                next_scan = time.monotonic() + 0.02
                for pid in self.exe_children(program):
                    program[pid] = pid
            try:
                # Natively every program is a child of this process and ends by itself: a
                # blocking wait takes each end at once (the span's last end to the microsecond).
                pid, status, usage = os.wait4(-1, os.WNOHANG if self.wine else 0)
            except ChildProcessError:
                break
            if pid == 0:
                time.sleep(0.002)
                continue
            if pid in sim_pids:
                continue  # a simulator that has ended: none of the programs' cost
            cpu += usage.ru_utime + usage.ru_stime
            if pid in program:
                port = launcher[pid] if not self.wine else self.port_of.pop(pid)
                results[port] = {"wall": time.monotonic() - procs[port][1],
                                 "end": time.monotonic(),
                                 "status": os.waitstatus_to_exitcode(status)}
        for _, _, out in procs:
            out.close()
        # From the first start to the last end: what a site waits for when it starts them all.
        self.span = max((r["end"] for r in results if r), default=first_start) - first_start
        if self.server:
            cpu += cpu_of(self.server.pid) - server_before
        for i, (s, d, f) in enumerate(sims):
            if results[i] is None or results[i]["status"] != 0:
                s.send_signal(signal.SIGTERM)  # its program has given up: nobody will come
            summ = sim_summary(s, 60)
            rec = d / "records.bin"
            same = rec.exists() and rec.read_bytes() == f.read_bytes()
            r = results[i] or {"wall": 0.0, "status": -1}
            r.update(same=same, records=int(summ.get("records", 0)),
                     transfer=transfer_seconds(d / "wire.log") if (d / "wire.log").exists()
                     else 0.0)
            results[i] = r
        return results, cpu

    def command(self, f: Path, n: int):
        """One --ports command for the n ports FIRST_PORT to FIRST_PORT + n - 1, all sending f.
        Returns one result per port, the command's wall, its own CPU and its peak memory (kB)."""
        sims = []
        for i in range(n):
            d = self.work / f"port{i + 1}"
            d.mkdir(exist_ok=True)
            for old in ("records.bin", "wire.log"):
                (d / old).unlink(missing_ok=True)
            cmd = ["taskset", "-c", self.args.sim_cpus, self.termsim, "--link",
                   str(self.links / f"com{FIRST_PORT + i}"), "--once", "--pace", "line",
                   "--records", str(d / "records.bin"), "--wire", str(d / "wire.log")]
            sims.append((subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True), d))
        for s, _ in sims:
            s.stdout.readline()
        field = RATE_FIELDS[self.args.rate]
        words = ["--quiet", "--ports", f"{FIRST_PORT}-{FIRST_PORT + n - 1}",
                 f"{self.path(f)},0,{field},1,0"]
        out_path = self.work / "command-out.txt"
        out = open(out_path, "wb")
        cmd = ["taskset", "-c", self.args.program_cpus] + \
            (["wine", self.exe] if self.wine else [self.exe]) + words
        t0 = time.monotonic()
        launcher = subprocess.Popen(cmd, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=out)
        pid = launcher.pid
        if self.wine:
            # zarnek.exe, handed on to this subreaper by start.exe: the one whose command line
            # holds --ports (its ports' runs hold --port-child).
            pid = None
            while pid is None:
                for p in os.listdir("/proc"):
                    if not p.isdigit():
                        continue
                    try:
                        line = Path(f"/proc/{p}/cmdline").read_bytes()
                        stat = Path(f"/proc/{p}/stat").read_text()
                    except OSError:
                        continue
                    if b"--ports" in line and b"zarnek.exe" in line and \
                            stat[stat.rindex(")") + 2:].split()[1] == str(os.getpid()):
                        pid = int(p)
                time.sleep(0.005)
        peak = PeakMemory(pid)
        os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - t0
        own_cpu = cpu_of(pid)  # its own times: the zombie's utime and stime, not cutime
        self.runs_cpu = runs_cpu_of(pid)
        peak_kb = peak.stop()
        os.waitpid(pid, 0)
        if self.wine:
            launcher.wait()
        out.close()
        # Whatever else ended meanwhile (start.exe, ports' runs handed on to this subreaper).
        while True:
            try:
                if os.waitpid(-1, os.WNOHANG)[0] == 0:
                    break
            except ChildProcessError:
                break
        summary = {int(m.group(1)) - FIRST_PORT: (int(m.group(2)), float(m.group(4)),
                                                  int(m.group(3)))
                   for m in SUMMARY.finditer(out_path.read_bytes().decode(errors="replace"))}
        results = []
        for i, (s, d) in enumerate(sims):
            status, secs, records = summary.get(i, (-1, 0.0, 0))
            if status != 0:
                s.send_signal(signal.SIGTERM)
            sim_summary(s, 60)
            rec = d / "records.bin"
            results.append({"status": status, "wall": secs, "records": records,
                            "same": rec.exists() and rec.read_bytes() == f.read_bytes(),
                            "transfer": transfer_seconds(d / "wire.log")
                            if (d / "wire.log").exists() else 0.0})
        return results, wall, own_cpu, peak_kb

    def close(self):
        if self.server:
            stop_wine(self.env)
            self.server.wait(timeout=30)


def rack(args, work: Path, shared: Path, pingpong: Run, plan):
    """The rack in one command against the machine's own limit, in one sitting: for each native
    count N, `rounds` rounds of four runs (a solo download and the one command for N ports; a
    solo C client and N C clients started together), each timed from its start to its end (the
    C clients from the first start to the last end). A round takes the program's pair first and
    the next the C clients' pair first, so that a load that drifts weighs on both sides alike."""
    (work / "rack").mkdir()
    r = Run(args, work / "rack", False)
    print("| round | ports | solo download s | command s | command / solo | solo C client s "
          "| C clients s | C clients / solo | difference | command's own CPU s "
          "| command's peak memory kB | runs' CPU s | C clients' CPU s "
          "| slowest transfer s: command / C clients | records per port | byte-exact | load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for build, n in plan:
        if build != "native":
            continue
        ours, theirs = [], []
        for k in range(args.rounds):
            def program_pair():
                solo_results, _ = r.downloads([shared])
                solo = r.span
                results, wall, cpu, peak = r.command(shared, n)
                return solo, solo_results, results, wall, cpu, peak

            def c_pair():
                pingpong.downloads([shared])
                solo = pingpong.span
                results, cpu = pingpong.downloads([shared] * n)
                return solo, pingpong.span, results, cpu

            load = f"{os.getloadavg()[0]:.1f}"
            if k % 2 == 0:
                ours_run, theirs_run = program_pair(), c_pair()
            else:
                theirs_run, ours_run = c_pair(), program_pair()
            solo, solo_results, results, wall, cpu, peak = ours_run
            c_solo, c_span, c_results, c_cpu = theirs_run
            ours.append(wall / solo)
            theirs.append(c_span / c_solo)
            records = sorted({x["records"] for x in results})
            exact = sum(1 for x in results if x["same"] and x["status"] == 0) + \
                sum(1 for x in c_results if x["same"] and x["status"] == 0)
            ok = solo_results[0]["status"] == 0 and solo_results[0]["same"]
            print(f"| {k + 1} | {n} | {solo:.3f} | {wall:.3f} | {ours[-1]:.4f} | {c_solo:.3f} | "
                  f"{c_span:.3f} | {theirs[-1]:.4f} | {ours[-1] - theirs[-1]:+.4f} | {cpu:.3f} | "
                  f"{peak} | {r.runs_cpu:.2f} | {c_cpu:.2f} | "
                  f"{max(x['transfer'] for x in results):.3f} / "
                  f"{max(x['transfer'] for x in c_results):.3f} | "
                  f"{'/'.join(str(x) for x in records)} | "
                  f"{exact} of {2 * n}{'' if ok else ', solo download failed'} | {load} |",
                  flush=True)
        diff = [a - b for a, b in zip(ours, theirs)]
        print(f"\n{n} ports, {args.rounds} rounds: the command {min(ours):.4f} to {max(ours):.4f} "
              f"(median {sorted(ours)[len(ours) // 2]:.4f}) of a solo download, the C clients "
              f"{min(theirs):.4f} to {max(theirs):.4f} (median "
              f"{sorted(theirs)[len(theirs) // 2]:.4f}); the difference {min(diff):+.4f} to "
              f"{max(diff):+.4f} (median {sorted(diff)[len(diff) // 2]:+.4f}), the target "
              f"+0.0100 at most; load {os.getloadavg()[0]:.1f} at the end\n", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--native-dir", default=str(ROOT / "build" / "native"))
    ap.add_argument("--win-dir", default=str(ROOT / "build" / "win64"))
    ap.add_argument("--counts", default="16,64,128", help="native: downloads at once")
    ap.add_argument("--wine-counts", default="16", help="under Wine: downloads at once")
    ap.add_argument("--lines", type=int, default=2000)
    ap.add_argument("--rate", type=int, default=115200, choices=sorted(RATE_FIELDS))
    ap.add_argument("--program-cpus", default="13,14")
    ap.add_argument("--sim-cpus", default="2-12")
    ap.add_argument("--files", default="shared,own")
    ap.add_argument("--forms", default="programs,command",
                    help="programs: one program per port; command: one --ports command; "
                         "rack: the one command against as many C clients started together")
    ap.add_argument("--rounds", type=int, default=3,
                    help="rack: how many times the four runs are taken in turn")
    ap.add_argument("--no-pingpong", action="store_true",
                    help="leave out the C ping-pong clients (the machine's own limit)")
    ap.add_argument("--shared-as", default="one", choices=["one", "copies"],
                    help="the shared case: the one file itself, or a copy of it for each port "
                         "(for a build that opens its lookup file for exclusive use)")
    args = ap.parse_args()
    if args.wine_counts and not os.environ.get("DISPLAY"):
        # zarnek.exe shows its progress window: it needs a display.
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24",
                               sys.executable] + sys.argv)
    become_subreaper()

    work = Path(tempfile.mkdtemp(prefix="zarnek-many-"))
    most = max([int(n) for n in (args.counts + "," + args.wine_counts).split(",") if n])
    shared = work / "items.txt"
    make_file(shared, args.lines)
    own = []
    for i in range(most):
        f = work / f"items-{i + 1}.txt"
        make_file(f, args.lines, seed=100 + i)
        own.append(f)
    print(f"{args.lines} lines ({shared.stat().st_size} bytes) per download at {args.rate} bps, "
          f"paced; programs on CPUs {args.program_cpus}, simulators on {args.sim_cpus}; "
          f"{os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}\n")
    forms = args.forms.split(",")
    plan = [("native", int(n)) for n in args.counts.split(",") if n] + \
        [("wine", int(n)) for n in args.wine_counts.split(",") if n]
    c_ratio = {}
    pingpong = None
    if "rack" in forms or (not args.no_pingpong and args.counts):
        exe = work / "pingpong"
        subprocess.run(["cc", "-O2", "-std=c11", "-o", str(exe), str(ROOT / "bench" / "pingpong.c")],
                       check=True)
        (work / "pp").mkdir()
        pingpong = Run(args, work / "pp", False)
        pingpong.pingpong = str(exe)
    if pingpong and not args.no_pingpong and args.counts and forms != ["rack"]:
        # The same N downloads by the C ping-pong client (write, poll, read per frame): what the
        # machine itself allows, two cores for N clients.
        r = pingpong
        solo, _ = r.downloads([shared])
        print("| client | downloads | file | solo transfer s | slowest transfer s "
              "| slowest / solo (transfer) | CPU s | CPU per download s | byte-exact |")
        print("|---|---|---|---|---|---|---|---|---|")
        for n in [int(n) for n in args.counts.split(",") if n]:
            results, cpu = r.downloads(own[:n])
            exact = sum(1 for x in results if x["same"] and x["status"] == 0)
            slow_transfer = max(x["transfer"] for x in results)
            c_ratio[n] = slow_transfer / solo[0]["transfer"]
            print(f"| native, C ping-pong client | {n} | one file per port | "
                  f"{solo[0]['transfer']:.3f} | {slow_transfer:.3f} | {c_ratio[n]:.4f} | "
                  f"{cpu:.2f} | {cpu / n:.3f} | {exact} of {n} |", flush=True)
        print()
    runs = {}

    def run_of(build):
        """The build's Run, made at its first use, and a solo download on it to compare with."""
        if build not in runs:
            (work / build).mkdir()
            runs[build] = Run(args, work / build, build == "wine")
        solo, _ = runs[build].downloads([shared])
        return runs[build], solo

    if "programs" in forms:
        print("| build | downloads | file | solo wall s | slowest wall s | slowest / solo (wall) "
              "| solo transfer s | slowest transfer s | slowest / solo (transfer) | total CPU s "
              "| CPU per download s | byte-exact |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for build, n in plan:
            r, solo = run_of(build)
            for kind in args.files.split(","):
                if kind == "own":
                    files = own[:n]
                elif args.shared_as == "one":
                    files = [shared] * n
                else:
                    files = []
                    for i in range(n):
                        files.append(work / f"copy-{i + 1}.txt")
                        if not files[-1].exists():
                            shutil.copy(shared, files[-1])
                results, cpu = r.downloads(files)
                exact, slow_wall, slow_transfer = slowest(results)
                what = "one file per port" if kind == "own" else "one file to every port" + \
                    (" (copies)" if args.shared_as == "copies" else "")
                print(f"| {build} | {n} | {what} | {solo[0]['wall']:.3f} | {slow_wall:.3f} | "
                      f"{slow_wall / solo[0]['wall']:.4f} | {solo[0]['transfer']:.3f} | "
                      f"{slow_transfer:.3f} | {slow_transfer / solo[0]['transfer']:.4f} | "
                      f"{cpu:.2f} | {cpu / n:.3f} | {exact} of {n} |", flush=True)
                if exact != n:
                    for i, x in enumerate(results):
                        if not (x["same"] and x["status"] == 0):
                            out = (work / build / f"port{i + 1}" / "out.txt").read_text(
                                errors="replace").strip().replace("\n", " / ")
                            print(f"  port {i + 1}: status {x['status']}, {x['records']} records, "
                                  f"records {'equal' if x['same'] else 'differ'}: {out[:200]}",
                                  file=sys.stderr)
                            break
        print()
    if "command" in forms:
        print("| build | ports | solo wall s | slowest port wall s | slowest / solo (wall) "
              "| solo transfer s | slowest transfer s | slowest / solo (transfer) "
              "| C client's slowest / solo | command wall s | command's own CPU s "
              "| own CPU / wall | command's peak memory kB | byte-exact |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for build, n in plan:
            r, solo = run_of(build)
            results, wall, own_cpu, peak_kb = r.command(shared, n)
            exact, slow_wall, slow_transfer = slowest(results)
            theirs = f"{c_ratio[n]:.4f}" if build == "native" and n in c_ratio else "-"
            print(f"| {build}, one command | {n} | {solo[0]['wall']:.3f} | {slow_wall:.3f} | "
                  f"{slow_wall / solo[0]['wall']:.4f} | {solo[0]['transfer']:.3f} | "
                  f"{slow_transfer:.3f} | {slow_transfer / solo[0]['transfer']:.4f} | {theirs} | "
                  f"{wall:.3f} | {own_cpu:.3f} | {own_cpu / wall:.4%} | {peak_kb} | "
                  f"{exact} of {n} |", flush=True)
    if "rack" in forms:
        rack(args, work, shared, pingpong, plan)
    for r in runs.values():
        r.close()
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
