#!/usr/bin/env python3
"""End-to-end tests of watch mode (--watch) with the native zarnek: terminals that zarnek-termsim
docks (--docked FILE: it answers only while FILE exists) after the watch has started, a port
whose device appears later, a device lost in the middle of a download, a file that may not be
sent, and the stop signals, idle and mid-download, after which another user gets the port at
once. Prints one line per case and a closing count."""

import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (FILE, GREETING, Cases, Sim, as_file, check, hexs, screen_lines,  # noqa: E402
                        NOBODY, open_to_nobody, parse_trace, program_suite, run_captured)

# The exchange's time limit: a terminal that starts answering is greeted within --every of its
# start, and the greeting it missed may still be waiting out this limit.
EXCHANGE_S = 3.0
case = Cases()


def wait_for(what, cond, timeout, step=0.05):
    """Waits until cond() holds; returns the seconds it took, or fails naming `what`."""
    t0 = time.monotonic()
    while True:
        if cond():
            return time.monotonic() - t0
        if time.monotonic() - t0 > timeout:
            raise AssertionError(f"{what}: not within {timeout} s")
        time.sleep(step)


class Watch:
    """zarnek --watch running in the background, its stderr in a file, its log beside it."""

    def __init__(self, c, fields, every=1, extra=()):
        self.log = c.dir / "watch.log"
        self.err_path = c.dir / "watch.err"
        self.err = open(self.err_path, "wb")
        words = ["--watch", "--every", str(every), "--log", c.path(self.log)] + list(extra)
        self.proc = subprocess.Popen(c.command(words + [fields]), env=c.program_env(),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.err)
        self.status = None

    def lines(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def lines_with(self, text):
        return [l for l in self.lines() if text in l]

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.status is None:
            if self.proc.poll() is None:
                self.proc.send_signal(sig)
            self.status = self.proc.wait(timeout=timeout)
        if not self.err.closed:
            self.err.close()
        return self.status

    def stderr(self):
        return self.err_path.read_text(errors="replace")

    def stop_in_window(self, driver, timeout=30):
        """Stop in the watch's window (its button, control 1002), then its status."""
        driver.step("click", "1002")
        self.status = self.proc.wait(timeout=timeout)
        return self.status


def dock(path: Path, on: bool):
    if on:
        path.write_text("docked\n")
    elif path.exists():
        path.unlink()



def another_user_downloads(c, sim, f):
    """A single run by another user on the same port, at once: the watch left it free."""
    os.chmod(sim.pty, 0o666)
    open_to_nobody(c, f)
    other = subprocess.run(NOBODY + c.command([f"{f},{c.port},1,1,0"]), env=c.program_env(),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    check(other.returncode == 0, f"another user's run: {other.returncode} {other.stderr!r}")


@case(wine=False)
def a_terminal_docked_later_gets_the_file_and_after_a_change_the_new_one(c):
    every = 2
    f = c.file(FILE)
    docked = c.dir / "docked"
    c.start_sim(["--docked", str(docked)])
    w = Watch(c, f"{f},{c.port},1,1,0", every=every, extra=["--trace", str(c.dir / "wire.log")])
    try:
        time.sleep(every + 1.5)
        check(c.sim.held() == b"", "records before the terminal was docked")
        dock(docked, True)
        took = wait_for("the first download", lambda: c.sim.held() == FILE, every + EXCHANGE_S)
        dock(docked, False)
        time.sleep(every + EXCHANGE_S + 0.5)
        check(c.sim.held() == FILE, "a terminal out of its dock was sent the file again")
        # The back office replaces the file; the terminal is docked again.
        second = as_file([b"111;Apple;1.00", b"222;Pear;2.00", b"333;Plum;3.00", b""])
        f.write_bytes(second)
        dock(docked, True)
        took2 = wait_for("the second download", lambda: c.sim.held() == FILE + second,
                         every + EXCHANGE_S)
        dock(docked, False)
        time.sleep(0.5)
    finally:
        status = w.stop()
    check(status == 143, f"status {status}")
    lines = w.lines()
    check(re.search(rf" watch start ports={c.port} file=\S+ every={every}$", lines[0]), lines[0])
    runs = w.lines_with(" run ")
    check(len(runs) == 2 and all(f" outcome=completed status=0 " in l and f" port={c.port} " in l
                                 for l in runs), f"run lines {runs}")
    check(re.search(rf" watch stop status=143 seconds=\d+\.\d+ completed=2 failed=0 "
                    rf"com{c.port}=2/0$", lines[-1]), lines[-1])
    # Not a terminal: one line per download as it ends.
    ended = [l for l in w.stderr().splitlines() if l.startswith(f"COM{c.port}: ")]
    check(len(ended) == 2 and all(": completed, " in l for l in ended), w.stderr())
    # The port's trace holds its last download alone: one greeting, the new file's records.
    events = parse_trace(c.dir / f"wire-com{c.port}.log")
    sent = [e[2].get("hex") for e in events if e[1] == "tx"]
    check(sent[0] == GREETING and sent.count(GREETING) == 1, f"trace tx {sent}")
    check(len(sent) == 2 + 4, f"trace frames {len(sent)}")
    return f"docked to first record {took:.1f} s and {took2:.1f} s (every {every})"


@case(wine=False)
def a_port_whose_device_appears_after_the_start_is_used(c):
    f = c.file(FILE)
    w = Watch(c, f"{f},{c.port},1,1,0", every=1)
    try:
        wait_for("the port-down line", lambda: w.lines_with(" state=port-down "), 5)
        time.sleep(2.5)
        c.start_sim()
        wait_for("the download", lambda: c.sim.held().startswith(FILE), 1 + EXCHANGE_S)
    finally:
        status = w.stop()
    check(status == 143, f"status {status}")
    down = w.lines_with(f"watch port={c.port} state=port-down")
    check(len(down) == 1 and "No such file or directory" in down[0], f"port lines {down}")
    check(len(w.lines_with(f"watch port={c.port} state=port-up")) == 1, w.lines())


@case(wine=False)
def a_device_lost_mid_download_then_back_gets_the_next_download(c):
    f = c.file(FILE)
    # The pty is closed at the second record, unanswered: the adapter pulled mid-download.
    c.start_sim(["--close-after", "3"])
    w = Watch(c, f"{f},{c.port},1,1,0", every=1)
    try:
        wait_for("the failed download", lambda: w.lines_with(" run outcome=failed "), 10)
        check(w.lines_with(f"watch port={c.port} state=port-down"), w.lines())
        c.sim.stop()
        back = Sim(c.env.termsim, c.dir, c.link())
        try:
            wait_for("the next download", lambda: back.held() == FILE, 1 + EXCHANGE_S + 1)
        finally:
            back.stop()
    finally:
        status = w.stop()
    check(status == 143, f"status {status}")
    runs = w.lines_with(" run ")
    check(len(runs) >= 2 and " records=1 " in runs[0] and " outcome=completed " in runs[1],
          f"run lines {runs}")
    check(w.lines_with(f"watch port={c.port} state=port-up"), w.lines())


@case(wine=False)
def a_port_name_moved_to_another_device_is_followed(c):
    """comN pointed from pty A (no terminal answers) to pty B (docked) while A stays open: udev's
    by-id links move so when adapters come and go. B is greeted and gets the file."""
    f = c.file(FILE)
    a = c.sim_on(c.port, ["--docked", str(c.dir / "never")])
    b_docked = c.dir / "b-docked"
    dock(b_docked, True)
    b = Sim(c.env.termsim, c.dir, c.dir / "b-link", ["--docked", str(b_docked)])
    c.sims.append(b)
    w = Watch(c, f"{f},{c.port},1,1,0", every=1)
    try:
        wait_for("a greeting on A", lambda: a.frames(), 1 + EXCHANGE_S + 2)
        moved = c.dir / "moved"
        moved.symlink_to(b.pty)
        os.replace(moved, c.link())
        wait_for("the download to B", lambda: b.held() == FILE, 2 + EXCHANGE_S + 2)
        dock(b_docked, False)
        greeted_a = len(a.frames())
        time.sleep(2.5)
        check(len(a.frames()) == greeted_a, "A was greeted after the move")
    finally:
        status = w.stop()
    check(status == 143, f"status {status}")
    changes = w.lines_with(f"watch port={c.port} state=port-change")
    check(len(changes) == 1, f"port-change lines {w.lines()}")
    check(not w.lines_with(" state=port-down "), w.lines())
    runs = w.lines_with(" run ")
    check(runs and " outcome=completed " in runs[0], f"run lines {runs}")


@case(wine=False)
def a_file_with_a_300_byte_line_is_never_greeted_for(c):
    f = c.file(as_file([b"1;ok", b"2;" + b"x" * 298, b"3;ok"]))
    c.start_sim()
    w = Watch(c, f"{f},{c.port},1,1,0", every=1)
    try:
        wait_for("the file-down line", lambda: w.lines_with(" state=file-down "), 5)
        time.sleep(3)
        check(c.frames() == [], f"frames {c.frames()}")
        f.write_bytes(FILE)
        wait_for("the download of the mended file", lambda: c.sim.held().startswith(FILE),
                 1 + EXCHANGE_S)
    finally:
        status = w.stop()
    check(status == 143, f"status {status}")
    down = w.lines_with(" state=file-down ")
    check(len(down) == 1 and 'why="line 2 holds 300 bytes; a record holds 253"' in down[0],
          f"file lines {down}")
    check(len(w.lines_with(" state=file-ready")) == 1, w.lines())


@case(wine=False)
def sigterm_while_idle_ends_the_watch_and_frees_the_port(c):
    f = c.file(FILE)
    docked = c.dir / "docked"
    c.start_sim(["--docked", str(docked)])
    w = Watch(c, f"{f},{c.port},1,1,0", every=1)
    time.sleep(2.5)
    t0 = time.monotonic()
    status = w.stop()
    took = time.monotonic() - t0
    check(status == 143, f"status {status}")
    check(took < 1.0, f"the watch took {took:.2f} s to stop")
    check(re.search(r" watch stop status=143 .* completed=0 failed=0 ", w.lines()[-1]),
          w.lines()[-1])
    check(not w.lines_with(" run "), "a run line for an idle port")
    dock(docked, True)
    another_user_downloads(c, c.sim, f)


@case(wine=False)
def sigterm_mid_download_stops_it_as_a_run_is_stopped(c):
    f = c.file(as_file([b"%04d;Item number %04d;1.00" % (i, i) for i in range(300)]))
    c.start_sim(["--pace", "9600"])
    w = Watch(c, f"{f},{c.port},5,1,0", every=1, extra=["--trace", str(c.dir / "t.log")])
    try:
        wait_for("records on the wire", lambda: len(c.frames()) >= 10, 10)
    finally:
        status = w.stop()
    check(status == 143, f"status {status}")
    stopped = w.lines_with(" run outcome=stopped status=143 ")
    check(len(stopped) == 1 and f" port={c.port} " in stopped[0], f"log {w.lines()}")
    check(re.search(r" watch stop status=143 ", w.lines()[-1]), w.lines()[-1])
    trace = (c.dir / f"t-com{c.port}.log").read_text()
    check("stop signal=15" in trace, "no stop event in the port's trace")
    c.stop_sim()
    s = Sim(c.env.termsim, c.dir, c.link())
    try:
        another_user_downloads(c, s, f)
    finally:
        s.stop()
    check(s.held() == f.read_bytes(), "another user's download")


def check_log_found_anew(moved, w, done, status, completed):
    """The log moved away under a watch: the old file holds the start line alone, the new one at
    the name the port's run line and the watch's stop line (both write at the name)."""
    old = moved.read_text().splitlines()
    check(len(old) == 1 and " watch start " in old[0], f"the moved file holds {old}")
    lines = w.lines()
    check(len(lines) == 2 and done in lines[0], f"the new file holds {lines}")
    check(re.search(rf" watch stop status={status} .* completed={completed} failed=0 ", lines[-1]),
          lines[-1])


@case(wine=False)
def a_log_moved_away_then_removed_is_found_anew_at_its_name(c):
    f = c.file(FILE)
    docked = c.dir / "docked"
    c.start_sim(["--docked", str(docked)])
    w = Watch(c, f"{f},{c.port},1,1,0", every=1)
    moved = c.dir / "watch.log.1"
    done = " run outcome=completed "
    try:
        wait_for("the start line", lambda: w.lines_with(" watch start "), 5)
        # As logrotate without copytruncate leaves it: moved away, nobody told.
        w.log.rename(moved)
        dock(docked, True)
        wait_for("a run line at the name", lambda: w.lines_with(done), 1 + EXCHANGE_S + 2)
        dock(docked, False)
        # Then removed (compressed away, say): the next line makes a new file again.
        w.log.unlink()
        time.sleep(1.5)
        dock(docked, True)
        wait_for("a run line in another file", lambda: w.lines_with(done), 1 + EXCHANGE_S + 2)
        dock(docked, False)
    finally:
        status = w.stop()
    check(status == 143, f"status {status}")
    check_log_found_anew(moved, w, done, 143, 2)


@case(wine=False)
def many_ports_are_watched_each_in_its_own_process(c):
    f = c.file(FILE)
    ports = [c.port, c.env.port(), c.env.port()]
    docks = {p: c.dir / f"docked{p}" for p in ports}
    sims = {p: c.sim_on(p, ["--docked", str(docks[p])]) for p in ports}
    # The saved port stays as it was: the list names the ports.
    c.ini.write_bytes(f"old.txt\r\n7\r\n1\r\n1\r\n0\r\n".encode())
    w = Watch(c, f"{f},0,1,1,0", every=1, extra=["--ports", ",".join(map(str, ports))])
    try:
        time.sleep(1.5)
        for p in ports[:2]:
            dock(docks[p], True)
        for p in ports[:2]:
            wait_for(f"COM{p}", lambda p=p: sims[p].held().startswith(FILE), 1 + EXCHANGE_S)
            dock(docks[p], False)
        kids = subprocess.run(["pgrep", "-P", str(w.proc.pid)], capture_output=True,
                              text=True).stdout.split()
        check(len(kids) == len(ports), f"processes of the watch: {kids}")
    finally:
        status = w.stop()
        for s in sims.values():
            s.stop()
    check(status == 143, f"status {status}")
    check(sims[ports[2]].held() == b"", "a terminal never docked was sent the file")
    for k in kids:
        check(not Path(f"/proc/{k}").exists(), f"port process {k} outlived the watch")
    stop = w.lines()[-1]
    check(f" com{ports[0]}=" in stop and f" com{ports[2]}=0/0" in stop, stop)
    saved = c.ini.read_bytes().split(b"\r\n")
    check(saved[0] == str(f).encode() and saved[1] == b"7", f"settings {saved}")


@case(wine=False)
def a_ports_process_that_is_killed_is_started_again(c):
    f = c.file(FILE)
    docked = c.dir / "docked"
    c.start_sim(["--docked", str(docked)])
    w = Watch(c, f"{f},{c.port},1,1,0", every=1)
    try:
        wait_for("the port's process", lambda: len(children(w.proc.pid)) == 1, 5)
        first = children(w.proc.pid)[0]
        os.kill(first, signal.SIGKILL)
        wait_for("the restart line", lambda: w.lines_with(" state=restarted status=137"), 5)
        wait_for("a new process", lambda: children(w.proc.pid) not in ([], [first]), 5)
        dock(docked, True)
        wait_for("a download by the new process", lambda: c.sim.held().startswith(FILE),
                 1 + EXCHANGE_S)
    finally:
        status = w.stop()
    check(status == 143, f"status {status}")
    check(len(w.lines_with(f"watch port={c.port} state=restarted status=137")) == 1, w.lines())


def children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


def spared_by_signals_ignored_at_the_start(c, wrap, signals):
    """The watch started through `wrap` (nohup, a script's background job), which leaves
    `signals` ignored: each sent to the watch and to its port's run spares both, the run
    downloads, and SIGTERM still ends the watch."""
    f = c.file(FILE)
    docked = c.dir / "docked"
    c.start_sim(["--docked", str(docked)])
    log = c.dir / "watch.log"
    p = subprocess.Popen(wrap + c.command(["--watch", "--every", "1", "--log", str(log),
                                           f"{f},{c.port},1,1,0"]),
                         env=c.program_env(), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    watch = p.pid
    try:
        if wrap[0] == "sh":  # the job is the shell's child
            wait_for("the shell's job", lambda: len(children(p.pid)) == 1, 5)
            watch = children(p.pid)[0]
        wait_for("the port's run", lambda: len(children(watch)) == 1, 5)
        run = children(watch)[0]
        for pid in (watch, run):
            for sig in signals:
                os.kill(pid, sig)
        time.sleep(1.5)
        check(p.poll() is None and children(watch) == [run],
              f"after {signals}: {p.poll()} {children(watch)} (run {run})")
        dock(docked, True)
        wait_for("the download", lambda: c.sim.held().startswith(FILE), 1 + EXCHANGE_S)
    finally:
        if p.poll() is None:
            os.kill(watch, signal.SIGTERM)
        status = p.wait(timeout=10)
    check(status == 143, f"status {status}")
    lines = log.read_text().splitlines()
    check(not [l for l in lines if "state=restarted" in l], f"log {lines}")


@case(wine=False)
def under_nohup_sighup_spares_the_watch_and_its_runs(c):
    spared_by_signals_ignored_at_the_start(c, ["nohup"], [signal.SIGHUP])


@case(wine=False)
def a_script_background_watch_is_spared_sigint_and_sigquit(c):
    # A shell without job control starts a background job with SIGINT and SIGQUIT ignored.
    spared_by_signals_ignored_at_the_start(c, ["sh", "-c", '"$@" & wait $!', "sh"],
                                           [signal.SIGINT, signal.SIGQUIT])


@case(wine=False)
def on_a_terminal_each_port_has_a_line_drawn_again_in_place(c):
    f = c.file(FILE)
    ports = [c.port, c.env.port()]
    docked = c.dir / "docked"
    sim = c.sim_on(ports[0], ["--docked", str(docked)])
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 80, 0, 0))
    p = subprocess.Popen(c.command(["--watch", "--every", "1", "--ports",
                                    ",".join(map(str, ports)), f"{f},0,1,1,0"]),
                         env=c.program_env(), stdin=slave, stdout=subprocess.DEVNULL,
                         stderr=slave)
    os.close(slave)
    seen = b""

    def read_for(seconds):
        nonlocal seen
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if select.select([master], [], [], 0.1)[0]:
                try:
                    seen += os.read(master, 65536)
                except OSError:
                    return
    try:
        read_for(2.5)
        dock(docked, True)
        wait_for("the download", lambda: sim.held().startswith(FILE), 1 + EXCHANGE_S)
        dock(docked, False)
        read_for(1.0)
    finally:
        p.send_signal(signal.SIGTERM)
        read_for(0.5)
        status = p.wait(timeout=10)
        os.close(master)
        sim.stop()
    text = seen.decode(errors="replace")
    check(status == 143, f"status {status}")
    # Drawn again in place: the cursor goes back over the block of 2 ports and the total.
    check(text.count("\x1b[3A") >= 2, f"redraws {text!r}")
    # At 80 columns each row shows whole: the port, the state, the last download's time and
    # outcome, and the counts, lined up; a port's reason for being down is cut before the rest.
    rows = [line for line in screen_lines(seen, 80) if line.startswith("COM")]
    last = rows[-2:]
    check(re.fullmatch(rf"COM{ports[0]}  waiting +\d\d:\d\d:\d\d completed +"
                       r"[1-9]\d* completed, 0 failed", last[0]), f"COM{ports[0]}: {rows!r}")
    check(re.fullmatch(rf"COM{ports[1]} +port down: No such file\b[^,]* +no download yet +"
                       r"0 completed, 0 failed", last[1]), f"COM{ports[1]}: {rows!r}")
    check("2 ports watched, every 1 s: " in text, f"{text!r}")


# ---- Windows, under Wine --------------------------------------------------------------------

class Driver:
    """The test-only Win32 driver taking its steps one by one."""

    def __init__(self, c):
        self.proc = subprocess.Popen(["wine", str(c.env.windriver), "steps"], env=c.env.winenv,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)

    def step(self, *fields):
        """Runs one step; its lines, or fails with the driver's reason."""
        self.proc.stdin.write("\t".join(fields) + "\n")
        self.proc.stdin.flush()
        lines = []
        while True:
            line = self.proc.stdout.readline()
            check(line != "", f"the driver ended during {fields[0]}")
            line = line.rstrip("\n")
            if line == f"ok {fields[0]}":
                return lines
            check(not line.startswith(f"fail {fields[0]}"), line)
            lines.append(line)

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=30)


