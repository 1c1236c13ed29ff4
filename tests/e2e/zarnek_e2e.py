"""What the end-to-end suites, the benchmarks and the soak share: the frames a download must put
on the wire, zarnek-termsim on a pty (its wire log read by wire_log.py), a Wine prefix, the
test-only Win32 driver answering message boxes, the peak memory of a program that Wine's
start.exe hands on, the ways of running a program (on a pty among them), the whole program's
case (its own settings, port and simulators), and the case runner with the options every suite
takes."""

import argparse
import concurrent.futures
import ctypes
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import termios
import threading
import time
from pathlib import Path

from wire_log import WireLog

CAPTION = "Zarnek: 1.44"
GREETING = "56 4f 52 54 41 4e 0d"
END = "4f 56 45 52 0d"


def hexs(data: bytes) -> str:
    return " ".join(f"{b:02x}" for b in data)


def record(line: bytes) -> bytes:
    """The frame of one line, from the framing rules, independently of the program."""
    s = sum(line)
    high, low = (s >> 8) & 0xFF, s & 0xFF
    return line + bytes([0x0E if high == 0x0D else high, 0x0E if low == 0x0D else low, 0x0D])


def as_file(lines) -> bytes:
    """The lookup file of `lines`, each ended by CR LF."""
    return b"".join(l + b"\r\n" for l in lines)


LINES = [b"4006381333931;Pencil HB;0.45", b"4006381333948;Pencil 2B;0.49",
         b"4006381333955;Eraser;0.30"]
FILE = as_file(LINES)
ALL_FRAMES = [GREETING] + [hexs(record(l)) for l in LINES] + [END]


def numbered_lines(tag: bytes, count: int, width: int = 28):
    """`count` distinct lines of `width` bytes, each naming `tag` and its number."""
    return [(b"%s;%04d;" % (tag, i)).ljust(width, b"x") for i in range(count)]


def ini(name: str, port: int, rate="1", link="1", notify="0", encoding="utf-8") -> bytes:
    """A settings file: name, port, rate line, link line, notify flag, each ended by CR LF."""
    return f"{name}\r\n{port}\r\n{rate}\r\n{link}\r\n{notify}\r\n".encode(encoding)


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)



# An ordinary user of no group of the machine's, for the cases where another user takes a port.
NOBODY = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"]


def open_to_nobody(c, *files):
    """Lets the user nobody reach the case's files and its settings directory, and read the
    settings file: one it may not read would end its run before the port is tried."""
    for d in [c.dir] + list(c.dir.parents):
        if d == Path("/"):
            break
        os.chmod(d, os.stat(d).st_mode | stat.S_IXOTH | stat.S_IROTH)
    for d in [c.cfg, c.cfg / "zarnek"]:
        os.chmod(d, 0o755)
    if c.ini.exists():
        os.chmod(c.ini, 0o644)
    for f in files:
        os.chmod(f, 0o644)


def wait_for(what, cond, timeout=60, every=0.01):
    """Waits until cond() holds; fails after `timeout` seconds."""
    end = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(every)


# ---- the simulator ------------------------------------------------------------------------------

class Sim:
    """One zarnek-termsim, its pty linked at `link` (a COM port of the settings directory or of
    the Wine prefix); its records and wire log in a directory of its own under `case_dir`."""

    def __init__(self, termsim, case_dir: Path, link: Path, args=()):
        self.dir = Path(tempfile.mkdtemp(prefix="sim-", dir=case_dir))
        self.records = self.dir / "records.bin"
        self.wire = self.dir / "wire.log"
        cmd = [str(termsim), "--link", str(link), "--records", str(self.records),
               "--wire", str(self.wire)] + list(args)
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        first = self.proc.stdout.readline()
        m = re.match(r"pty: (\S+)", first)
        if not m:
            raise Failure(f"termsim did not start: {first!r} {self.proc.stderr.read()}")
        self.pty = m.group(1)
        self.summary = {}
        self.stopped = False

    def stop(self):
        """Ends the simulator (if it has not ended by itself) and returns its summary; once
        stopped, the same summary again."""
        if self.stopped:
            return self.summary
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        out, _ = self.proc.communicate(timeout=20)
        self.summary = summary_of(out)
        self.stopped = True
        return self.summary

    def log(self) -> WireLog:
        """Its wire log as far as it has been written."""
        return WireLog(self.wire)

    def frames(self):
        """Received frames in order, as (hex, rate)."""
        return [(e.hex, e["rate"]) for e in self.log().frames]

    def held(self) -> bytes:
        return self.records.read_bytes() if self.records.exists() else b""

    def held_lines(self):
        return self.held().split(b"\r\n")[:-1]

    def rates(self):
        """The rates that the frames arrived at."""
        return {e["rate"] for e in self.log().frames}

    def origin(self) -> float:
        """The CLOCK_MONOTONIC time, in ms, that its wire log's time 0 stands for."""
        origin = self.log().origin
        check(origin is not None, "no start line in the wire log")
        return origin


