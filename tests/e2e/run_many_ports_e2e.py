#!/usr/bin/env python3
"""End-to-end tests of one command for many ports (--ports LIST): zarnek natively or zarnek.exe
under Wine against one zarnek-termsim per port. Every port complete and byte-exact; a missing
device and a silent terminal among four; a line no record holds (nothing sent anywhere); the
settings saved once with the port kept; names with blanks; natively SIGTERM and SIGKILL to the
command mid-download and the terminal's display; under Wine a batch file reading %ERRORLEVEL%, a
quiet command without any window, and the rack's window as the test driver reads it: its rows
while the ports run, the summary kept when a port failed or NOTIFY asks, Stop, the close box,
Esc and WM_CLOSE ending every port's run and giving its port back, 255 ports within the screen.
Prints one line per case and a closing count."""

import ctypes
import os
import pty
import select
import re
import signal
import subprocess
import sys
import termios
import fcntl
import struct
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (FILE, GREETING, LINES, Cases, Failure, as_file, check,  # noqa: E402
                        NOBODY, ini, open_to_nobody, program_suite, screen_lines)
from run_unwatched_e2e import WindowWatch, batch  # noqa: E402
from run_watch_e2e import Driver, rows_of, wait_for  # noqa: E402

STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"
SUMMARY = re.compile(r"^COM(\d+): (completed|failed \([^)]*\)|stopped \([^)]*\)), status (\d+), "
                     r"(\d+) records, (\d+\.\d\d) s$")
case = Cases()


def log_lines(path: Path):
    """(event, fields) per line of a run log; each line has the documented head."""
    out = []
    for line in path.read_text().splitlines():
        m = re.fullmatch(STAMP + r" zarnek 1\.44\.\d+ (notice|run|ports) (.*)", line)
        check(m, f"log line {line!r}")
        out.append((m.group(1), dict(re.findall(r'([\w-]+)=("(?:[^"\\]|\\.)*"|\S*)',
                                                m.group(2)))))
    return out


def summary_of(out: str):
    """{port: (outcome, status, records)} and the total line, from the command's stdout."""
    rows, total = {}, None
    for line in out.replace("\r\n", "\n").splitlines():
        m = SUMMARY.match(line)
        if m:
            rows[int(m.group(1))] = (m.group(2), int(m.group(3)), int(m.group(4)))
        elif re.match(r"^\d+ ports: ", line):
            total = line
    return rows, total


def frames(sim):
    return [h for h, _ in sim.frames()]


def expand(text):
    """The ports of a list as the log writes it ("3,5,7-12")."""
    out = []
    for item in text.split(","):
        a, _, b = item.partition("-")
        out += list(range(int(a), int(b or a) + 1))
    return out


def ports_for(c, n):
    return [c.port] + [c.env.port() for _ in range(n - 1)]


def listed(ports):
    return ",".join(str(p) for p in ports)


def quiet_under_wine(c):
    """Under Wine a box would wait for somebody: the cases that do not look at the window run
    quietly there."""
    return ["--quiet"] if c.env.wine else []


@case()
def eight_ports_all_complete_byte_exact(c):
    lines = [b"%04d;Item number %d;%d.99" % (i, i, i % 10) for i in range(120)]
    f = c.file(as_file(lines))
    log = c.dir / "run.log"
    trace = c.dir / "wire.log"
    ports = ports_for(c, 8)
    sims = {p: c.sim_on(p, ["--once"]) for p in ports}
    status, out, err, _, _ = c.run(quiet_under_wine(c) + [
        "--ports", listed(ports), "--log", c.path(log), "--trace", c.path(trace),
        f"{c.path(f)},0,1,1,0"], timeout=180)
    for s in sims.values():
        s.stop()
    check(status == 0, f"status {status}: {out!r} {err!r}")
    for p, s in sims.items():
        check(s.held() == as_file(lines), f"COM{p} holds {len(s.held())} bytes")
        check(frames(s)[0] == GREETING, f"COM{p} frames")
        check((c.dir / f"wire-com{p}.log").stat().st_size > 0, f"trace of COM{p}")
    check(not trace.exists(), "the command wrote a trace of its own")
    rows, total = summary_of(out)
    check(sorted(rows) == ports and list(rows) == ports, f"summary order {out!r}")
    check(all(r == ("completed", 0, 120) for r in rows.values()), f"summary {rows}")
    check(total == "8 ports: 8 completed, 0 failed", f"total {total!r}")
    events = log_lines(log)
    runs = [e for k, e in events if k == "run"]
    check(sorted(int(e["port"]) for e in runs) == ports, f"run lines {runs}")
    check(all(e["outcome"] == "completed" and e["records"] == "120" for e in runs), f"{runs}")
    command = [e for k, e in events if k == "ports"]
    check(len(command) == 1 and events[-1][0] == "ports", f"command line {events[-1]}")
    check(expand(command[0]["list"]) == ports, f"command line {command}")
    check({k: command[0][k] for k in ("completed", "failed", "status")} ==
          {"completed": "8", "failed": "0", "status": "0"}, f"command line {command}")
    if not c.env.wine:
        # stderr is no terminal: one line per port as it ends.
        ended = [l for l in err.splitlines() if re.match(r"^COM\d+ +100% +120 of 120 records  "
                                                         r"completed$", l)]
        check(len(ended) == 8, f"stderr {err!r}")