def rows_of(lines):
    """The cells of each row of a `rows` step."""
    return [re.findall(r'"((?:[^"\\]|\\.)*)"', l) for l in lines if l.startswith("row ")]


@case(native=False)
def under_wine_a_quiet_watch_creates_no_window_and_its_runs_end_with_it(c):
    from run_unwatched_e2e import WindowWatch
    f = c.file(FILE)
    docked = c.dir / "docked"
    c.start_sim(["--docked", str(docked)])
    seen = WindowWatch(c)
    w = Watch(c, f"{c.path(f)},{c.port},1,1,0", every=1, extra=["--quiet"])
    try:
        time.sleep(3)
        dock(docked, True)
        took = wait_for("the download", lambda: c.sim.held().startswith(FILE), 1 + EXCHANGE_S + 2)
        # The run's line follows the end marker's acknowledgement: the watch is killed after it.
        wait_for("the run line", lambda: w.lines_with(" run outcome=completed "), 10)
        dock(docked, False)
        processes, windows = seen.finish()
        check(len(processes) >= 2, f"processes {processes}")
        check(windows == [], f"windows {windows}")
        check(w.stderr() == "", f"stderr {w.stderr()!r}")
    finally:
        # Killed outright: the job object takes the port's run along.
        w.stop(signal.SIGKILL)
    time.sleep(2)
    after = WindowWatch(c)
    time.sleep(1)
    left, _ = after.finish()
    check(left == [], f"runs left behind: {left}")
    check(w.lines_with(" run outcome=completed "), w.lines())
    return f"docked to first record {took:.1f} s (every 1)"


