#!/usr/bin/env python3
"""End-to-end tests of what the process meets around a download: standard streams that the
caller closed, the signals that end a run, a trace past the file size limit, the user's own
terminal and the pty clone given as a port, and what --list-ports says of devices and links;
the native zarnek, or zarnek.exe under Wine for its port listing. Prints one line per case and a
closing count."""

import os
import pty
import resource
import select
import signal
import subprocess
import sys
import termios
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (ALL_FRAMES, CAPTION, FILE, Cases, check, own_terminal,  # noqa: E402
                        NOBODY, open_to_nobody, parse_trace, program_suite)

case = Cases()


def frames(sim):
    return [h for h, _ in sim.frames()]


def run_with(c, words, closed=(), preexec=None, prefix=(), timeout=60):
    """Runs the native program with the descriptors `closed` shut in the child (the others
    /dev/null); returns its status."""
    def child():
        for fd in closed:
            os.close(fd)
        if preexec:
            preexec()
    std = {name: (None if fd in closed else subprocess.DEVNULL)
           for fd, name in enumerate(("stdin", "stdout", "stderr"))}
    return subprocess.run(list(prefix) + c.command(words), env=c.program_env(), timeout=timeout,
                          preexec_fn=child, **std).returncode



# --- Standard streams the caller closed ---------------------------------------------------

@case(wine=False)
def closed_standard_streams_keep_the_wire_clean(c):
    """With 1 and 2 closed the port would take the number 2, and the bar and the notice would
    go onto the wire; with 0 closed the lookup file or the port would be standard input."""
    f = c.file(FILE)
    for closed in [(1, 2), (2,), (0,), (0, 1, 2)]:
        s = c.sim_on(c.port)
        try:
            status = run_with(c, [f"{f},{c.port},1,1,1"], closed)
        finally:
            s.stop()
        check(status == 0, f"closed {closed}: status {status}")
        check(frames(s) == ALL_FRAMES, f"closed {closed}: frames {frames(s)}")
        check(s.held() == FILE, f"closed {closed}: records held {s.held()!r}")


@case(wine=False)
def a_quiet_run_without_stderr_leaves_nothing_for_the_next_greeting(c):
    """The notice of a quiet run ("Downloaded completely!") is written after the end marker: on
    the port, it would be the start of the next run's greeting."""
    f = c.file(FILE)
    for closed in [(2,), (1, 2)]:
        s = c.sim_on(c.port)
        try:
            first = run_with(c, ["--quiet", f"{f},{c.port},1,1,1"], closed)
            second = run_with(c, [f"{f},{c.port},1,1,0"])
        finally:
            s.stop()
        check((first, second) == (0, 0), f"closed {closed}: statuses {first}, {second}")
        check(frames(s) == ALL_FRAMES + ALL_FRAMES, f"closed {closed}: frames {frames(s)}")


# --- Signals that end a run ---------------------------------------------------------------

def stop_case(sig):
    """`sig` in the middle of a download: the same end as SIGTERM (status 128 + n, the trace's
    last event stop, one run line stopped in the log, the line left as a completed run leaves
    it), and the port free for the next run by an ordinary user at once."""
    def run(c):
        f = c.file(FILE)
        trace, log = c.dir / "trace.log", c.dir / "run.log"
        s = c.sim_on(c.port, ["--no-reply", "1"])
        try:
            before = line_settings(s.pty)
            p = subprocess.Popen(c.command(["--log", str(log), "--trace", str(trace),
                                            f"{f},{c.port},5,1,0"]),
                                 env=c.program_env(), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while not s.frames() and time.monotonic() < deadline:
                time.sleep(0.02)
            time.sleep(0.3)  # waiting for the reply that does not come
            p.send_signal(sig)
            status = p.wait(timeout=10)
            after = line_settings(s.pty)
            open_to_nobody(c, f)
            os.chmod(s.pty, 0o666)
            other = subprocess.run(NOBODY + c.command([f"{f},{c.port},5,1,0"]),
                                   env=c.program_env(), stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=60)
            completed = line_settings(s.pty)
        finally:
            s.stop()
        check(status == 128 + sig, f"status {status}, want {128 + sig}")
        events = parse_trace(trace)
        check(events and events[-1][1] == "stop" and events[-1][2].get("signal") == str(sig),
              f"trace ends {events[-1:]}")
        runs = [l for l in log.read_text().splitlines() if " run " in l]
        check(len(runs) == 1 and f"outcome=stopped status={128 + sig} " in runs[0], f"log {runs}")
        # Left raw as the run set it, as a completed run leaves it.
        check(after == completed, f"line settings {before} -> {after}, after a run {completed}")
        check(other.returncode == 0, f"the next user: status {other.returncode}: "
                                     f"{other.stderr!r}")
        check(frames(s) == ALL_FRAMES[:1] + ALL_FRAMES, f"frames {frames(s)}")

    name = "SIGRTMIN_3" if sig > signal.SIGRTMIN else signal.Signals(sig).name
    run.__name__ = f"stopped_by_{name}_gives_the_port_back"
    case(wine=False)(run)


for _sig in [signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
             signal.SIGXCPU, signal.SIGPWR, signal.SIGRTMIN + 3]:
    stop_case(_sig)


@case(wine=False)
def signals_ignored_at_start_stay_ignored(c):
    """Started as nohup starts it (SIGHUP ignored) or as a script's background job (SIGINT and
    SIGQUIT ignored): those signals mid-download leave it to complete; SIGTERM still ends it."""
    f = c.file(FILE)
    ignored = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT)

    def ignore():
        for sig in ignored:
            signal.signal(sig, signal.SIG_IGN)

    def run_sending(sigs):
        s = c.sim_on(c.port, ["--no-reply", "1"])
        try:
            p = subprocess.Popen(c.command([f"{f},{c.port},5,1,0"]), env=c.program_env(),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, preexec_fn=ignore)
            deadline = time.monotonic() + 10
            while not s.frames() and time.monotonic() < deadline:
                time.sleep(0.02)
            time.sleep(0.3)  # waiting for the reply that does not come
            for sig in sigs:
                p.send_signal(sig)
            status = p.wait(timeout=60)
        finally:
            s.stop()
        return status, frames(s)

    status, got = run_sending(ignored)
    check(status == 0, f"ignored signals: status {status}")
    check(got == ALL_FRAMES[:1] + ALL_FRAMES, f"ignored signals: frames {got}")
    status, _ = run_sending([signal.SIGTERM])
    check(status == 128 + signal.SIGTERM, f"SIGTERM: status {status}")