@case()
def a_missing_device_and_a_silent_terminal_among_four(c):
    f = c.file(FILE)
    log = c.dir / "run.log"
    ok1, ok2, silent, missing = ports_for(c, 4)
    sims = [c.sim_on(ok1, ["--once"]), c.sim_on(ok2, ["--once"]),
            c.sim_on(silent, ["--no-reply", "1-"])]
    status, out, err, _, _ = c.run(quiet_under_wine(c) + [
        "--ports", f"{missing},{silent},{ok1},{ok2}", "--log", c.path(log),
        f"{c.path(f)},0,1,1,0"], timeout=120)
    for s in sims:
        s.stop()
    check(status == 107, f"status {status}: {out!r} {err!r}")
    check(sims[0].held() == FILE and sims[1].held() == FILE, "the others completed")
    check(frames(sims[2]) == [GREETING] * 3, f"silent {frames(sims[2])}")
    rows, total = summary_of(out)
    check(rows[silent] == ("failed (terminal not ready)", 105, 0), f"{rows}")
    check(rows[missing] == ("failed (port not opened)", 102, 0), f"{rows}")
    check(rows[ok1] == ("completed", 0, 3) and rows[ok2] == ("completed", 0, 3), f"{rows}")
    check(total == "4 ports: 2 completed, 2 failed", f"total {total!r}")
    events = log_lines(log)
    failed = {int(e["port"]): e["status"] for k, e in events
              if k == "run" and e["outcome"] == "failed"}
    check(failed == {silent: "105", missing: "102"}, f"log {events}")
    command = events[-1]
    check(command[0] == "ports" and command[1]["status"] == "107" and
          expand(command[1]["not-completed"]) == sorted([silent, missing]), f"{command}")


@case()
def sixteen_ports_share_one_log_and_every_line_is_whole(c):
    f = c.file(FILE)
    log = c.dir / "run.log"
    ports = ports_for(c, 16)
    sims = [c.sim_on(p) for p in ports]
    # Each port's run lines, written as the downloads end together, and the command's line.
    per_round = len(ports) + 1
    try:
        for n in range(3):
            status, out, err, _, _ = c.run(["--quiet", "--ports", listed(ports), "--log",
                                            c.path(log), f"{c.path(f)},0,1,1,0"], timeout=180)
            check(status == 0, f"round {n}: status {status}: {out!r} {err!r}")
            events = log_lines(log)  # every line whole, each with its head
            check(len(events) == per_round * (n + 1), f"round {n}: {len(events)} lines")
            this = events[per_round * n:]
            check(sorted(int(e["port"]) for k, e in this if k == "run") == sorted(ports),
                  f"round {n}: run lines {this}")
            check(this[-1][0] == "ports" and this[-1][1]["completed"] == "16",
                  f"round {n}: {this[-1]}")
    finally:
        for s in sims:
            s.stop()


@case()
def a_line_no_record_holds_sends_nothing_anywhere(c):
    lines = [b"111;Apple;1.00", b"222;Pear;2.00", b"3" * 300, b"444;Plum;3.00"]
    f = c.file(as_file(lines))
    log = c.dir / "run.log"
    ports = ports_for(c, 3)
    # A saved port that is not on the list: the command's lines never name it.
    c.ini.write_bytes(ini("old.txt", 77, rate="1", link="1", notify="0"))
    sims = [c.sim_on(p) for p in ports]
    status, out, err, _, _ = c.run(quiet_under_wine(c) + [
        "--ports", listed(ports), "--log", c.path(log), f"{c.path(f)},0,1,1,0"], timeout=60)
    for s in sims:
        s.stop()
    check(status == 106, f"status {status}: {out!r} {err!r}")
    check(all(frames(s) == [] for s in sims), "bytes reached a simulator")
    events = log_lines(log)
    notices = [(e["kind"], e.get("detail"), e["port"]) for k, e in events if k == "notice"]
    check(notices == [("-106", '"line 3 holds 300 bytes; a record holds at most 253"', "0")],
          f"notices {notices}: shown once, no retry question")
    check(events[-1][0] == "ports" and events[-1][1]["line"] == "3" and
          events[-1][1]["length"] == "300" and events[-1][1]["status"] == "106", f"{events}")
    err = err.replace("\r\n", "\n")
    check(err.count("Error on downloading!") == 1 and "line 3 holds 300 bytes" in err,
          f"stderr {err!r}")
    # A file that does not open ends the command as a single run ends.
    log.unlink()
    status, _, err, _, _ = c.run(quiet_under_wine(c) + [
        "--ports", listed(ports), "--log", c.path(log), c.path(c.dir / "none.txt")], timeout=60)
    check(status == 101 and "Can't open the file!" in err, f"status {status} {err!r}")
    notices = [(e["kind"], e["port"]) for k, e in log_lines(log) if k == "notice"]
    check(notices == [("-101", "0")], f"notices {notices}")


def run_lines_in(text: str):
    """The ports of the run lines that `text` holds whole, each line as the log writes it."""
    return sorted(int(m.group(1)) for m in re.finditer(
        r"^" + STAMP + r" zarnek 1\.44\.\d+ run outcome=completed .*\bport=(\d+) .*$", text,
        re.M))