def summary_of(text: str) -> dict:
    """The fields of termsim's closing "summary" line."""
    return dict(kv.split("=", 1) for line in text.splitlines() if line.startswith("summary ")
                for kv in line.split()[1:])


def sim_summary(sim: subprocess.Popen, timeout: float) -> dict:
    """The summary of a termsim (started with stdout a text pipe) that ends by itself within
    `timeout`, or is ended then."""
    try:
        text, _ = sim.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        sim.send_signal(signal.SIGTERM)
        text, _ = sim.communicate(timeout=10)
    return summary_of(text)


TRACE_LINE = re.compile(r"^ *(\d+\.\d{3}) (\w+)(.*)$")


def parse_trace(path: Path):
    """(ms, event, fields, line) per line; checks that every line has the documented shape."""
    events = []
    for line in path.read_text().splitlines():
        m = TRACE_LINE.match(line)
        check(m, f"trace line {line!r}")
        fields = dict(re.findall(r'(\w[\w-]*)=("(?:[^"\\]|\\.)*"|(?:[0-9a-f]{2}(?: [0-9a-f]{2})*'
                                 r'(?= \w))|\S*)', m.group(3)))
        events.append((float(m.group(1)), m.group(2), fields, line))
    return events


# ---- Wine ---------------------------------------------------------------------------------------

def win_path(p) -> str:
    """A Unix path as the Windows program names it, through Wine's drive Z:."""
    return "Z:" + str(p).replace("/", "\\")


def wine_env(prefix: Path) -> dict:
    # Without Mono and Gecko: wineboot would otherwise ask to install them.
    return dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=")