@case(native=False)
def under_wine_the_window_shows_each_port_and_its_stop_ends_with_zero(c):
    f = c.file(FILE)
    docked = c.dir / "docked"
    missing = c.env.port()
    c.start_sim(["--docked", str(docked)])
    driver = Driver(c)
    w = Watch(c, f"{c.path(f)},0,1,1,0", every=1, extra=["--ports", f"{c.port},{missing}"])
    try:
        driver.step("wait", "Watch of 2 ports (Zarnek: 1.44)", "60")
        dock(docked, True)
        wait_for("the download", lambda: c.sim.held().startswith(FILE), 1 + EXCHANGE_S + 2)
        dock(docked, False)
        rows = []

        def settled():
            nonlocal rows
            rows = rows_of(driver.step("rows", "1001"))
            return (len(rows) == 2 and not rows[0][3].startswith("0 ") and
                    rows[1][1].startswith("port down: "))
        wait_for("the rows", settled, 10, step=0.3)
        # Port, state, the last download's time and outcome, the counts.
        check(rows[0][0] == f"COM{c.port}" and rows[1][0] == f"COM{missing}", f"rows {rows}")
        check(re.fullmatch(r"(\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d completed", rows[0][2]) and
              re.fullmatch(r"[1-9]\d* completed, 0 failed", rows[0][3]), f"rows {rows}")
        check(rows[1][2] == "no download yet" and rows[1][3] == "0 completed, 0 failed",
              f"rows {rows}")
        status = w.stop_in_window(driver)
    finally:
        w.stop(signal.SIGKILL)
        driver.close()
    check(status == 0, f"status {status}")
    check(re.search(rf" watch stop status=0 .* com{c.port}=[1-9]\d*/0 com{missing}=0/0$",
                    w.lines()[-1]), w.lines()[-1])
    check(w.lines_with(f"watch port={missing} state=port-down"), w.lines())


