#!/usr/bin/env python3
"""End-to-end tests of the whole program: zarnek (native) or zarnek.exe under Wine, run as a
batch caller runs it, against zarnek-termsim on a pty. Checks what reaches the terminal, the
notices (stderr natively, message boxes under Wine, read and answered by the test-only Win32
driver), the settings file and the exit status. Prints one line per case and a closing count."""

import argparse
import fcntl
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_e2e import END, GREETING, Failure, Sim, check, hexs, record, run_suite  # noqa: E402

CAPTION = "Zarnek: 1.44"
LINES = [b"4006381333931;Pencil HB;0.45", b"4006381333948;Pencil 2B;0.49",
         b"4006381333955;Eraser;0.30"]
FILE = b"".join(l + b"\r\n" for l in LINES)
ALL_FRAMES = [GREETING] + [hexs(record(l)) for l in LINES] + [END]


class Env:
    def __init__(self, args, work: Path):
        self.termsim = args.termsim
        self.work = work
        self.wine = args.wine is not None
        self.program = Path(args.wine or args.program)
        self.windriver = Path(args.windriver) if args.windriver else None
        self.next_port = 30
        self.lock = threading.Lock()
        if self.wine:
            self.prefix = work / "wineprefix"
            self.winenv = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                               WINEDLLOVERRIDES="mscoree,mshtml=")
            subprocess.run(["wineboot", "-i"], env=self.winenv, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
            subprocess.run(["wineserver", "-w"], env=self.winenv, timeout=240)

    def port(self):
        with self.lock:
            self.next_port += 1
            return self.next_port


class Case:
    def __init__(self, env: Env, name: str):
        self.env = env
        self.dir = env.work / name
        self.dir.mkdir()
        self.port = env.port()
        self.sim = None
        if env.wine:
            # The settings file lives beside the executable: each case has its own copy.
            self.exe = self.dir / "zarnek.exe"
            shutil.copy(env.program, self.exe)
            self.ini = self.dir / "Zarnek.ini"
        else:
            self.cfg = self.dir / "cfg"
            (self.cfg / "zarnek").mkdir(parents=True)
            self.ini = self.cfg / "zarnek" / "Zarnek.ini"

    def path(self, p: Path) -> str:
        return "Z:" + str(p).replace("/", "\\") if self.env.wine else str(p)

    def link(self) -> Path:
        if self.env.wine:
            return self.env.prefix / "dosdevices" / f"com{self.port}"
        return self.cfg / "zarnek" / f"com{self.port}"

    def file(self, content: bytes, name="items.txt") -> Path:
        p = self.dir / name
        p.write_bytes(content)
        return p

    def start_sim(self, args=()):
        self.sim = Sim(self.env, self.dir, self.link(), list(args))

    def run(self, words, boxes=None, tty_answers=None, timeout=120):
        """Runs the program with the command-line words; returns (status, stdout, stderr,
        seconds, box lines). `boxes` = (answer, count) for the Win32 driver; `tty_answers`
        are typed on a terminal whenever the program asks."""
        if self.env.wine:
            cmd = ["wine", str(self.exe)] + list(words)
            env = self.env.winenv
        else:
            cmd = [str(self.env.program)] + list(words)
            env = dict(os.environ, XDG_CONFIG_HOME=str(self.cfg))
        driver = None
        if boxes:
            driver = subprocess.Popen(
                ["wine", str(self.env.windriver), "boxes", CAPTION, boxes[0], str(boxes[1]),
                 str(timeout)], env=self.env.winenv, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL, encoding="utf-8", errors="replace")
        t0 = time.monotonic()
        if tty_answers is not None:
            status, out, err = run_on_terminal(cmd, env, tty_answers, timeout)
        else:
            status, out, err = run_captured(cmd, env, self.dir, timeout)
        secs = time.monotonic() - t0
        lines = []
        if driver:
            # The program has ended, so every box it showed has been answered; a driver still
            # waiting has seen fewer boxes than it was told to expect.
            try:
                out_d, _ = driver.communicate(timeout=5)
            except subprocess.TimeoutExpired:
                driver.kill()
                out_d, _ = driver.communicate()
            lines = [l for l in out_d.splitlines() if l.startswith("box ")]
        return status, out, err, secs, lines

    def frames(self):
        return [h for h, _ in self.sim.frames()]

    def stop_sim(self):
        return self.sim.stop() if self.sim else {}


def run_captured(cmd, env, where: Path, timeout):
    """Runs cmd with its output in files, not pipes: the first Windows program of a prefix
    starts Wine's services, which inherit its standard handles and outlive it, so a pipe would
    never reach its end."""
    with tempfile.TemporaryFile(dir=where) as out, tempfile.TemporaryFile(dir=where) as err:
        status = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return (status, out.read().decode(errors="replace"), err.read().decode(errors="replace"))


def run_on_terminal(cmd, env, answers, timeout):
    """Runs cmd with a pty as its controlling terminal and standard input; types the next
    answer each time "[Y/n]" appears. stdout and stderr are captured apart."""
    master, slave = pty.openpty()

    def own_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen(cmd, env=env, stdin=slave, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=own_terminal)
    os.close(slave)
    seen = bytearray()
    pending = list(answers)

    def converse():
        while True:
            try:
                chunk = os.read(master, 1024)
            except OSError:
                return
            if not chunk:
                return
            seen.extend(chunk)
            while pending and seen.count(b"[Y/n]") > len(answers) - len(pending):
                os.write(master, pending.pop(0))

    t = threading.Thread(target=converse, daemon=True)
    t.start()
    try:
        out, err = proc.communicate(timeout=timeout)
    finally:
        os.close(master)
    err = err.decode(errors="replace") + "\n[terminal]\n" + seen.decode(errors="replace")
    return proc.returncode, out.decode(errors="replace"), err


CASES = []


def case(wine=True, native=True):
    def wrap(fn):
        CASES.append((fn.__name__, fn, wine, native))
        return fn
    return wrap


def ini(name: str, port: int, rate: int, link: int, notify: int) -> bytes:
    return f"{name}\r\n{port}\r\n{rate}\r\n{link}\r\n{notify}\r\n".encode()


@case()
def unattended_download_completes_silently(c):
    f = c.file(FILE)
    c.start_sim()
    status, _, err, _, boxes = c.run([f"{c.path(f)},{c.port},1,1,0"],
                                     boxes=("yes", 1) if c.env.wine else None)
    c.stop_sim()
    check(status == 0, f"status {status}: {err}")
    check(c.frames() == ALL_FRAMES, f"frames {c.frames()}")
    check(c.sim.held() == FILE, "records held")
    check(c.ini.read_bytes() == ini(c.path(f), c.port, 1, 1, 0), f"settings {c.ini.read_bytes()!r}")
    check(not boxes and "Zarnek" not in err, f"no notice expected: {boxes} {err!r}")


@case()
def completed_download_is_announced(c):
    f = c.file(FILE)
    c.start_sim()
    status, _, err, _, boxes = c.run([f"{c.path(f)},{c.port},2,1,1"],
                                     boxes=("yes", 1) if c.env.wine else None)
    c.stop_sim()
    check(status == 0, f"status {status}: {err}")
    check(c.frames() == ALL_FRAMES, f"frames {c.frames()}")
    if c.env.wine:
        check(boxes == [f'box caption="{CAPTION}" text="Downloaded completely!" buttons=ok '
                        'default=1 icon=information'], f"boxes {boxes}")
    else:
        check(err == f"{CAPTION}: Downloaded completely!\n", f"stderr {err!r}")
    check(c.ini.read_bytes().endswith(b"\r\n1\r\n"), "notify flag saved")


@case()
def silent_terminal_asks_to_retry_and_fails(c):
    f = c.file(FILE)
    c.start_sim(["--silent"])
    status, _, err, secs, boxes = c.run([f"{c.path(f)},{c.port}"],
                                        boxes=("no", 2) if c.env.wine else None)
    c.stop_sim()
    check(status == 105, f"status {status}")
    check(c.frames() == [GREETING] * 3, f"frames {c.frames()}")
    if c.env.wine:
        check(boxes == [
            f'box caption="{CAPTION}" text="Terminal is not ready!" buttons=ok default=1 '
            'icon=exclamation',
            f'box caption="{CAPTION}" text="Failed to download!\\nWould you like to retry?" '
            'buttons=yes,no default=6 icon=question'], f"boxes {boxes}")
    else:
        check(err == f"{CAPTION}: error: Terminal is not ready!\n"
                     f"{CAPTION}: Failed to download!\n{CAPTION}: Would you like to retry?\n"
                     f"{CAPTION}: no terminal to ask; taken as No\n", f"stderr {err!r}")


@case()
def retry_answered_yes_sends_again_from_the_first_line(c):
    f = c.file(FILE)
    c.start_sim(["--no-reply", "1-3"])  # the first attempt's three greetings
    if c.env.wine:
        status, _, err, _, boxes = c.run([f"{c.path(f)},{c.port}"], boxes=("yes", 2))
    else:
        status, _, err, _, boxes = c.run([f"{c.path(f)},{c.port}"], tty_answers=[b"y\n"])
        check("[Y/n]" in err, f"no question on the terminal: {err!r}")
    c.stop_sim()
    check(status == 0, f"status {status}: {err}")
    check(c.frames() == [GREETING] * 3 + ALL_FRAMES, f"frames {c.frames()}")
    check(c.sim.held() == FILE, "records held")


@case(wine=False)
def retry_enter_means_yes_and_n_means_no(c):
    f = c.file(FILE)
    c.start_sim(["--no-reply", "1-6"])  # two attempts fail; Enter retries once, n gives up
    status, _, err, _, _ = c.run([f"{c.path(f)},{c.port}"], tty_answers=[b"\n", b"n\n"])
    c.stop_sim()
    check(status == 105, f"status {status}: {err}")
    check(c.frames() == [GREETING] * 6, f"frames {c.frames()}")
    check(err.count("Would you like to retry?") == 2, f"stderr {err!r}")


@case()
def record_never_acknowledged_ends_with_106(c):
    f = c.file(FILE)
    c.start_sim(["--no-reply", "3-"])
    status, _, err, _, boxes = c.run([f"{c.path(f)},{c.port}"],
                                     boxes=("no", 2) if c.env.wine else None)
    c.stop_sim()
    check(status == 106, f"status {status}")
    check(c.frames() == ALL_FRAMES[:2] + [hexs(record(LINES[1]))] * 11, f"frames {c.frames()}")
    if c.env.wine:
        check([b.split('text="')[1].split('"')[0] for b in boxes] ==
              ["Error on downloading!", "Failed to download!\\nWould you like to retry?"],
              f"boxes {boxes}")
    else:
        check(f"{CAPTION}: error: Error on downloading!" in err, f"stderr {err!r}")


@case()
def closed_pty_fails_fast_with_the_notice_of_its_frame(c):
    # The simulator closes the line once the second line's record has arrived: waiting out
    # eleven reply limits would take half a minute; the device is gone, so the attempt ends now.
    f = c.file(FILE)
    c.start_sim(["--close-after", "3"])
    status, _, err, secs, boxes = c.run([f"{c.path(f)},{c.port}"],
                                        boxes=("no", 2) if c.env.wine else None)
    c.stop_sim()
    check(status == 106, f"status {status}: {err}")
    shown = " ".join(boxes) if c.env.wine else err
    check("Error on downloading!" in shown and "Would you like to retry?" in shown,
          f"notices {shown!r}")
    limit = 8 if c.env.wine else 2  # Wine's start and the driver's answers take their time
    check(secs < limit, f"took {secs:.1f} s")


@case()
def failures_before_the_transfer_and_their_status(c):
    f = c.file(FILE)
    missing = c.dir / "missing.txt"
    rows = [
        ("file", [f"{c.path(missing)},{c.port}"], 101, "Can't open the file!"),
        ("port", [f"{c.path(f)},{c.port + 100}"], 102, "Can't open the COM port!"),
        ("cradle", [f"{c.path(f)},{c.port},1,2"], 103, "Can not configure the IR device!"),
    ]
    for what, words, want, text in rows:
        c.start_sim()
        status, _, err, _, boxes = c.run(words, boxes=("yes", 1) if c.env.wine else None)
        c.stop_sim()
        check(status == want, f"{what}: status {status}, want {want}")
        shown = boxes[0] if boxes else err
        check(text in shown, f"{what}: notice {shown!r}")
        if what != "cradle":
            check(c.frames() == [], f"{what}: nothing may be sent: {c.frames()}")


@case(wine=False)
def busy_port_is_refused(c):
    f = c.file(FILE)
    c.start_sim()
    holder = os.open(c.sim.pty, os.O_RDWR | os.O_NOCTTY)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        status, _, err, _, _ = c.run([f"{c.path(f)},{c.port}"])
    finally:
        os.close(holder)
    c.stop_sim()
    check(status == 102 and "Can't open the COM port!" in err, f"{status} {err!r}")
    check(c.frames() == [], "nothing sent")


@case(wine=False)
def blanks_inside_the_file_name_are_kept(c):
    f = c.file(FILE, name="my items.txt")
    c.start_sim()
    words = f"{c.path(f)} , {c.port} , 1".split(" ")  # as a batch file would pass them
    status, _, err, _, _ = c.run(words)
    c.stop_sim()
    check(status == 0, f"status {status}: {err}")
    check(c.ini.read_bytes().split(b"\r\n")[0] == str(f).encode(), f"{c.ini.read_bytes()!r}")


@case(wine=False)
def help_version_and_usage(c):
    status, out, _, _, _ = c.run(["--help"])
    check(status == 0 and "Exit status" in out and "106" in out, f"--help: {status} {out!r}")
    status, out, _, _, _ = c.run(["--version"])
    # The full version comes from the build (the install test holds it to CMake's); its first
    # two numbers are those of the captions.
    check(status == 0 and re.fullmatch(r"zarnek 1\.44\.\d+\n", out),
          f"--version: {status} {out!r}")
    status, _, err, _, _ = c.run([])
    check(status == 2 and "usage" in err, f"no arguments, no terminal: {status} {err!r}")
    check(not c.ini.exists(), "nothing saved")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", help="the native zarnek")
    ap.add_argument("--wine", metavar="EXE", help="zarnek.exe, run under Wine")
    ap.add_argument("--windriver", help="zarnek-windriver.exe, for the message boxes")
    ap.add_argument("--termsim", required=True)
    ap.add_argument("-k", dest="only")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    work = Path(tempfile.mkdtemp(prefix="zarnek-prog-"))
    env = Env(args, work)
    selected = [(n, fn) for n, fn, w, nat in CASES if (w if env.wine else nat) and
                (not args.only or args.only in n)]
    def thunk(fn, c):
        try:
            fn(c)
        finally:
            c.stop_sim()

    items = [(n, lambda fn=fn, c=Case(env, n): thunk(fn, c)) for n, fn in selected]
    # Message boxes are seen by every driver in the prefix: Windows cases run one at a time.
    return run_suite(items, work, args.keep, workers=1 if env.wine else 8,
                     wine_env=env.winenv if env.wine else None)

if __name__ == "__main__":
    sys.exit(main())