@case()
def the_null_device_and_the_callers_streams_as_trace_and_log(c):
    f = c.file(FILE)
    ports = ports_for(c, 2)
    sims = [c.sim_on(p) for p in ports]
    fields = f"{c.path(f)},0,1,1,0"

    def no_file_named_after_a_device():
        made = [p.name for p in c.dir.iterdir() if p.name.lower().startswith("nul")]
        if not c.env.wine:
            made += [str(p) for p in Path("/dev").glob("null-com*")]
        check(not made, f"files named after the null device: {made}")

    if c.env.wine:
        for null in ("NUL", r"\\.\NUL"):
            status, out, err, _, _ = c.run(["--quiet", "--ports", listed(ports), "--trace", null,
                                            "--log", null, fields], timeout=120)
            check(status == 0, f"{null}: status {status}: {out!r} {err!r}")
            check(summary_of(out)[1] == "2 ports: 2 completed, 0 failed", f"{null}: {out!r}")
        no_file_named_after_a_device()
        return
    for trace, log, stream in (("/dev/null", "/dev/stdout", 1), ("/dev/null", "/dev/null", None),
                               (c.path(c.dir / "wire.log"), "/dev/stderr", 2)):
        status, out, err, _, _ = c.run(["--quiet", "--ports", listed(ports), "--trace", trace,
                                        "--log", log, fields], timeout=120)
        check(status == 0, f"{trace} {log}: status {status}: {out!r} {err!r}")
        if stream is not None:
            # Each port's run line, whole and as it stands in a log, on the caller's own stream.
            text = out if stream == 1 else err
            check(run_lines_in(text) == sorted(ports), f"{log}: run lines in {text!r}")
            check(re.search(r"^" + STAMP + r" zarnek \S+ ports list=", text, re.M),
                  f"{log}: no ports line in {text!r}")
    no_file_named_after_a_device()
    check(all(s.held() == FILE * 3 for s in sims), "records")
    # One stream cannot hold every port's trace apart: refused before any port is opened.
    sent = [len(frames(s)) for s in sims]
    for words in (["--ports", listed(ports)], ["--watch", "--ports", listed(ports)]):
        status, _, err, _, _ = c.run(["--quiet"] + words + ["--trace", "/dev/stdout", fields],
                                     timeout=60)
        check(status == 2 and "each port needs a trace of its own" in err,
              f"{words}: status {status} {err!r}")
    check([len(frames(s)) for s in sims] == sent, "a refused command sent frames")
    # A watch: its downloads' run lines on its stdout, its ports' traces to the null device.
    p = subprocess.Popen(c.command(["--quiet", "--watch", "--every", "1", "--ports",
                                    listed(ports), "--trace", "/dev/null", "--log",
                                    "/dev/stdout", fields]),
                         env=c.program_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 30
        while (time.monotonic() < deadline and
               not all(len(s.held()) > 3 * len(FILE) for s in sims)):
            time.sleep(0.1)
    finally:
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=30)
    check(set(run_lines_in(out)) == set(ports), f"watch: run lines in {out!r} {err!r}")
    check(" watch start " in out and " watch stop " in out, f"watch: its own lines in {out!r}")
    check("/dev/null" not in err and "trace" not in err, f"watch: {err!r}")
    no_file_named_after_a_device()


@case()
def settings_saved_once_with_the_port_kept(c):
    f = c.file(FILE)
    old = ini("old.txt", 5, rate="2", link="1", notify="1")
    c.ini.write_bytes(old)
    ports = ports_for(c, 2)
    sims = [c.sim_on(p, ["--once"]) for p in ports]
    # A PORT field that names a port, and lists that are no lists: nothing saved or sent.
    for words in (["--ports", listed(ports), f"{c.path(f)},7,4"],
                  ["--ports", f"{ports[0]},{ports[0]}", f"{c.path(f)},0,4"],
                  ["--ports", "0-3", c.path(f)],
                  ["--ports", listed(ports)]):
        status, _, err, _, _ = c.run(["--quiet"] + words, timeout=60)
        check(status == 2, f"{words}: status {status} {err!r}")
        check(c.ini.read_bytes() == old, f"{words}: settings changed")
    check(all(frames(s) == [] for s in sims), "bytes were sent")
    status, out, err, _, _ = c.run(["--quiet", "--ports", listed(ports), f"{c.path(f)},0,4,1,0"],
                                   timeout=60)
    for s in sims:
        s.stop()
    check(status == 0, f"status {status}: {err!r}")
    check(c.ini.read_bytes() == ini(c.path(f), 5, rate="4", link="1", notify="0"),
          f"settings {c.ini.read_bytes()!r}")
    check(all(s.rates() == {"19200"} for s in sims), f"rates {[s.rates() for s in sims]}")


@case()
def names_with_blanks_reach_every_port(c):
    d = c.dir / "shop data"
    d.mkdir()
    f = d / "my price list.txt"
    f.write_bytes(FILE)
    ports = ports_for(c, 2)
    sims = [c.sim_on(p, ["--once"]) for p in ports]
    log = c.dir / "a log with blanks.log"
    status, out, err, _, _ = c.run(["--quiet", "--ports", listed(ports), "--log", c.path(log)] +
                                   f"{c.path(f)},0,1,1,0".split(" "), timeout=60)
    for s in sims:
        s.stop()
    check(status == 0, f"status {status}: {out!r} {err!r}")
    check(all(s.held() == FILE for s in sims), "records")
    runs = [e for k, e in log_lines(log) if k == "run"]
    want = '"' + c.path(f).replace("\\", "\\\\") + '"'
    check(len(runs) == 2 and all(e["file"] == want for e in runs), f"{runs} {want}")
    check(c.ini.read_bytes().split(b"\r\n")[0] == c.path(f).encode(), "saved name")