def boot_wine(prefix: Path, registry=()) -> dict:
    """Makes the prefix, sets the (key, name, value) rows under HKCU\\Software\\Wine, waits for
    its services to settle, and returns the environment that runs programs in it."""
    env = wine_env(prefix)
    subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=240)
    for key, name, value in registry:
        subprocess.run(["wine", "reg", "add", f"HKCU\\Software\\Wine\\{key}", "/v", name, "/d",
                        value, "/f"], env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
    subprocess.run(["wineserver", "-w"], env=env, timeout=240)
    return env


def stop_wine(env: dict):
    subprocess.run(["wineserver", "-k"], env=env)


def own_wineserver(env: dict, prefix=()) -> subprocess.Popen:
    """A wineserver of our own for the prefix (`prefix`: e.g. a taskset command it runs under),
    persistent and in the foreground, so that its CPU time can be read between runs: every
    comm call of a program is a request to it."""
    server = subprocess.Popen(list(prefix) + ["wineserver", "-f", "-p"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return server


def cpu_of(pid: int) -> float:
    """User + system time (s) that a running process has taken so far."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


class Boxes:
    """zarnek-windriver in boxes mode: answers `count` message boxes of the caption with
    `answer`, printing a "box ..." line for each; the lines are taken with their arrival time."""

    def __init__(self, windriver, winenv, answer: str, count: int, timeout,
                 caption=CAPTION):
        self.proc = subprocess.Popen(
            ["wine", str(windriver), "boxes", caption, answer, str(count), str(timeout)],
            env=winenv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, encoding="utf-8",
            errors="replace")
        self.seen = []  # (time.monotonic(), line)
        self.reader = threading.Thread(target=self._follow, daemon=True)
        self.reader.start()

    def _follow(self):
        for line in self.proc.stdout:
            if line.startswith("box "):
                self.seen.append((time.monotonic(), line.strip()))

    def finish(self):
        """Once the program has ended every box it showed has been answered; a driver still
        waiting has seen fewer boxes than it was told to expect. Returns the (time, line)s."""
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(timeout=5)
        return self.seen

    def stop(self):
        """Ends a driver that may still wait for boxes that never came."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def become_subreaper():
    """zarnek.exe is started by start.exe and handed on to the nearest subreaper: being that
    lets this process wait for it and read its own peak memory and CPU time."""
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER


def children_named(name_part: str):
    """This process's children whose command line holds `name_part`."""
    me, found = str(os.getpid()), []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            stat = Path(f"/proc/{p}/stat").read_text()
            if stat[stat.rindex(")") + 2:].split()[1] != me:
                continue
            if name_part in Path(f"/proc/{p}/cmdline").read_bytes().decode(errors="replace"):
                found.append(int(p))
        except (OSError, ValueError, IndexError):
            continue
    return found


def screen_lines(output: bytes, columns: int, lines: int = 40):
    """What a terminal of `columns` by `lines` shows after `output`, line by line without the
    blanks at their ends: the program's drawing as a person sees it, wrapping included."""
    # Debian's python3-pyte, which only the suites that look at a terminal need; found in
    # Debian's own directory too when the suites run under another Python.
    try:
        import pyte
    except ImportError:
        import sys
        sys.path.append("/usr/lib/python3/dist-packages")
        import pyte
    screen = pyte.Screen(columns, lines)
    stream = pyte.ByteStream(screen)
    # The tty turns each LF into CR LF; the bytes read from the pty master already hold both.
    stream.feed(output)
    return [line.rstrip() for line in screen.display]


class PeakMemory:
    """The peak resident set of a running process (VmHWM), read until it ends. The ru_maxrss of
    wait4 would not do: a child keeps the high-water mark of the process it was forked from
    (here the test runner) across its exec."""

    def __init__(self, pid: int, every: float = 0.02):
        self.kb, self.pid, self.every, self.done = 0, pid, every, threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.done.is_set():
            try:
                for line in Path(f"/proc/{self.pid}/status").read_text().splitlines():
                    if line.startswith("VmHWM:"):
                        self.kb = max(self.kb, int(line.split()[1]))
            except (OSError, ValueError):
                pass
            self.done.wait(self.every)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.kb


# ---- running a program --------------------------------------------------------------------------

# What Wine's own loader says when it could not start a program at all, which it does now and
# then while many prefixes start at once (the program never ran: nothing was read or sent).
WINE_NOT_STARTED = "Application could not be started, or no application associated"


def run_captured(cmd, env, where: Path, timeout):
    """Runs cmd with its output in files, not pipes: the first Windows program of a prefix
    starts Wine's services, which inherit its standard handles and outlive it, so a pipe would
    never reach its end. A program that Wine itself could not start is started once more.
    Returns (status, stdout, stderr)."""
    for attempt in range(2):
        with tempfile.TemporaryFile(dir=where) as out, tempfile.TemporaryFile(dir=where) as err:
            status = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, timeout=timeout).returncode
            out.seek(0)
            err.seek(0)
            seen = (status, out.read().decode(errors="replace"), err.read().decode(errors="replace"))
        if not (cmd[0] == "wine" and status != 0 and WINE_NOT_STARTED in seen[1] + seen[2]):
            break
        time.sleep(0.5)
    return seen


class Measured:
    """What run_measured saw of one run."""

    def __init__(self, status, out, err, start, end, rss_kb, cpu):
        self.status, self.out, self.err = status, out, err
        self.start, self.end = start, end  # time.monotonic() at its start and once it had ended
        self.secs = end - start
        self.rss_kb = rss_kb  # peak resident set of the program itself
        self.cpu = cpu        # its user + system time, s


def run_measured(cmd, env, where: Path, timeout, child=None):
    """Runs cmd with its output in files (as run_captured) and takes the moment it ends with a
    blocking wait: a wait with a time limit polls, and may notice the end up to 50 ms late.
    With `child` (under Wine, where the status reaches start.exe but the resources are
    zarnek.exe's own), the program measured is the child of this subreaper whose command line
    holds that text. At `timeout` the program is killed."""
    with tempfile.TemporaryFile(dir=where) as out, tempfile.TemporaryFile(dir=where) as err:
        t0 = time.monotonic()
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)

        def kill():
            proc.kill()
            for pid in children_named(child) if child else ():
                os.kill(pid, signal.SIGKILL)

        killer = threading.Timer(timeout, kill)
        killer.start()
        try:
            pid = proc.pid
            if child:
                pid = None
                while pid is None:
                    found = children_named(child)
                    if found:
                        pid = found[0]
                    elif proc.poll() is not None:
                        raise Failure(f"{child} never started: status {proc.returncode}")
                    else:
                        time.sleep(0.005)
            peak = PeakMemory(pid)
            _, wstatus, usage = os.wait4(pid, 0)
            end = time.monotonic()
            peak.stop()
            status = proc.wait() if child else os.waitstatus_to_exitcode(wstatus)
            proc.returncode = status
        finally:
            killer.cancel()
        out.seek(0)
        err.seek(0)
        return Measured(status, out.read().decode(errors="replace"),
                        err.read().decode(errors="replace"), t0, end, peak.kb,
                        usage.ru_utime + usage.ru_stime)


def own_terminal():
    """In the child: a session of its own whose controlling terminal is its standard input."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def read_pty(master: int, answer=None, until=None, timeout=None, seen=None) -> bytearray:
    """What a program shows on the pty whose master end is `master`, read until the pty closes
    (every process holding its other end has ended or let it go). After each read,
    `answer(seen)` may give bytes to type. With `until`, the reader also looks every half
    second and ends once nothing has come for that long and until() holds, or after `timeout`
    seconds; without it, a read waits as long as the pty stays open. The bytes go into `seen`
    (a bytearray the caller may hold while this runs on a thread of its own)."""
    seen = bytearray() if seen is None else seen
    end = time.monotonic() + timeout if timeout is not None else None
    while end is None or time.monotonic() < end:
        if until is not None and not select.select([master], [], [], 0.5)[0]:
            if until():
                break
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
        typed = answer(seen) if answer else None
        if typed:
            os.write(master, typed)
    return seen


def run_on_pty(cmd, env, answer=None, until=None, timeout=None, controlling=False):
    """Runs cmd with a pty as its standard input, output and error (with `controlling` also as
    its controlling terminal, in a session of its own) and reads what it shows as read_pty
    does, `until` given the process. Returns the process, which may still run when `until`
    or `timeout` ended the reading, and the text it showed."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(cmd, env=env, stdin=slave, stdout=slave, stderr=slave,
                            preexec_fn=own_terminal if controlling else None)
    os.close(slave)
    try:
        seen = read_pty(master, answer, until and (lambda: until(proc)), timeout)
    finally:
        os.close(master)
    return proc, seen.decode(errors="replace")


