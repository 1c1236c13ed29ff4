#!/usr/bin/env python3
"""End-to-end tests of what a run writes besides the port, and of the option grammar that names
it: values left out, options given twice, blank fields, control bytes in errors; natively a
trace to a pipe nobody reads while a stop signal comes, FIFOs, devices and dangling links as the
trace or the log, a log that cannot be written, the stop line's time zone, --help to a full
disk; under Wine names outside the code page and COM devices as the log; and on both a run
killed mid-download whose trace holds its last exchange. Prints one line per case and a
closing count."""

import fcntl
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (FILE, GREETING, LINES, Cases, as_file, become_subreaper,  # noqa: E402
                        check, children_named, hexs, program_suite, record)

case = Cases()
F_SETPIPE_SZ = 1031


def frames(sim):
    return [h for h, _ in sim.frames()]


def settings_untouched(c, before):
    now = c.ini.read_bytes() if c.ini.exists() else None
    check(now == before, f"settings file {before!r} -> {now!r}")


def ini_bytes(c):
    return c.ini.read_bytes() if c.ini.exists() else None


@case()
def a_value_left_out_or_an_option_given_twice_is_a_usage_error(c):
    f = c.file(FILE)
    fields = f"{c.path(f)},{c.port},1,1,0"
    before = ini_bytes(c)
    rows = [  # (words, what stderr says)
        (["--quiet", "--trace", "--log", c.path(c.dir / "run.log"), fields],
         "--trace needs a file name, not the option --log"),
        (["--quiet", "--log", "--retries", "2", fields], "--log needs a file name, not the option"),
        (["--quiet", "--log", c.path(c.dir / "a.log"), "--log", c.path(c.dir / "b.log"), fields],
         "--log is given twice"),
        (["--quiet", "--trace", c.path(c.dir / "t"), "--trace", c.path(c.dir / "t"), fields],
         "--trace is given twice"),
        (["--quiet", "--retries", "1", "--retries", "2", fields], "--retries is given twice"),
        (["--quiet", "--quiet", fields], "--quiet is given twice"),
        (["--quiet", ""], "--quiet needs the fields"),
        (["--quiet", " "], "--quiet needs the fields"),
    ]
    for words, says in rows:
        status, _, err, _, _ = c.run(words, timeout=60)
        check(status == 2, f"{words}: status {status}")
        check(says in err, f"{words}: {err!r}")
    settings_untouched(c, before)
    made = {p.name for p in c.dir.iterdir()} - {"items.txt", "cfg", "zarnek.exe", "Zarnek.ini"}
    check(not made, f"files made: {sorted(made)}")
    check(not (Path.cwd() / "--log").exists(), "a file --log was made")
    # A file whose name begins with -- is given as ./--name (here, beside the lookup file).
    c.start_sim(["--once"])
    dashed = c.path(c.dir / "--log")
    status, _, err, _, _ = c.run(["--quiet", "--log", dashed, fields], timeout=60)
    c.stop_sim()
    check(status == 0, f"status {status}: {err}")
    check(" run outcome=completed " in (c.dir / "--log").read_text(), "no log in ./--log")


@case(wine=False)
def the_service_options_are_refused_outside_windows(c):
    """systemd runs the watch itself: the service manager's options are Windows' alone."""
    f = c.file(FILE)
    fields = f"{c.path(f)},{c.port},1,1,0"
    before = ini_bytes(c)
    for words in (["--install-service", "R", fields], ["--service", "R", fields],
                  ["--remove-service", "R"]):
        status, out, err, _, _ = c.run(words, timeout=30)
        check(status == 2 and "--remove-service are for Windows" in err and not out,
              f"{words}: {status} {out!r} {err!r}")
    settings_untouched(c, before)


@case(wine=False)
def control_bytes_of_the_words_are_escaped_in_errors(c):
    for words, says in [(["--log\nx", "a"], "unknown option --log\\x0ax"),
                        (["--quiet", "--retries", "\x1b[2J", "a"], "not \\x1b[2J")]:
        status, _, err, _, _ = c.run(words, timeout=30)
        check(status == 2 and says in err, f"{words}: {status} {err!r}")
        check("\x1b" not in err and "--log\nx" not in err, f"raw bytes in {err!r}")