def stop_mid_download(c, sig):
    """Three ports at 9600 bit/s, paced; once every terminal has records, `sig` to the command.
    Returns (status, log path, sims, file)."""
    lines = [b"%04d;A rather long line of the price list;%d" % (i, i) for i in range(150)]
    f = c.file(as_file(lines))
    log = c.dir / "run.log"
    ports = ports_for(c, 3)
    sims = [c.sim_on(p, ["--pace", "line"]) for p in ports]
    before = [subprocess.run(["stty", "-F", s.pty, "-g"], capture_output=True, text=True).stdout
              for s in sims]
    p = subprocess.Popen([str(c.env.program), "--ports", listed(ports), "--log", str(log),
                          f"{f},0,5,1,0"], env=c.program_env(), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while any(len(frames(s)) < 3 for s in sims):
        check(time.monotonic() < deadline and p.poll() is None, "downloads did not start")
        time.sleep(0.02)
    p.send_signal(sig)
    status = p.wait(timeout=20)
    # Left raw as each run set it, so that the next program on the line meets no echo.
    after = [subprocess.run(["stty", "-F", s.pty, "-a"], capture_output=True, text=True).stdout
             for s in sims]
    check(all(" -icanon " in a and " -echo " in a for a in after),
          f"line settings {before} -> {after}")
    return status, log, sims, f, ports


def runs_of(f):
    """The port runs still alive that were started for the lookup file `f`."""
    found = []
    for p in os.listdir("/proc"):
        try:
            cmd = Path(f"/proc/{p}/cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if b"--port-child" in cmd and any(w.startswith(str(f).encode() + b",") for w in cmd):
            found.append(int(p))
    return found


def another_user_gets_each_port(c, sims, f, ports):
    deadline = time.monotonic() + 10
    while runs_of(f):
        check(time.monotonic() < deadline, f"port runs still alive: {runs_of(f)}")
        time.sleep(0.05)
    open_to_nobody(c, f)
    for s, port in zip(sims, ports):
        os.chmod(s.pty, 0o666)
        other = subprocess.run(NOBODY + [str(c.env.program), "--quiet",
                                         f"{f},{port},1,1,0"], env=c.program_env(),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        check(other.returncode == 0, f"COM{port}: status {other.returncode}: {other.stderr!r}")


def version_of(content: bytes):
    """(size, sum) of a file as the log's fields give them: the bytes and their FNV-1a sum."""
    total = 0xcbf29ce484222325
    for b in content:
        total = ((total ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return str(len(content)), "%016x" % total


def replace(f: Path, content: bytes):
    """A new version written beside `f` and renamed over it, as an editor saves."""
    new = f.with_name(f.name + ".new")
    new.write_bytes(content)
    os.replace(new, f)


class CheckedWatch:
    """Tells when a --ports command has checked its file `f`: it closed the file again
    (IN_CLOSE_NOWRITE), or a run of one of its ports is alive. Set up before the command."""

    def __init__(self, f: Path):
        self.f = f
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        check(self.fd >= 0 and self.libc.inotify_add_watch(self.fd, bytes(f), 0x10) >= 0,
              "inotify")

    def wait(self, p, timeout=20):
        deadline = time.monotonic() + timeout
        try:
            # The close is caught within microseconds; the look through /proc takes longer.
            while not select.select([self.fd], [], [], 0.02)[0] and not runs_of(self.f):
                check(time.monotonic() < deadline and p.poll() is None, "no check seen")
        finally:
            os.close(self.fd)


def lines_of_version(n, word):
    return [b"%04d;Version %s of the price list;%d.99" % (i, word, i) for i in range(n)]


@case()
def every_port_sends_the_checked_version_though_the_file_is_replaced(c):
    """Three ports, each first attempt failed (record 5 refused 11 times) and retried: the file
    is renamed over after the command's check (natively) and again during the first attempts.
    Every terminal gets the version checked, on both attempts; the summary, the ports line and
    every run line name it."""
    one, two, three = (lines_of_version(n, w) for n, w in ((100, b"one"), (70, b"two"),
                                                            (60, b"three")))
    f = c.file(as_file(one))
    size, total = version_of(as_file(one))
    log = c.dir / "run.log"
    ports = ports_for(c, 3)
    sims = [c.sim_on(p, ["--once", "--pace", "9600", "--bad-checksum", "6-16"]) for p in ports]
    watch = None if c.env.wine else CheckedWatch(f)
    p = subprocess.Popen(c.command(["--quiet", "--ports", listed(ports), "--retries", "1",
                                    "--log", c.path(log), f"{c.path(f)},0,1,1,0"]),
                         env=c.program_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    try:
        if watch:
            watch.wait(p)
            replace(f, as_file(two))
        deadline = time.monotonic() + 60
        while any(len(frames(s)) < 8 for s in sims):
            check(time.monotonic() < deadline and p.poll() is None, "downloads did not start")
            time.sleep(0.01)
        check(all(len(frames(s)) < 16 for s in sims), "a first attempt ended too soon")
        replace(f, as_file(three))
        out, err = p.communicate(timeout=120)
    finally:
        if p.poll() is None:
            p.kill()
        for s in sims:
            s.stop()
    out = out.decode().replace("\r\n", "\n")
    check(p.returncode == 0, f"status {p.returncode}: {out!r} {err!r}")
    for port, s in zip(ports, sims):
        held = s.held_lines()
        check(held[:4] == one[:4], f"COM{port}'s first attempt sent {held[:1]}")
        check(held[4:] == one, f"COM{port}'s retry sent {len(held) - 4} lines {held[4:5]}")
        check(frames(s).count(GREETING) == 2, f"COM{port}: no retry")
    check(f"file: {size} bytes, sum {total}\n" in out, f"summary {out!r}")
    events = log_lines(log)
    runs = [e for k, e in events if k == "run"]
    command = [e for k, e in events if k == "ports"]
    check(len(runs) == 3 and all((e["size"], e["sum"], e["attempts"]) == (size, total, "2")
                                 for e in runs), f"run lines {runs}")
    check(len(command) == 1 and (command[0]["size"], command[0]["sum"]) == (size, total),
          f"ports line {command}")


@case(wine=False)
def a_write_into_the_file_mid_rack_fails_every_port_not_finished_as_a_change(c):
    """One fast terminal completes; then the held file is written into (same size) while two
    slow terminals take it. Neither completes, on that attempt or on its retry: each fails as a
    change does (106), its retry refused by the sum, and no terminal gets the new content."""
    lines = lines_of_version(100, b"one")
    f = c.file(as_file(lines))
    size, total = version_of(as_file(lines))
    log = c.dir / "run.log"
    ports = ports_for(c, 3)
    fast = c.sim_on(ports[0], ["--once"])
    slow = [c.sim_on(port, ["--once", "--pace", "9600"]) for port in ports[1:]]
    p = subprocess.Popen(c.command(["--quiet", "--ports", listed(ports), "--retries", "1",
                                    "--log", c.path(log), f"{c.path(f)},0,1,1,0"]),
                         env=c.program_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    try:
        fast.proc.wait(timeout=30)
        check(all(len(frames(s)) < 50 for s in slow), "the slow terminals were not slow")
        with open(f, "r+b") as w:
            w.write(b"9999")
        out, err = p.communicate(timeout=120)
    finally:
        if p.poll() is None:
            p.kill()
        for s in slow:
            s.stop()
    rows, _ = summary_of(out.decode())
    check(p.returncode == 107, f"status {p.returncode}: {out!r} {err!r}")
    check(rows[ports[0]] == ("completed", 0, 100) and fast.held_lines() == lines, f"{rows}")
    for port, s in zip(ports[1:], slow):
        check(rows[port][:2] == ("failed (record rejected)", 106), f"COM{port}: {rows}")
        check(s.stop()["end"] == "no" and b"9999" not in s.held(), f"COM{port}: {s.stop()}")
    events = log_lines(log)
    refused = [e for k, e in events if k == "notice" and
               "changed after the command checked it" in e.get("detail", "")]
    check(sorted(int(e["port"]) for e in refused) == ports[1:], f"notices {events}")
    runs = {int(e["port"]): e for k, e in events if k == "run"}
    # A run whose retry found another version names none; the one that completed names its.
    check((runs[ports[0]]["size"], runs[ports[0]]["sum"]) == (size, total) and
          all("sum" not in runs[port] for port in ports[1:]), f"run lines {runs}")


@case(wine=False)
def a_summary_that_cannot_be_written_is_told_and_the_status_kept(c):
    f = c.file(FILE)
    port = ports_for(c, 1)[0]
    s = c.sim_on(port, ["--once"])
    with open("/dev/full", "wb") as full:
        p = subprocess.run(c.command(["--quiet", "--ports", str(port), f"{c.path(f)},0,1,1,0"]),
                           env=c.program_env(), stdin=subprocess.DEVNULL, stdout=full,
                           stderr=subprocess.PIPE, timeout=60)
    s.stop()
    check(p.returncode == 0, f"status {p.returncode}: {p.stderr!r}")
    check(s.held() == FILE, "records")
    check(b"cannot write the summary" in p.stderr, f"stderr {p.stderr!r}")


@case(wine=False)
def sigterm_mid_download_ends_every_port_and_gives_each_back(c):
    status, log, sims, f, ports = stop_mid_download(c, signal.SIGTERM)
    check(status == 143, f"status {status}")
    events = log_lines(log)
    runs = {int(e["port"]): e for k, e in events if k == "run"}
    check(sorted(runs) == ports and all(e["outcome"] == "stopped" and e["status"] == "143"
                                        for e in runs.values()), f"log {events}")
    check(events[-1][0] == "ports" and events[-1][1]["status"] == "143" and
          events[-1][1]["stopped"] == "3", f"command line {events[-1]}")
    another_user_gets_each_port(c, sims, f, ports)
    for s in sims:
        s.stop()


@case(wine=False)
def a_killed_command_takes_its_runs_along(c):
    status, _, sims, f, ports = stop_mid_download(c, signal.SIGKILL)
    check(status == -signal.SIGKILL, f"status {status}")
    # Each run got SIGTERM when the command died (PR_SET_PDEATHSIG) and let go of its port.
    another_user_gets_each_port(c, sims, f, ports)
    for s in sims:
        s.stop()


def spared_by_signals_ignored_at_the_start(c, wrap, signals):
    """--ports started through `wrap` (nohup, a script's background job), which leaves
    `signals` ignored: each sent mid-download to the command and to every port's run spares
    them all, and every port completes. Each run holds /dev/null only as its stdin."""
    lines = [b"%04d;A rather long line of the price list;%d" % (i, i) for i in range(40)]
    f = c.file(as_file(lines))
    ports = ports_for(c, 2)
    sims = [c.sim_on(p, ["--once", "--pace", "line"]) for p in ports]
    p = subprocess.Popen(wrap + [str(c.env.program), "--quiet", "--ports", listed(ports),
                                 f"{f},0,5,1,0"], env=c.program_env(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while any(len(frames(s)) < 3 for s in sims):
            check(time.monotonic() < deadline and p.poll() is None, "downloads did not start")
            time.sleep(0.02)
        runs = runs_of(f)
        check(len(runs) == len(ports), f"runs {runs}")
        for run in runs:
            null = sorted(int(fd) for fd in os.listdir(f"/proc/{run}/fd")
                          if os.readlink(f"/proc/{run}/fd/{fd}") == "/dev/null")
            check(null == [0], f"run {run}: /dev/null on descriptors {null}")
        # nohup runs the program in its own process; the shell's job is the shell's child.
        command = p.pid
        if wrap[0] == "sh":
            command = int(subprocess.run(["pgrep", "-P", str(p.pid)], capture_output=True,
                                         text=True).stdout.split()[0])
        for pid in [command] + runs:
            for sig in signals:
                os.kill(pid, sig)
        out, _ = p.communicate(timeout=120)
    finally:
        if p.poll() is None:
            p.kill()
        for s in sims:
            s.stop()
    status = p.returncode
    if wrap[0] == "sh":  # the shell gave its job's status
        out, _, told = out.decode().rpartition("status ")
        status = int(told)
    else:
        out = out.decode()
    check(status == 0, f"after {signals}: status {status}: {out!r}")
    check(all(s.held() == as_file(lines) for s in sims), "records")
    check(summary_of(out)[1] == "2 ports: 2 completed, 0 failed", f"stdout {out!r}")


@case(wine=False)
def under_nohup_sighup_spares_the_command_and_every_run(c):
    spared_by_signals_ignored_at_the_start(c, ["nohup"], [signal.SIGHUP])


@case(wine=False)
def a_script_background_job_is_spared_sigint_and_sigquit(c):
    # A shell without job control starts a background job with SIGINT and SIGQUIT ignored.
    spared_by_signals_ignored_at_the_start(
        c, ["sh", "-c", '"$@" & wait $!; echo "status $?"', "sh"], [signal.SIGINT, signal.SIGQUIT])


def ports_on_a_terminal(c, columns):
    """Three ports on a terminal `columns` wide: two terminals that take 60 records and a
    missing device. Returns (status, what the terminal got, stdout, ports)."""
    f = c.file(as_file([b"%04d;Item;1.00" % i for i in range(60)]))
    ports = ports_for(c, 3)
    sims = [c.sim_on(p, ["--once", "--pace", "line"]) for p in ports[:2]]
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, columns, 0, 0))
    p = subprocess.Popen([str(c.env.program), "--ports", listed(ports), f"{f},0,5,1,1"],
                         env=c.program_env(), stdin=slave, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    out = p.stdout.read().decode()
    status = p.wait(timeout=60)
    os.close(master)
    for s in sims:
        s.stop()
    return status, seen, out, ports


@case(wine=False)
def the_terminal_shows_one_line_per_port_in_place(c):
    status, seen, out, ports = ports_on_a_terminal(c, 100)
    text = seen.decode(errors="replace")
    check(status == 107, f"status {status}")
    # Drawn again in place: the cursor goes back over the block of 3 ports and the total.
    check(text.count("\x1b[4A") >= 2, f"redraws {text!r}")
    last = text[text.rindex("\x1b[4A"):]
    for port, how in zip(ports, ["completed", "completed", "failed (port not opened)"]):
        check(re.search(rf"COM{port} +\d+% +\d+ of 60 records  {re.escape(how)}", last),
              f"COM{port} {how}: {last!r}")
    check("3 ports: 2 completed, 1 failed, 0 stopped, 0 running" in last, f"{last!r}")
    # The runs' notices stand above the block, behind their port.
    check(f"COM{ports[2]}: Zarnek: 1.44: error: Can't open the COM port!" in text, f"{text!r}")
    check(f"COM{ports[0]}: Zarnek: 1.44: Downloaded completely!" in text, f"{text!r}")
    check(summary_of(out)[1] == "3 ports: 2 completed, 1 failed", f"stdout {out!r}")


@case(wine=False)
def at_40_columns_a_ports_row_keeps_its_words(c):
    status, seen, out, ports = ports_on_a_terminal(c, 40)
    check(status == 107, f"status {status}")
    screen = screen_lines(seen, 40)
    rows = [line for line in screen if re.match(r"COM\d+ ", line)]
    # One line each, within the width: the numbers make way, the outcome's words stay.
    check(len(rows) == 3 and all(len(r) < 40 for r in rows), f"screen {screen!r}")
    for row, port, how in zip(rows, ports, ["completed", "completed", "failed (port not opened)"]):
        check(re.fullmatch(rf"COM{port} .*\b{re.escape(how)}", row), f"COM{port} {how}: {rows!r}")
    check(summary_of(out)[1] == "3 ports: 2 completed, 1 failed", f"stdout {out!r}")


@case(native=False)
def a_batch_file_reads_the_status_and_a_quiet_command_shows_no_window(c):
    f = c.file(FILE)
    ok, missing = ports_for(c, 2)
    sim = c.sim_on(ok, ["--once"])
    watch = WindowWatch(c)
    out = batch(c, [f"{c.path(c.exe)} --quiet --ports {ok},{missing} {c.path(f)},0,1,1,1 "
                    f"> {c.path(c.dir / 'summary.txt')}",
                    "echo status %ERRORLEVEL%",
                    f"{c.path(c.exe)} --quiet --ports {ok},{ok} {c.path(f)}",
                    "echo status %ERRORLEVEL%"])
    processes, windows = watch.finish()
    sim.stop()
    check(re.findall(r"status (\d+)", out) == ["107", "2"], f"batch {out!r}")
    rows, total = summary_of((c.dir / "summary.txt").read_bytes().decode())
    check(rows == {ok: ("completed", 0, 3), missing: ("failed (port not opened)", 102, 0)} and
          total == "2 ports: 1 completed, 1 failed", f"summary {rows} {total}")
    check(sim.held() == FILE, "records")
    # The command and its port's runs were seen, and not one window.
    check(len(processes) >= 2, f"processes {processes}")
    check(windows == [], f"windows {windows}")


# ---- the rack's window, under Wine ---------------------------------------------------------

def rack_title(n):
    return f"Download to {n} ports (Zarnek: 1.44)"


def rack(driver):
    """The window's rows, each column's (width, widest cell), its totals line and its button."""
    lines = driver.step("rows", "1001")
    columns = [(int(w), int(t)) for w, t in
               re.findall(r"^column \d+ width=(\d+) widest=(\d+)$", "\n".join(lines), re.M)]
    texts = {}
    for control in ("1003", "1002"):
        texts[control] = re.search(r'text="((?:[^"\\]|\\.)*)"',
                                   driver.step("control", control)[0]).group(1)
    return rows_of(lines), columns, texts["1003"], texts["1002"]


def check_fits(driver, rows, columns):
    """The window within the screen's work area; each column wider than its widest text, which a
    list view draws with an inset on both sides; no cell with a double space."""
    frame = re.search(r"frame rect=(-?\d+),(-?\d+),(-?\d+),(-?\d+) work=(\d+),(\d+),(\d+),(\d+)",
                      "\n".join(driver.step("frame")))
    l, t, r, b, wl, wt, wr, wb = map(int, frame.groups())
    check(wl <= l < r <= wr and wt <= t < b <= wb, f"window {frame.group(0)}")
    check(columns and all(w >= widest + 12 for w, widest in columns), f"columns {columns}")
    check(not any("  " in cell for row in rows for cell in row), f"double spaces {rows}")
    return (r - l, b - t)


def start_rack(c, words):
    return subprocess.Popen(c.command(words), env=c.program_env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


@case(native=False)
def the_rack_window_follows_the_ports_and_keeps_a_failure_until_close(c):
    lines = [b"%04d;A line of the price list;%d" % (i, i) for i in range(40)]
    f = c.file(as_file(lines))
    ok1, ok2, missing = ports_for(c, 3)
    # The second terminal takes 2 s over the end marker (frame 42: the greeting, 40 records, the
    # marker), so that the window shows one port ended while the other still sends.
    sims = [c.sim_on(ok1, ["--once", "--pace", "line"]),
            c.sim_on(ok2, ["--once", "--pace", "line", "--late", "42=2000"])]
    driver = Driver(c)
    p = start_rack(c, ["--ports", f"{ok1},{ok2},{missing}", f"{c.path(f)},0,5,1,0"])
    try:
        driver.step("wait", rack_title(3), "60")
        seen = []
        button = "Stop"
        deadline = time.monotonic() + 90
        while button != "Close":
            check(time.monotonic() < deadline, f"no summary: {seen[-1:]}")
            rows, columns, totals, button = rack(driver)
            seen.append((rows, totals))
            time.sleep(0.1)
        rows, columns, totals, button = rack(driver)
        check(p.poll() is None, "the window went with a port failed")
        time.sleep(1)
        check(p.poll() is None, "the window went by itself")
        check_fits(driver, rows, columns)
        check(rows == [[f"COM{ok1}", "100%", "40 of 40 records", "completed"],
                       [f"COM{ok2}", "100%", "40 of 40 records", "completed"],
                       [f"COM{missing}", "0%", "0 of 40 records", "failed (port not opened), status=102"]],
              f"rows {rows}")
        check(totals == "3 ports: 2 completed, 1 failed, 0 stopped, 0 running", f"totals {totals}")
        # While the rack ran: a port's percent beside the failed one, and the counts that moved.
        check(any(r[1][3] == "sending" and re.fullmatch(r"\d+%", r[1][1]) and
                  r[2][3].startswith("failed") for r, _ in seen), f"rows while running {seen}")
        check(any(t == "3 ports: 1 completed, 1 failed, 0 stopped, 1 running" for _, t in seen),
              f"totals while running {[t for _, t in seen]}")
        check(not any("  " in cell for r, _ in seen for row in r for cell in row), "double space")
        driver.step("click", "1002")
        status = p.wait(timeout=30)
        out = p.stdout.read()
    finally:
        if p.poll() is None:
            p.kill()
        driver.close()
        for s in sims:
            s.stop()
    check(status == 107, f"status {status}")
    check(all(s.held() == as_file(lines) for s in sims), "records")
    rows, total = summary_of(out)
    check(total == "3 ports: 2 completed, 1 failed" and rows[missing][1] == 102, f"stdout {out!r}")


@case(native=False)
def every_port_completed_keeps_the_window_only_when_told(c):
    f = c.file(FILE)
    ports = ports_for(c, 2)
    sims = [c.sim_on(p) for p in ports]
    driver = Driver(c)
    try:
        for notify in (1, 0):
            p = start_rack(c, ["--ports", listed(ports), f"{c.path(f)},0,1,1,{notify}"])
            driver.step("wait", rack_title(2), "60")
            if notify:
                wait_for("the summary", lambda: rack(driver)[3] == "Close", 60, step=0.2)
                rows, _, totals, _ = rack(driver)
                check(totals == "2 ports: 2 completed, 0 failed, 0 stopped, 0 running" and
                      all(r[3] == "completed" for r in rows), f"{rows} {totals}")
                check(p.poll() is None, "the window went with NOTIFY 1")
                # After the rack, Esc is Close.
                driver.step("esc")
            status = p.wait(timeout=60)
            check(status == 0, f"NOTIFY {notify}: status {status} {p.stderr.read()!r}")
            driver.step("gone", rack_title(2), "10")
    finally:
        driver.close()
        for s in sims:
            s.stop()


@case(native=False)
def stop_the_close_box_esc_and_close_end_every_port_and_free_it(c):
    lines = [b"%04d;A rather long line of the price list;%d" % (i, i) for i in range(150)]
    f = c.file(as_file(lines))
    short = c.file(FILE, "short.txt")
    ports = ports_for(c, 2)
    sims = [c.sim_on(p, ["--pace", "line"]) for p in ports]
    driver = Driver(c)
    try:
        for how in (["click", "1002"], ["closebox"], ["esc"], ["close"]):
            log = c.dir / f"{how[0]}.log"
            trace = c.dir / f"{how[0]}.trace"
            before = [len(frames(s)) for s in sims]
            p = start_rack(c, ["--ports", listed(ports), "--log", c.path(log), "--trace",
                               c.path(trace), f"{c.path(f)},0,5,1,0"])
            driver.step("wait", rack_title(2), "60")
            wait_for("records on every wire",
                     lambda: all(len(frames(s)) >= b + 3 for s, b in zip(sims, before)), 30)
            driver.step(*how)
            wait_for("the stop", lambda: rack(driver)[3] == "Close", 30, step=0.2)
            rows, _, totals, _ = rack(driver)
            check(all(r[3] == "stopped (signal 15), status=143" for r in rows),
                  f"{how[0]}: rows {rows}")
            check(totals == "2 ports: 0 completed, 0 failed, 2 stopped, 0 running", totals)
            check(p.poll() is None, f"{how[0]}: the window went before Close")
            driver.step("click", "1002")
            status = p.wait(timeout=30)
            check(status == 107, f"{how[0]}: status {status}")
            events = log_lines(log)
            runs = {int(e["port"]): e for k, e in events if k == "run"}
            check(sorted(runs) == ports and all(e["outcome"] == "stopped" and
                                                e["status"] == "143" for e in runs.values()),
                  f"{how[0]}: log {events}")
            check(events[-1][0] == "ports" and events[-1][1]["status"] == "107" and
                  events[-1][1]["stopped"] == "2", f"{how[0]}: {events[-1]}")
            for port in ports:
                text = (c.dir / f"{how[0]}-com{port}.trace").read_text()
                check("stop signal=15" in text, f"{how[0]}: COM{port} trace {text[-200:]!r}")
            # Each port was given back: the next command downloads to both.
            status, out, err, _, _ = c.run(["--quiet", "--ports", listed(ports),
                                            f"{c.path(short)},0,5,1,0"], timeout=60)
            check(status == 0, f"{how[0]}: the next run: status {status} {out!r} {err!r}")
    finally:
        driver.close()
        for s in sims:
            s.stop()


@case(native=False)
def a_rack_of_255_ports_fits_the_screen(c):
    f = c.file(FILE)
    driver = Driver(c)
    # Ports without a device fail at once; so may one of the prefix's own.
    p = start_rack(c, ["--ports", "1-255", "--retries", "0", f"{c.path(f)},0,1,1,0"])
    try:
        driver.step("wait", rack_title(255), "120")
        wait_for("the summary", lambda: rack(driver)[3] == "Close", 600, step=1)
        rows, columns, totals, _ = rack(driver)
        width, height = check_fits(driver, rows, columns)
        check(len(rows) == 255 and [r[0] for r in rows] == [f"COM{i}" for i in range(1, 256)],
              f"rows {[r[0] for r in rows]}")
        check(all(r[3].startswith("failed (") for r in rows), f"{rows}")
        check(re.fullmatch(r"255 ports: 0 completed, 255 failed, 0 stopped, 0 running", totals),
              totals)
        driver.step("close")
        status = p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
        driver.close()
    check(status == 107, f"status {status}")
    return f"window {width}x{height}"


def main():
    # The window cases see every zarnek.exe of the prefix: under Wine cases run one at a time.
    return program_suite(case, "many-ports", workers=4, first_port=60)


if __name__ == "__main__":
    sys.exit(main())