def run_on_terminal(cmd, env, answers, timeout):
    """Runs cmd with a pty as its controlling terminal and standard input; types the next
    answer each time "[Y/n]" appears. stdout and stderr are captured apart."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(cmd, env=env, stdin=slave, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=own_terminal)
    os.close(slave)
    seen = bytearray()
    pending = list(answers)

    def answer(seen):
        typed = b""
        while pending and seen.count(b"[Y/n]") > len(answers) - len(pending):
            typed += pending.pop(0)
        return typed

    t = threading.Thread(target=read_pty, args=(master, answer), kwargs={"seen": seen},
                         daemon=True)
    t.start()
    try:
        out, err = proc.communicate(timeout=timeout)
    finally:
        os.close(master)
    err = err.decode(errors="replace") + "\n[terminal]\n" + seen.decode(errors="replace")
    return proc.returncode, out.decode(errors="replace"), err


# ---- the whole program --------------------------------------------------------------------------

class Env:
    """The program under test (zarnek natively, zarnek.exe under Wine with its prefix), the
    simulator and the COM ports handed out to the cases."""

    def __init__(self, args, work: Path, first_port=30):
        self.args = args
        self.termsim = args.termsim
        self.work = work
        self.wine = args.wine is not None
        self.program = Path(args.wine or args.program).resolve()
        self.windriver = Path(args.windriver) if args.windriver else None
        self.next_port = first_port
        self.lock = threading.Lock()
        self.winenv = None
        if self.wine:
            self.prefix = work / "wineprefix"
            self.winenv = boot_wine(self.prefix)

    def port(self):
        with self.lock:
            self.next_port += 1
            return self.next_port


class Case:
    """A case's directory, its own settings file, COM port and simulators. Natively the
    settings directory is made at once, so that a case may write its settings file; with
    `settings_dir` False only when a COM port is linked in it, for cases that look at what the
    program does without one."""

    def __init__(self, env: Env, name: str, settings_dir=True):
        self.env = env
        self.dir = env.work / name
        self.dir.mkdir()
        self.port = env.port()
        self.sim = None
        self.sims = []  # every simulator it started, stopped by finish() at the latest
        if env.wine:
            # The settings file lives beside the executable: each case has its own copy.
            self.exe = self.dir / env.program.name
            shutil.copy(env.program, self.exe)
            self.ini = self.dir / "Zarnek.ini"
        else:
            self.cfg = self.dir / "cfg"
            self.ini = self.cfg / "zarnek" / "Zarnek.ini"
            if settings_dir:
                self.ini.parent.mkdir(parents=True)

    def path(self, p: Path) -> str:
        return win_path(p) if self.env.wine else str(p)

    def link(self, port=None) -> Path:
        """Where COM `port` (the case's own by default) is linked."""
        port = port or self.port
        if self.env.wine:
            return self.env.prefix / "dosdevices" / f"com{port}"
        self.ini.parent.mkdir(parents=True, exist_ok=True)
        return self.cfg / "zarnek" / f"com{port}"

    def file(self, content: bytes, name="items.txt") -> Path:
        p = self.dir / name
        p.write_bytes(content)
        return p

    def start_sim(self, args=()):
        self.sim = self.sim_on(self.port, args)

    def sim_on(self, port, args=()):
        """A simulator on another COM port of the case; stop_sim() leaves it running."""
        sim = Sim(self.env.termsim, self.dir, self.link(port), list(args))
        self.sims.append(sim)
        return sim

    def program_env(self):
        if self.env.wine:
            return self.env.winenv
        return dict(os.environ, XDG_CONFIG_HOME=str(self.cfg))

    def command(self, words):
        if self.env.wine:
            return ["wine", str(self.exe)] + list(words)
        return [str(self.env.program)] + list(words)

    def boxes(self, answer, count, timeout=120):
        return Boxes(self.env.windriver, self.env.winenv, answer, count, timeout)

    def run(self, words, boxes=None, tty_answers=None, timeout=120):
        """Runs the program with the command-line words; returns (status, stdout, stderr,
        seconds, box lines). `boxes` = (answer, count) for the Win32 driver; `tty_answers`
        are typed on a terminal whenever the program asks."""
        cmd, env = self.command(words), self.program_env()
        driver = self.boxes(boxes[0], boxes[1], timeout) if boxes else None
        t0 = time.monotonic()
        if tty_answers is not None:
            status, out, err = run_on_terminal(cmd, env, tty_answers, timeout)
        else:
            status, out, err = run_captured(cmd, env, self.dir, timeout)
        secs = time.monotonic() - t0
        lines = [l for _, l in driver.finish()] if driver else []
        return status, out, err, secs, lines

    def frames(self):
        return [h for h, _ in self.sim.frames()]

    def stop_sim(self):
        return self.sim.stop() if self.sim else {}

    def finish(self):
        """Stops every simulator the case started, whatever its outcome."""
        for sim in self.sims:
            sim.stop()


# ---- the suite runner ---------------------------------------------------------------------------

class Cases:
    """A suite's cases in the order they are defined, each with its flags: `native` and `wine`
    say where it runs; a suite may add its own."""

    def __init__(self, **defaults):
        self.rows = []
        self.defaults = dict(native=True, wine=True, **defaults)

    def __call__(self, fn=None, **flags):
        """@case, or @case(flag=...)."""
        if fn is not None:
            return self.add(fn.__name__, fn)
        return lambda fn: self.add(fn.__name__, fn, **flags)

    def add(self, name, fn, **flags):
        self.rows.append((name, fn, dict(self.defaults, **flags)))
        return fn

    def select(self, only=None, wine=None):
        """The (name, fn, flags) rows whose name holds `only`, and that run under Wine or
        natively (`wine` None: everywhere)."""
        return [(n, fn, f) for n, fn, f in self.rows
                if (wine is None or f["wine" if wine else "native"]) and
                (not only or only in n)]


def arguments(program=True, required=()):
    """The options every suite takes; with `program`, those naming the program under test, of
    which the suite may require some (e.g. "wine")."""
    ap = argparse.ArgumentParser()
    if program:
        for name, meta, text in (
                ("program", None, "the native zarnek"),
                ("wine", "EXE", "zarnek.exe, run under Wine"),
                ("windriver", None, "zarnek-windriver.exe, for the message boxes")):
            ap.add_argument(f"--{name}", metavar=meta, required=name in required, help=text)
    ap.add_argument("--termsim", required=True)
    ap.add_argument("-k", dest="only", help="run the cases whose name holds this text")
    ap.add_argument("--keep", action="store_true", help="keep the work files")
    return ap


def work_dir(name: str) -> Path:
    return Path(tempfile.mkdtemp(prefix=f"zarnek-{name}-"))


def items(rows, make, finish=lambda c: None, alone=lambda flags: False):
    """(name, thunk, alone) per (name, fn, flags) row: the thunk makes the case's object with
    make(name), runs fn on it and finishes it whatever the outcome."""

    def thunk(name, fn):
        c = make(name)
        try:
            return fn(c)
        finally:
            finish(c)

    return [(n, lambda n=n, fn=fn: thunk(n, fn), alone(f)) for n, fn, f in rows]


def run_suite(cases, work: Path, keep: bool, workers: int = 1, wine_env=None, note=""):
    """Runs the (name, thunk[, alone]) items, `workers` at a time and those marked alone one at
    a time beside them; a thunk runs one case, raises Failure (or anything else: a crash of the
    harness fails its case too) and may return a figure (a text, printed after its result) or
    lines (printed under it). Prints one line per case, in order, and the closing count,
    removes the work files when every case passed (unless kept), and returns the exit status."""

    def run(item):
        name, thunk = item[0], item[1]
        t0 = time.monotonic()
        try:
            told = thunk()
            return name, None, time.monotonic() - t0, told
        except Failure as e:
            return name, str(e), time.monotonic() - t0, None
        except Exception as e:
            return name, f"{type(e).__name__}: {e}", time.monotonic() - t0, None

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool, \
            concurrent.futures.ThreadPoolExecutor(max_workers=1) as one:
        futures = [(one if len(item) > 2 and item[2] else pool).submit(run, item)
                   for item in cases]
        for fut in futures:
            name, error, secs, told = fut.result()
            failed += bool(error)
            if error:
                print(f"FAIL {name} ({secs:.1f} s): {error}", flush=True)
                continue
            figure = f": {told}" if isinstance(told, str) and told else ""
            print(f"ok   {name} ({secs:.1f} s){figure}", flush=True)
            for line in told if isinstance(told, (list, tuple)) else ():
                print(f"     {line}")
    if wine_env:
        stop_wine(wine_env)
    print(f"{len(cases) - failed} passed, {failed} failed{note}")
    if failed == 0 and not keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print(f"work files in {work}")
    return 1 if failed else 0


def program_suite(case, name, workers, wine_workers=1, ap=None, make=Case, alone=None,
                  first_port=30):
    """main() of a suite of whole-program cases: parses the options (`ap`, if the suite adds its
    own), makes the Env (a Wine prefix for zarnek.exe), and runs the cases selected for where the
    program runs, each on make(env, name), `workers` at a time natively, `wine_workers` under
    Wine (message boxes are seen by every driver in the prefix: there cases showing them run
    one at a time: those for which `alone(flags)` holds). Returns the exit status."""
    args = (ap or arguments()).parse_args()
    work = work_dir(name)
    env = Env(args, work, first_port)
    rows = case.select(args.only, wine=env.wine)
    return run_suite(items(rows, lambda n: make(env, n), Case.finish,
                           lambda flags: env.wine and alone is not None and alone(flags)),
                     work, args.keep, workers=wine_workers if env.wine else workers,
                     wine_env=env.winenv)