@case(native=False)
def under_wine_stop_mid_download_stops_it_as_a_run_is_stopped(c):
    f = c.file(as_file([b"%04d;Item number %04d;1.00" % (i, i) for i in range(300)]))
    c.start_sim(["--pace", "9600"])
    driver = Driver(c)
    w = Watch(c, f"{c.path(f)},{c.port},5,1,0", every=1,
              extra=["--trace", c.path(c.dir / "t.log")])
    try:
        driver.step("wait", "Watch of 1 port (Zarnek: 1.44)", "60")
        wait_for("records on the wire", lambda: len(c.frames()) >= 10, 20)
        status = w.stop_in_window(driver)
    finally:
        w.stop(signal.SIGKILL)
        driver.close()
    check(status == 0, f"status {status}")
    stopped = w.lines_with(" run outcome=stopped status=143 ")
    check(len(stopped) == 1 and f" port={c.port} " in stopped[0], f"log {w.lines()}")
    check(re.search(r" watch stop status=0 ", w.lines()[-1]), w.lines()[-1])
    trace = (c.dir / f"t-com{c.port}.log").read_text()
    check("stop signal=15" in trace, f"no stop event in the port's trace: {trace[-300:]!r}")

@case(native=False)
def under_wine_a_log_renamed_under_a_watch_is_found_anew_at_its_name(c):
    f = c.file(FILE)
    docked = c.dir / "docked"
    c.start_sim(["--docked", str(docked)])
    driver = Driver(c)
    w = Watch(c, f"{c.path(f)},{c.port},1,1,0", every=1)
    moved = c.dir / "watch.1.log"
    done = " run outcome=completed "
    try:
        driver.step("wait", "Watch of 1 port (Zarnek: 1.44)", "60")
        wait_for("the start line", lambda: w.lines_with(" watch start "), 10)
        # A scheduled rename, by a Windows program: the watch and its port's run hold the log.
        status, out, _ = run_captured(["wine", "cmd", "/c", "move", c.path(w.log), c.path(moved)],
                                      c.env.winenv, c.dir, 60)
        check(status == 0 and moved.exists() and not w.log.exists(),
              f"the rename: status {status}: {out!r}")
        dock(docked, True)
        wait_for("a run line at the name", lambda: w.lines_with(done), 1 + EXCHANGE_S + 2)
        dock(docked, False)
        status = w.stop_in_window(driver)
    finally:
        w.stop(signal.SIGKILL)
        driver.close()
    check(status == 0, f"status {status}")
    check_log_found_anew(moved, w, done, 0, 1)


def main():
    return program_suite(case, "watch", workers=4)


if __name__ == "__main__":
    sys.exit(main())