@case(wine=False)
def a_trace_past_the_file_size_limit_keeps_the_download(c):
    """The write that would pass the limit (ulimit -f) fails with EFBIG instead of ending the
    program by SIGXFSZ with the port held."""
    f = c.file(FILE)
    trace = c.dir / "trace.log"
    s = c.sim_on(c.port)
    err = c.dir / "err.txt"

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (400, 400))
    try:
        with open(err, "wb") as e:
            status = subprocess.run(c.command(["--quiet", "--trace", str(trace),
                                               f"{f},{c.port},1,1,0"]),
                                    env=c.program_env(), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=e, preexec_fn=limit,
                                    timeout=60).returncode
    finally:
        s.stop()
    text = err.read_text()
    check(status == 0, f"status {status}: {text!r}")
    check(frames(s) == ALL_FRAMES, f"frames {frames(s)}")
    check("could not be written whole: File too large" in text, f"stderr {text!r}")
    check(trace.stat().st_size <= 400, f"trace of {trace.stat().st_size} bytes")


# --- The user's own terminal and the pty clone as a port ----------------------------------

def line_settings(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return termios.tcgetattr(fd)
    finally:
        os.close(fd)


def on_own_terminal(c, cmd, timeout=30):
    """Runs cmd with a new pty as its controlling terminal and all three streams; returns
    (status, what the terminal showed, its line settings before, after, its name)."""
    master, slave = pty.openpty()
    name = os.ttyname(slave)
    before = termios.tcgetattr(slave)
    proc = subprocess.Popen(cmd, env=c.program_env(), stdin=slave, stdout=slave, stderr=slave,
                            preexec_fn=own_terminal)
    seen = bytearray()
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                seen += os.read(master, 4096)
            except OSError:
                break
        elif proc.poll() is not None:
            break
    status = proc.wait(timeout=10)
    after = termios.tcgetattr(slave)
    os.close(slave)
    os.close(master)
    return status, seen.decode(errors="replace"), before, after, name


def linking_own_terminal(c, link, words, hide_proc=False):
    """The program with `words`, started by a shell that first links `link` to its terminal,
    whose name is known only once the terminal is made; with `hide_proc`, in a mount namespace
    of its own where /proc is empty, so that the program cannot read its terminal there."""
    script = f'ln -sf "$(tty)" {link} && exec "$0" "$@"'
    if hide_proc:
        return ["unshare", "-m", "sh", "-c",
                script.replace("&& exec", "&& mount -t tmpfs none /proc && exec"),
                str(c.env.program)] + words
    return ["sh", "-c", script, str(c.env.program)] + words


@case(wine=False)
def own_terminal_and_pty_clone_are_refused_as_ports(c):
    f = c.file(FILE)
    link = c.link()
    targets = ["/dev/tty", "its own name", "its own name without /proc", "/dev/ptmx"]
    # A sanitizer build reads its options from /proc and its leak check needs /proc at the exit,
    # so that it cannot run where /proc is empty.
    if b"__asan_init" in Path(c.env.program).read_bytes():
        targets.remove("its own name without /proc")
    for target in targets:
        trace = c.dir / "trace.log"
        words = ["--quiet", "--trace", str(trace), f"{f},{c.port},1,1,0"]
        if target.startswith("its own name"):
            cmd = linking_own_terminal(c, link, words, hide_proc=target.endswith("/proc"))
        else:
            if link.is_symlink():
                link.unlink()
            link.symlink_to(target)
            cmd = c.command(words)
        status, shown, before, after, name = on_own_terminal(c, cmd)
        check(status == 102, f"{target}: status {status}: {shown!r}")
        check(f"{CAPTION}: error: Can't open the COM port!" in shown, f"{target}: {shown!r}")
        check("VORTAN" not in shown, f"{target}: frames on the terminal: {shown!r}")
        check(after == before, f"{target}: the terminal's settings {before} -> {after}")
        opens = [e[2] for e in parse_trace(trace) if e[1] == "open"]
        check(len(opens) == 1 and opens[0].get("ok") == "no" and
              "not a serial port" in opens[0].get("why", ""), f"{target}: trace {opens}")
        if target.startswith("its own name"):
            check(os.path.realpath(link) == name, f"linked {os.path.realpath(link)}, not {name}")


@case(wine=False)
def own_terminal_and_pty_clone_are_left_out_of_the_listing(c):
    zdir = c.cfg / "zarnek"
    tty, ptmx, own, other = c.port, c.env.port(), c.env.port(), c.env.port()
    os.symlink("/dev/tty", zdir / f"com{tty}")
    os.symlink("/dev/ptmx", zdir / f"com{ptmx}")
    s = c.sim_on(other)  # someone else's pty: a port like any other
    try:
        status, shown, _, _, name = on_own_terminal(
            c, linking_own_terminal(c, zdir / f"com{own}", ["--list-ports"]))
    finally:
        s.stop()
    check(status == 0, f"status {status}: {shown!r}")
    lines = shown.replace("\r\n", "\n").splitlines()
    for n, target in [(tty, "/dev/tty"), (ptmx, "/dev/ptmx"), (own, name)]:
        want = f"COM{n}  not a serial device  via {zdir}/com{n} -> {target}"
        check(want in lines, f"COM{n}: want {want!r} in {lines}")
    check(any(l.startswith(f"COM{other}  {os.path.realpath(s.pty)}  via ") for l in lines),
          f"COM{other}: {lines}")


# --- Who may open a device ----------------------------------------------------------------

@case(wine=False)
def port_listing_says_who_may_open_a_device(c):
    s = c.sim_on(c.port)
    open_to_nobody(c)
    try:
        seen = {}
        for mode, group in [(0o600, 0), (0o640, 20), (0o660, 20)]:
            os.chown(s.pty, 0, group)
            os.chmod(s.pty, mode)
            p = subprocess.run(NOBODY + c.command(["--list-ports"]), env=c.program_env(),
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=30)
            check(p.returncode == 0, f"{mode:o}: status {p.returncode}: {p.stderr!r}")
            line = [l for l in p.stdout.splitlines() if l.startswith(f"COM{c.port}  ")]
            seen[mode] = line[0] if line else p.stdout
    finally:
        s.stop()
    head = f"COM{c.port}  {os.path.realpath(s.pty)}  via {c.link()}, no access for this user"
    want = {0o600: head + ": only root may open it", 0o640: head + ": only root may open it",
            0o660: head + ": join the group dialout"}
    check(seen == want, f"listed {seen}")


# --- The Windows listing under Wine -------------------------------------------------------

@case(native=False)
def wine_listing_shows_only_the_links_wine_opens(c):
    """Wine opens COMn through dosdevices/comN, lower case, the number without a leading
    zero: links spelt otherwise reach no port, and must not be listed."""
    dosdevices = c.env.prefix / "dosdevices"
    real, upper, zero = c.port, c.env.port(), c.env.port()
    s = c.sim_on(real)
    odd = [dosdevices / f"COM{upper}", dosdevices / f"com0{zero}", dosdevices / "com00",
           dosdevices / "com0"]
    for p in odd:
        p.symlink_to(s.pty)
    f = c.file(FILE)
    try:
        status, out, err, _, _ = c.run(["--list-ports"])
        # And what the listing leaves out is what Wine does not open.
        opened = {n: c.run(["--quiet", f"{c.path(f)},{n},1,1,0"])[0] for n in (upper, zero)}
    finally:
        for p in odd:
            p.unlink()
        s.stop()
    check(opened == {upper: 102, zero: 102}, f"statuses {opened}")
    listed = [l.split()[0] for l in out.splitlines() if l.startswith("COM")]
    check(status == 0, f"status {status}: {err!r}")
    check(f"COM{real}" in listed, f"COM{real} not listed: {out!r}")
    check(f"COM{upper}" not in listed and f"COM{zero}" not in listed and "COM0" not in listed,
          f"links that no port uses are listed: {out!r}")
    check(frames(s) == [], "a port was written")


def main():
    return program_suite(case, "process", workers=8)


if __name__ == "__main__":
    sys.exit(main())
