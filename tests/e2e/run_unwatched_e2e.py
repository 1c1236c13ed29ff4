#!/usr/bin/env python3
"""End-to-end tests of unwatched runs: --quiet, --retries, --log, --trace, --list-ports and the
option grammar, natively or with zarnek.exe under Wine (batch files through `wine cmd /c`, the
test-only driver watching for windows); and natively the stop signals, a closed stderr and a
trace that cannot be written. Prints one line per case and a closing count."""

import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (ALL_FRAMES, FILE, GREETING, LINES, Cases, Sim, arguments,  # noqa: E402
                        check, hexs, ini, NOBODY, open_to_nobody, parse_trace, program_suite,
                        record, run_on_pty)

STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"
case = Cases()


def log_lines(path: Path):
    """(event, fields) per line of a run log; each line has the documented head."""
    out = []
    for line in path.read_text().splitlines():
        m = re.fullmatch(STAMP + r" zarnek 1\.44\.\d+ (notice|run) (.*)", line)
        check(m, f"log line {line!r}")
        out.append((m.group(1), dict(re.findall(r'([\w-]+)=("(?:[^"\\]|\\.)*"|\S*)',
                                                m.group(2)))))
    return out


def frames(sim):
    return [h for h, _ in sim.frames()]


def batch(c, lines, name="run.bat"):
    """Runs a batch file through `wine cmd /c`; returns its standard output."""
    bat = c.dir / name
    bat.write_bytes(("@echo off\r\n" + "\r\n".join(lines) + "\r\n").encode())
    out = c.dir / (name + ".out")
    with open(out, "wb") as o, open(c.dir / (name + ".err"), "wb") as e:
        subprocess.run(["wine", "cmd", "/c", c.path(bat)], env=c.env.winenv,
                       stdin=subprocess.DEVNULL, stdout=o, stderr=e, timeout=300)
    return out.read_bytes().decode(errors="replace").replace("\r\n", "\n")