@case(wine=False)
def a_fifo_is_no_trace(c):
    """A FIFO whose reader does not read would hold the run, and a stop with it."""
    f = c.file(FILE)
    fifo = c.dir / "trace.fifo"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    before = ini_bytes(c)
    c.start_sim()
    for option in ("--trace", "--log"):
        status, _, err, _, _ = c.run(["--quiet", option, str(fifo), f"{f},{c.port},1,1,0"],
                                     timeout=30)
        check(status == 2 and "a FIFO, not a file" in err, f"{option}: {status}: {err!r}")
    os.close(reader)
    settings_untouched(c, before)
    check(frames(c.sim) == [], f"frames {frames(c.sim)}")


@case(wine=False)
def a_stop_never_waits_for_a_trace_that_nobody_reads(c):
    """The caller's own stdout, a pipe that is full and nobody reads, takes the trace, and
    SIGTERM still ends the run at once."""
    # Far more trace than a buffer holds, so that it must be written during the download.
    lines = [b"%04d;" % i + b"x" * 95 for i in range(600)]
    f = c.file(as_file(lines))
    c.start_sim()
    r, w = os.pipe()
    fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
    p = subprocess.Popen(c.command(["--quiet", "--trace", "/dev/stdout", f"{f},{c.port},1,1,0"]),
                         env=c.program_env(), stdin=subprocess.DEVNULL, stdout=w,
                         stderr=subprocess.DEVNULL)
    os.close(w)
    try:
        deadline = time.monotonic() + 10
        while len(frames(c.sim)) < 3 and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.5)  # the pipe is full long before the last record: the write waits
        got = len(frames(c.sim))
        check(got < len(lines), f"the download did not wait for the pipe ({got} frames)")
        t0 = time.monotonic()
        p.send_signal(signal.SIGTERM)
        try:
            status = p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise
        secs = time.monotonic() - t0
    finally:
        os.close(r)
        if p.poll() is None:
            p.kill()
    check(status == 143, f"status {status}")
    check(secs < 2, f"the stop took {secs:.1f} s")
    return f"stopped {secs * 1000:.0f} ms after SIGTERM"


@case(wine=False)
def devices_and_dangling_links_are_no_trace_or_log(c):
    f = c.file(FILE)
    fields = f"{f},{c.port},1,1,0"
    c.start_sim()
    target = c.dir / "target.log"
    (c.dir / "dang.log").symlink_to("target.log")
    (c.dir / "to-ini.log").symlink_to(c.ini)
    (c.dir / "to-port.log").symlink_to(c.sim.pty)
    before = ini_bytes(c)
    rows = [  # (words, what stderr says)
        (["--log", str(target), "--trace", str(c.dir / "dang.log")], "are one file"),
        (["--trace", str(c.dir / "to-ini.log")], "is the settings file"),
        (["--log", c.sim.pty], "a serial port or terminal, not a file"),
        (["--log", str(c.link())], "a serial port or terminal, not a file"),
        (["--trace", str(c.dir / "to-port.log")], "a serial port or terminal, not a file"),
    ]
    for words, says in rows:
        status, _, err, _, _ = c.run(["--quiet"] + words + [fields], timeout=30)
        check(status == 2 and says in err, f"{words}: status {status}: {err!r}")
    check(not target.exists(), "target.log was made")
    settings_untouched(c, before)
    check(frames(c.sim) == [], f"the port got {frames(c.sim)}")
    # The null device and the caller's stderr stay allowed.
    status, _, err, _, _ = c.run(["--quiet", "--log", "/dev/null", "--trace", "/dev/stderr",
                                  fields], timeout=60)
    check(status == 0, f"status {status}: {err}")
    check(" tx len=7 hex=" + GREETING in err, f"no trace on stderr: {err[:200]!r}")


@case(wine=False)
def a_log_that_cannot_be_written_is_told_and_the_status_kept(c):
    f = c.file(FILE)
    c.start_sim(["--once"])
    status, _, err, _, _ = c.run(["--quiet", "--log", "/dev/full", f"{f},{c.port},1,1,1"],
                                 timeout=60)
    c.stop_sim()
    check(status == 0, f"status {status}")
    check(len(frames(c.sim)) == len(LINES) + 2, f"frames {frames(c.sim)}")
    check("the log file /dev/full could not be written whole: No space left on device" in err,
          err)


@case(wine=False)
def help_version_and_list_ports_to_a_full_disk_fail(c):
    for words in (["--help"], ["--version"], ["--list-ports"]):
        with open("/dev/full", "wb") as full:
            p = subprocess.run(c.command(words), env=c.program_env(), stdin=subprocess.DEVNULL,
                               stdout=full, stderr=subprocess.PIPE, timeout=30)
        err = p.stderr.decode(errors="replace")
        check(p.returncode == 1, f"{words}: status {p.returncode}")
        check("cannot write the output: No space left on device" in err, f"{words}: {err!r}")