class WindowWatch:
    """The test-only driver, printing every process named zarnek.exe and every window one of
    them owns until it is stopped."""

    def __init__(self, c):
        self.c = c
        n = len(list(c.dir.glob("windows*.txt")))
        self.stop_file = c.dir / f"stop-watching{n}"
        self.out = c.dir / f"windows{n}.txt"
        self.proc = subprocess.Popen(
            ["wine", str(c.env.windriver), "windows", "zarnek.exe", c.path(self.stop_file),
             "600"], env=c.env.winenv, stdout=open(self.out, "wb"), stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while b"watching" not in self.out.read_bytes() and time.monotonic() < deadline:
            time.sleep(0.05)

    def finish(self):
        self.stop_file.write_bytes(b"")
        self.proc.wait(timeout=60)
        text = self.out.read_text()
        return ([l for l in text.splitlines() if l.startswith("process ")],
                [l for l in text.splitlines() if l.startswith("window ")])


def quiet_words(c, log, fields):
    return ["--quiet", "--log", c.path(log), fields]


@case()
def quiet_runs_tell_every_outcome_by_status_and_log(c):
    """A success and each failure a batch caller meets: written, logged, never waiting."""
    f = c.file(FILE)
    log = c.dir / "run.log"
    ok_port, silent_port, nak_port, absent_port = c.port, c.env.port(), c.env.port(), c.env.port()
    ok = c.sim_on(ok_port, ["--once"])
    silent = c.sim_on(silent_port, ["--no-reply", "1-"])
    nak = c.sim_on(nak_port, ["--reply", "2-=NAK"])
    runs = [  # (fields, status, notice kinds)
        (f"{c.path(f)},{ok_port},1,1,1", 0, ["1"]),
        (f"{c.path(c.dir / 'none.txt')},{ok_port},1,1,1", 101, ["-101"]),
        (f"{c.path(f)},{absent_port},1,1,1", 102, ["-102"]),
        (f"{c.path(f)},{silent_port},1,1,1", 105, ["-105", "-107"]),
        (f"{c.path(f)},{nak_port},1,1,1", 106, ["-106", "-107"]),
    ]
    if c.env.wine:
        watch = WindowWatch(c)
        lines = []
        for fields, _, _ in runs:
            words = " ".join(quiet_words(c, log, fields))
            lines += [f"{c.path(c.exe)} {words} 2>>{c.path(c.dir / 'notices.txt')}",
                      "echo status %ERRORLEVEL%"]
        out = batch(c, lines)
        processes, windows = watch.finish()
        statuses = [int(s) for s in re.findall(r"status (\d+)", out)]
        err = (c.dir / "notices.txt").read_bytes().decode().replace("\r\n", "\n")
        # The driver saw the runs that lasted (the process lists are polled), and no window.
        check(len(processes) >= 3, f"processes seen {processes}")
        check(windows == [], f"windows {windows}")
    else:
        statuses, err = [], ""
        for fields, _, _ in runs:
            status, _, e, _, _ = c.run(quiet_words(c, log, fields), timeout=60)
            statuses.append(status)
            err += e
    for s in (ok, silent, nak):
        s.stop()
    check(statuses == [r[1] for r in runs], f"statuses {statuses}")
    check(frames(ok) == ALL_FRAMES, f"frames {frames(ok)}")
    check(frames(silent) == [GREETING] * 3, f"frames {frames(silent)}")
    check(frames(nak) == [GREETING] + [hexs(record(LINES[0]))] * 11, f"frames {frames(nak)}")
    # Every notice written as the Linux build writes it, and the question answered No.
    for text in ["Zarnek: 1.44: Downloaded completely!", "Zarnek: 1.44: error: Can't open the file!",
                 "Zarnek: 1.44: error: Can't open the COM port!",
                 "Zarnek: 1.44: error: Terminal is not ready!",
                 "Zarnek: 1.44: error: Error on downloading!",
                 "Zarnek: 1.44: Failed to download!\nZarnek: 1.44: Would you like to retry?\n"
                 "Zarnek: 1.44: No: no retries (--retries 0)"]:
        check(text in err, f"{text!r} not in {err!r}")
    events = log_lines(log)
    passes = [e[1] for e in events if e[0] == "run"]
    check([int(p["status"]) for p in passes] == [r[1] for r in runs], f"log {passes}")
    kinds = []
    for e in events:
        if e[0] == "notice":
            kinds.append(e[1]["kind"])
        else:
            want = next(r for r in runs if r[1] == int(e[1]["status"]))
            check(kinds == want[2], f"notices before status {want[1]}: {kinds}")
            kinds = []
    first = passes[0]
    check(first["outcome"] == "completed" and first["records"] == "3" and
          first["bytes"] == str(sum(len(l) for l in LINES)) and first["attempts"] == "1" and
          first["port"] == str(ok_port) and first["rate"] == "115200" and
          first["link"] == "direct" and first["file"] == '"' +
          c.path(f).replace("\\", "\\\\") + '"', f"{first}")
    check(all(p["outcome"] == "failed" for p in passes[1:]), f"{passes}")
    check([p["attempts"] for p in passes] == ["1", "0", "0", "1", "1"], f"{passes}")
    question = [e[1] for e in events if e[0] == "notice" and e[1]["kind"] == "-107"]
    check(all(q.get("answer") == "no" for q in question) and len(question) == 2, f"{question}")
    if c.env.wine:
        # The same failure without --quiet is a box, which the watcher does see: it is able to.
        watch = WindowWatch(c)
        status, _, _, _, boxes = c.run([f"{c.path(c.dir / 'none.txt')},{ok_port}"],
                                       boxes=("yes", 1))
        _, windows = watch.finish()
        check(status == 101 and len(boxes) == 1, f"{status} {boxes}")
        check(any('class="#32770"' in w for w in windows), f"windows {windows}")


@case()
def retries_answer_yes_then_no(c):
    """Silent for the first two attempts (three greetings each): --retries 2 gets through,
    --retries 1 gives up after its second attempt."""
    f = c.file(FILE)
    log = c.dir / "run.log"
    s = c.sim_on(c.port, ["--no-reply", "1-6"])
    status, _, err, _, _ = c.run(["--quiet", "--retries", "2", "--log", c.path(log),
                                  f"{c.path(f)},{c.port},1,1,0"], timeout=120)
    s.stop()
    err = err.replace("\r\n", "\n")
    check(status == 0, f"status {status}: {err}")
    check(frames(s) == [GREETING] * 6 + ALL_FRAMES, f"frames {frames(s)}")
    check("Zarnek: 1.44: Yes: retry 1 of 2\n" in err and "Zarnek: 1.44: Yes: retry 2 of 2\n" in err,
          err)
    events = log_lines(log)
    check([(e[0], e[1].get("kind"), e[1].get("answer")) for e in events] ==
          [("notice", "-105", None), ("notice", "-107", "yes")] * 2 + [("run", None, None)],
          f"{events}")
    check(events[-1][1]["attempts"] == "3" and events[-1][1]["status"] == "0", f"{events[-1]}")
    s = c.sim_on(c.port, ["--no-reply", "1-6"])
    status, _, err, _, _ = c.run(["--quiet", "--retries", "1", f"{c.path(f)},{c.port},1,1,0"],
                                 timeout=120)
    s.stop()
    check(status == 105, f"status {status}: {err}")
    check(frames(s) == [GREETING] * 6, f"frames {frames(s)}")
    check("Zarnek: 1.44: No: retries used up (1 of 1)" in err, err)


@case()
def bad_options_are_usage_and_save_nothing(c):
    f = c.file(FILE)
    saved = ini(c.path(f), 4, 2, 1, 0)
    c.ini.write_bytes(saved)
    t = c.path(c.dir / "t.log")
    for words in [["--retries", "100", "--quiet", f"{c.path(f)},{c.port}"],
                  ["--retries", "2", f"{c.path(f)},{c.port}"],
                  ["--quiet"], ["--bogus", f"{c.path(f)},{c.port}"], ["--log"],
                  [f"{c.path(f)},{c.port},1,1,0", "--trace", t],
                  [f"{c.path(f)}", "--trace", t],
                  ["--trace", c.path(f)],
                  ["--trace", c.path(f), f"{c.path(f)},{c.port}"],
                  ["--log", c.path(f), f"{c.path(f)},{c.port}"],
                  ["--trace", c.path(c.ini), f"{c.path(f)},{c.port}"],
                  ["--trace", t, "--log", t, f"{c.path(f)},{c.port}"],
                  ["--log", c.path(c.dir / "no" / "such.log"), f"{c.path(f)},{c.port}"]]:
        status, out, err, _, _ = c.run(words, timeout=60)
        check(status == 2, f"{words}: status {status} {err!r}")
        check(c.ini.read_bytes() == saved, f"{words}: settings {c.ini.read_bytes()!r}")
        check(f.read_bytes() == FILE, f"{words}: the lookup file changed")
        check(not (c.dir / "t.log").exists(), f"{words}: a trace was written")
    # The settings file under another name is still the settings file.
    other = (c.path(c.dir) + "\\.\\Zarnek.ini") if c.env.wine else str(c.ini.parent / ".." /
                                                                        "zarnek" / "Zarnek.ini")
    status, _, err, _, _ = c.run(["--trace", other, f"{c.path(f)},{c.port}"], timeout=60)
    check(status == 2 and "settings file" in err, f"{status} {err!r}")
    check(c.ini.read_bytes() == saved, "settings changed")


@case()
def trace_tx_lines_are_the_frames_received(c):
    """The trace of a download on this build; with --native-program under Wine the same
    download traced by both builds gives the same events."""
    events, sent = traced_download(c, c.env.program if not c.env.wine else c.exe, c.env.wine)
    tx = [e[2]["hex"] for e in events if e[1] == "tx"]
    check(tx == sent == ALL_FRAMES, f"tx {tx}\nframes {sent}")
    other = c.env.args.native_program
    if c.env.wine and other:
        native_events, _ = traced_download(c, Path(other), False, port=c.env.port())
        a, b = shape(events), shape(native_events)
        check(a == b, "Windows and Linux traces differ:\n" + "\n".join(
            f"{x!r:60} {y!r}" for x, y in zip(a + [None] * len(b), b + [None] * len(a))
            if x != y))


def traced_download(c, program, wine, port=None):
    port = port or c.port
    f = c.file(FILE, name=f"items{port}.txt")
    trace = c.dir / f"trace{port}.log"
    s = c.sim_on(port, ["--once"]) if wine else None
    if not wine:
        (c.dir / "cfg" / "zarnek").mkdir(parents=True, exist_ok=True)
        s = Sim(c.env.termsim, c.dir, c.dir / "cfg" / "zarnek" / f"com{port}", ["--once"])
        env = dict(os.environ, XDG_CONFIG_HOME=str(c.dir / "cfg"))
        p = subprocess.run([str(program), "--quiet", "--trace", str(trace), f"{f},{port},1,1,1"],
                           env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        status = p.returncode
    else:
        status, _, _, _, _ = c.run(["--quiet", "--trace", c.path(trace),
                                    f"{c.path(f)},{port},1,1,1"])
    s.stop()
    check(status == 0, f"status {status}")
    return parse_trace(trace), frames(s)


def shape(events):
    """The events without their times, paths and write durations; the reads that arrived as
    one reply taken together, since how a reply splits into reads is the line's timing."""
    out = []
    for _, name, fields, _ in events:
        if name == "rx" and out and out[-1][0] == "rx":
            out[-1] = ("rx", out[-1][1] + " " + fields["hex"])
            continue
        keep = {k: v for k, v in fields.items() if k not in ("path", "port", "took", "text", "len")}
        out.append((name, keep.pop("hex", "")) if name in ("tx", "rx") else
                   (name, " ".join(f"{k}={v}" for k, v in sorted(keep.items()))))
    return out


@case()
def list_ports_and_the_caller_sees_help_and_version(c):
    if not c.env.wine:
        status, out, _, _, _ = c.run(["--list-ports"])
        check(status == 0 and out, f"{status} {out!r}")
        return
    here, there, gone = c.port, c.env.port(), c.env.port()
    s1, s2 = c.sim_on(here), c.sim_on(there)
    dangling = c.env.prefix / "dosdevices" / f"com{gone}"
    dangling.symlink_to(c.dir / "unplugged")
    try:
        status, out, err, _, _ = c.run(["--list-ports"])
    finally:
        dangling.unlink()
        s1.stop()
        s2.stop()
    listed = re.findall(r"^COM(\d+)\b", out, re.M)
    check(status == 0 and str(here) in listed and str(there) in listed, f"{status} {out!r}")
    check(str(gone) not in listed, f"COM{gone} has no device: {out!r}")
    check(f"COM{here}  " + str(c.env.prefix / "dosdevices" / f"com{here}") in out, out)
    check(s1.frames() == [] and s2.frames() == [], "a port was written")
    # Through a batch file's redirection, and through the redirection Wine gives the program.
    out = batch(c, [f"{c.path(c.exe)} --version > {c.path(c.dir / 'v.txt')}",
                    "echo status %ERRORLEVEL%",
                    f"{c.path(c.exe)} --help > {c.path(c.dir / 'h.txt')}",
                    "echo status %ERRORLEVEL%",
                    f"{c.path(c.exe)} --bogus 2> {c.path(c.dir / 'u.txt')}",
                    "echo status %ERRORLEVEL%"])
    check(re.findall(r"status (\d+)", out) == ["0", "0", "2"], out)
    check(re.fullmatch(rb"zarnek 1\.44\.\d+\r\n", (c.dir / "v.txt").read_bytes()),
          f"{(c.dir / 'v.txt').read_bytes()!r}")
    check(b"usage: zarnek.exe" in (c.dir / "h.txt").read_bytes(), "help")
    check(b"unknown option --bogus" in (c.dir / "u.txt").read_bytes(), "usage error")
    status, out, _, _, _ = c.run(["--help"])
    check(status == 0 and "Exit status" in out and "--retries N" in out, f"{status} {out!r}")
    # Started from cmd in a console, with nothing redirected: the text reaches that console.
    out = on_console(c, ["wine", "cmd", "/c", f"{c.path(c.exe)} --version"])
    check(re.search(r"zarnek 1\.44\.\d+", out), f"console {out!r}")
    check(not c.ini.exists(), "settings saved")


def on_console(c, cmd):
    """Runs cmd with a pty as its terminal (Wine makes it the console); returns what it showed
    once every process on the pty has let it go."""
    p, seen = run_on_pty(cmd, c.env.winenv)
    p.wait(timeout=60)
    return seen


@case(native=False)
def list_ports_shows_the_ftdi_latency_timer(c):
    """Two ports of FTDI's driver as its setup leaves them in the registry (PortName and
    LatencyTimer in the device's Device Parameters key): the timer is shown, and said to be
    too slow when above 1 ms; a port of another driver shows none."""
    ports = {"16": c.env.port(), "1": c.env.port(), "": c.env.port()}
    ports_class = "{4D36E978-E325-11CE-BFC1-08002BE10318}"
    keys = []

    def reg(*words):
        subprocess.run(["wine", "reg"] + list(words) + ["/f"], env=c.env.winenv, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    try:
        for latency, n in ports.items():
            bus = "FTDIBUS" if latency else "ACPI"
            key = f"HKLM\\System\\CurrentControlSet\\Enum\\{bus}\\ZARNEKTEST{n}\\0000"
            keys.append(key)
            reg("add", key, "/v", "ClassGUID", "/d", ports_class)
            reg("add", key, "/v", "FriendlyName", "/d", f"Test Port (COM{n})")
            reg("add", key + "\\Device Parameters", "/v", "PortName", "/d", f"COM{n}")
            if latency:
                reg("add", key + "\\Device Parameters", "/v", "LatencyTimer", "/t",
                    "REG_DWORD", "/d", latency)
        subprocess.run(["wineserver", "-w"], env=c.env.winenv, timeout=120)
        status, out, _, _, _ = c.run(["--list-ports"])
    finally:
        for key in keys:
            reg("delete", key.rsplit("\\", 1)[0])
    lines = {int(m.group(1)): m.group(2) for m in re.finditer(r"^COM(\d+)  (.*?)\r?$", out, re.M)}
    check(status == 0, f"status {status}")
    check(lines.get(ports["16"]) == "Test Port  FTDI latency timer 16 ms (above 1 ms: every "
          "reply waits up to that long; set it to 1)", f"16 ms: {out!r}")
    check(lines.get(ports["1"]) == "Test Port  FTDI latency timer 1 ms", f"1 ms: {out!r}")
    check(lines.get(ports[""]) == "Test Port", f"another driver: {out!r}")


@case(wine=False)
def stop_signal_gives_the_port_back_to_another_user(c):
    f = c.file(FILE)
    trace = c.dir / "trace.log"
    s = c.sim_on(c.port, ["--no-reply", "1"])
    before = subprocess.run(["stty", "-F", s.pty, "-g"], capture_output=True, text=True).stdout
    env = dict(os.environ, XDG_CONFIG_HOME=str(c.cfg))
    log = c.dir / "run.log"
    p = subprocess.Popen([str(c.env.program), "--log", str(log), "--trace", str(trace),
                          f"{f},{c.port},5,1,0"],
                         env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not s.frames() and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.3)  # waiting for the reply that does not come
    saved = c.ini.read_bytes()
    p.send_signal(signal.SIGTERM)
    status = p.wait(timeout=10)
    check(status == 128 + signal.SIGTERM, f"status {status}")
    names = [e[1] for e in parse_trace(trace)]
    check(names[:3] == ["open", "apply", "timeouts"] and names[-1] == "stop", f"{names}")
    check(c.ini.read_bytes() == saved, "settings file changed")
    events = log_lines(log)
    check(len(events) == 1 and events[0][0] == "run", f"log {events}")
    check({k: events[0][1][k] for k in ("outcome", "status", "attempts", "rate")} ==
          {"outcome": "stopped", "status": "143", "attempts": "1", "rate": "9600"},
          f"log {events}")
    after = subprocess.run(["stty", "-F", s.pty, "-g"], capture_output=True, text=True).stdout
    # Another user, who may open the device but is not root, gets the port at once.
    os.chmod(s.pty, 0o666)
    open_to_nobody(c, f)
    other = subprocess.run(NOBODY + [str(c.env.program), f"{f},{c.port},5,1,0"], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    completed = subprocess.run(["stty", "-F", s.pty, "-g"], capture_output=True,
                               text=True).stdout
    s.stop()
    check(other.returncode == 0, f"status {other.returncode}: {other.stderr!r}")
    check(frames(s) == [GREETING] + ALL_FRAMES, f"frames {frames(s)}")
    # The stop left the line raw as the run set it, as the completed run leaves it.
    check(after == completed, f"line settings after the stop {after!r}, after a run "
                              f"{completed!r}")


@case(wine=False)
def closed_stderr_and_an_unwritable_trace_keep_the_download(c):
    f = c.file(FILE)
    s = c.sim_on(c.port, ["--once"])
    r, w = os.pipe()
    os.close(r)
    env = dict(os.environ, XDG_CONFIG_HOME=str(c.cfg))
    p = subprocess.run([str(c.env.program), f"{f},{c.port},1,1,1"], env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=w, timeout=60)
    os.close(w)
    s.stop()
    check(p.returncode == 0, f"status {p.returncode}")
    check(frames(s) == ALL_FRAMES, f"frames {frames(s)}")
    s = c.sim_on(c.port, ["--once"])
    status, _, err, _, _ = c.run(["--trace", "/dev/full", "--quiet", f"{f},{c.port},1,1,1"])
    s.stop()
    check(status == 0 and frames(s) == ALL_FRAMES, f"status {status}, frames {frames(s)}")
    check("the trace file /dev/full could not be written whole: No space left on device" in err,
          err)


def main():
    ap = arguments()
    ap.add_argument("--native-program", help="under Wine: the native zarnek, to compare traces")
    # The window watcher sees every zarnek.exe of the prefix: Windows cases run one at a time.
    return program_suite(case, "unwatched", workers=8, ap=ap)


if __name__ == "__main__":
    sys.exit(main())