@case(wine=False)
def the_stop_line_carries_local_time(c):
    f = c.file(FILE)
    log = c.dir / "run.log"
    c.start_sim(["--silent"])
    env = dict(c.program_env(), TZ="Asia/Kolkata")
    p = subprocess.Popen(c.command(["--quiet", "--log", str(log), f"{f},{c.port},1,1,0"]),
                         env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not frames(c.sim) and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.3)  # waiting for a reply that does not come: no line written yet
    p.send_signal(signal.SIGTERM)
    status = p.wait(timeout=10)
    check(status == 143, f"status {status}")
    lines = log.read_text().splitlines()
    check(len(lines) == 1 and " run outcome=stopped status=143 " in lines[0], f"log {lines}")
    check(re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30 ", lines[0]), lines[0])


@case()
def a_killed_run_leaves_its_last_exchange_in_the_trace(c):
    """SIGKILL (taskkill /F under Windows) runs no handler: the trace must hold what was sent
    before the wait in which the run was killed."""
    f = c.file(FILE)
    trace = c.dir / "trace.log"
    c.start_sim(["--no-reply", "2-"])
    words = ["--quiet", "--trace", c.path(trace), f"{c.path(f)},{c.port},1,1,0"]
    if c.env.wine:
        become_subreaper()
    p = subprocess.Popen(c.command(words), env=c.program_env(), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while len(frames(c.sim)) < 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        check(len(frames(c.sim)) >= 2, f"frames {frames(c.sim)}")
        time.sleep(1.2)  # the first record waits for its reply, which never comes
        if c.env.wine:
            pids = children_named("zarnek.exe")
            check(pids, "zarnek.exe not found")
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
        else:
            p.kill()
        p.wait(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    text = trace.read_text(errors="replace") if trace.exists() else ""
    first = hexs(record(LINES[0]))
    check(f" tx len=7 hex={GREETING} " in text, f"no greeting in the trace: {text!r}")
    check(f"hex={first} " in text, f"the last record sent is not in the trace: {text!r}")


@case(native=False)
def names_outside_the_code_page_are_refused_as_trace_or_log(c):
    f = c.file(FILE)
    prices = c.file(b"keep me\r\n", "prices.txt")
    audit = c.file(b"keep me too\r\n", "audit.log")
    before = ini_bytes(c)
    for words in (["--trace", c.path(c.dir / "pr\u012bces.txt")],
                  ["--log", c.path(c.dir / "aud\u012bt.log")]):
        status, _, err, _, _ = c.run(["--quiet"] + words + [f"{c.path(f)},{c.port},1,1,0"],
                                     timeout=60)
        check(status == 2, f"{words}: status {status}")
        check("code page" in err, f"{words}: {err!r}")
    check(prices.read_bytes() == b"keep me\r\n", "prices.txt written")
    check(audit.read_bytes() == b"keep me too\r\n", "audit.log written")
    check(not (c.dir / "pr\u012bces.txt").exists(), "a trace was made")
    settings_untouched(c, before)


@case(native=False)
def a_com_device_is_no_log_or_trace(c):
    f = c.file(FILE)
    # COM1 to COM9 are device names in every directory; a higher port only by its device path.
    s = c.sim_on(4)
    other = c.env.port()
    s2 = c.sim_on(other)
    try:
        before = ini_bytes(c)
        for words in (["--log", "COM4"], ["--trace", "COM4"], ["--log", "\\\\.\\COM4"],
                      ["--log", f"\\\\.\\COM{other}"], ["--log", "CON"]):
            status, _, err, _, _ = c.run(["--quiet"] + words + [f"{c.path(f)},{c.port},1,1,0"],
                                         timeout=60)
            check(status == 2 and "not a file" in err, f"{words}: status {status}: {err!r}")
        settings_untouched(c, before)
    finally:
        s.stop()
        s2.stop()
    for sim in (s, s2):
        check(frames(sim) == [] and sim.held() == b"", f"another port got {frames(sim)}")
    check(not list(c.dir.glob("*COM*")) and not Path("COM4").exists(), "a file was made")
    # NUL stays allowed.
    c.start_sim(["--once"])
    status, _, err, _, _ = c.run(["--quiet", "--log", "NUL", f"{c.path(f)},{c.port},1,1,0"],
                                 timeout=60)
    check(status == 0, f"--log NUL: status {status}: {err}")


def main():
    return program_suite(case, "outputs", workers=6)


if __name__ == "__main__":
    sys.exit(main())
