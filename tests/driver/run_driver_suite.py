#!/usr/bin/env python3
"""The native program on the kernel's own serial drivers: the 16550 (/dev/ttyS0) and an FTDI
USB adapter (/dev/ttyUSB0, ftdi_sio) in a QEMU guest, each port's host end a pty of
zarnek-termsim pacing at the rate the guest set. What a pty never shows is checked here: the
modem lines through a real driver, the low-latency mode, the kernel's line settings at the
first open, exclusive mode on a real last close, a stop signal, and an adapter pulled out.

Cases share a boot where the simulator behind the ports is the same: one boot with a plain
terminal behind both ports, then two with the cradle's transceiver at 9600 and at 38400."""

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

import guest  # noqa: E402
from zarnek_e2e import Failure, as_file, check, parse_trace  # noqa: E402

# Port numbers in the guest: COM1 is /dev/ttyS0 by default; COM5 is mapped to the adapter.
PORTS = {"uart": 1, "ftdi": 5}
RATE_FIELD = {115200: 1, 57600: 2, 38400: 3, 19200: 4, 9600: 5}
OTHER_USER = 1000

SMALL = [b"4006381333931;Pencil HB;0.45", b"4006381333948;Pencil 2B;0.49",
         b"4006381333955;Eraser;0.30"]
# Long enough at 9600 to be stopped or unplugged in the middle: about 8 s on the wire.
BIG = [b"%013d;Item number %05d;%d.%02d" % (4006381000000 + i, i, i % 50, i % 100)
       for i in range(200)]
FILES = {"data/small.txt": as_file(SMALL), "data/big.txt": as_file(BIG)}


class Sim:
    """zarnek-termsim behind one port, for a whole boot: its records and wire log grow with
    every download, so each run is judged by what it added."""

    def __init__(self, termsim, where: Path, args):
        where.mkdir(parents=True, exist_ok=True)
        self.records = where / "records.bin"
        self.wire = where / "wire.log"
        self.proc = subprocess.Popen(
            [termsim, "--pace", "line", "--records", str(self.records), "--wire",
             str(self.wire)] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True)
        m = re.match(r"pty: (\S+)", self.proc.stdout.readline())
        if not m:
            raise Failure(f"termsim did not start: {self.proc.stderr.read()}")
        self.pty = m.group(1)

    def position(self):
        """Where the records and the wire log stand at this moment."""
        size = lambda p: p.stat().st_size if p.exists() else 0
        return size(self.records), size(self.wire)

    def mark(self):
        """Where the records and the wire log stand once the line is quiet: what a run that
        ended by a signal had already handed to the port still reaches the terminal."""
        last, quiet_since = None, time.monotonic()
        while time.monotonic() - quiet_since < 0.3:
            now = self.wire.stat().st_size if self.wire.exists() else 0
            if now != last:
                last, quiet_since = now, time.monotonic()
            time.sleep(0.05)
        size = lambda p: p.stat().st_size if p.exists() else 0
        return size(self.records), size(self.wire)

    def since(self, mark):
        """(records held, wire lines) added since `mark`."""
        time.sleep(0.2)  # the last reply's line is written as it leaves
        rec = self.records.read_bytes()[mark[0]:] if self.records.exists() else b""
        wire = self.wire.read_bytes()[mark[1]:].decode(errors="replace").splitlines()
        return rec, wire

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()


def frames(wire_lines):
    """(hex, rate, kind, action) of every frame in these wire lines."""
    out = []
    for line in wire_lines:
        m = re.match(r"\S+ frame=\d+ rate=(\d+) len=\d+ hex=([0-9a-f ]*?) kind=(\w+) "
                     r"action=(\w+)", line)
        if m:
            out.append((m.group(2), int(m.group(1)), m.group(3), m.group(4)))
    return out


class Boot:
    """One guest with a termsim behind each port; `sim_args` per device."""

    def __init__(self, suite, name, sim_args):
        self.suite = suite
        self.dir = suite.work / name
        self.dir.mkdir(parents=True, exist_ok=True)
        self.sims = {dev: Sim(suite.termsim, self.dir / dev, args)
                     for dev, args in sim_args.items()}
        self.runs = 0
        try:
            self.g = guest.boot(suite.vmlinux, suite.initramfs, self.dir,
                                {d: s.pty for d, s in self.sims.items()}, suite.accel)
            self.g.sh("while [ ! -e /dev/ttyUSB0 ]; do sleep 0.05; done", timeout=30)
            for uid in (0, OTHER_USER):
                home = f"/home/u{uid}"
                self.g.sh(f"mkdir -p {home}/zarnek && ln -sf /dev/ttyUSB0 {home}/zarnek/com5 && "
                          f"chown -R {uid}:{uid} {home}")
            self.g.sh("chmod 666 /dev/ttyS0 /dev/ttyUSB0")
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if getattr(self, "g", None) is not None:
            self.g.stop()
        for s in self.sims.values():
            s.stop()

    def command(self, dev, rate, file="small", link=1, uid=0, retries=None, watch=False):
        """The guest's shell line of one run, and its number (for its trace, log and output)."""
        self.runs += 1
        n = self.runs
        opts = "--quiet" + (f" --retries {retries}" if retries is not None else "")
        run = (f"/bin/zarnek {opts} --trace /tmp/trace.{n} --log /tmp/log.{n} "
               f"/data/{file}.txt,{PORTS[dev]},{RATE_FIELD[rate]},{link},0")
        if uid != 0:
            run = f"/bin/guest-helper asuser {uid} {run}"
        if watch:
            run = f"/bin/guest-helper watch {guest.GUEST_TTYS[dev]} /tmp/watch.{n} {run}"
        line = f"cd /tmp && env XDG_CONFIG_HOME=/home/u{uid} {run} >/tmp/out.{n} 2>&1"
        return line, n

    def run(self, dev, rate, timeout=120, **kw):
        """Runs zarnek to its end; returns (status, run number)."""
        line, n = self.command(dev, rate, **kw)
        status, _ = self.g.sh(line, timeout=timeout, check=False)
        return status, n

    def start(self, dev, rate, **kw):
        line, n = self.command(dev, rate, **kw)
        self.g.sh(f"{line} & echo $! > /tmp/pid.{n}")
        return n

    def wait(self, n, timeout=120):
        _, out = self.g.sh(f"wait $(cat /tmp/pid.{n}); echo status=$?", timeout=timeout)
        return int(re.search(r"status=(\d+)", out).group(1))

    def text(self, path):
        status, out = self.g.sh(f"cat {path}", check=False)
        return out if status == 0 else ""

    def trace(self, n):
        t = self.dir / f"trace.{n}"
        t.write_text(self.text(f"/tmp/trace.{n}"))
        return parse_trace(t)

    def line_settings(self, dev):
        _, out = self.g.sh(f"/bin/guest-helper line {guest.GUEST_TTYS[dev]}")
        return dict(kv.split("=") for kv in out.split())

    def watched(self, n):
        """(DTR, RTS) states in the order seen, and the other values the watch noted."""
        states, values = [], {}
        for line in self.text(f"/tmp/watch.{n}").splitlines():
            m = re.search(r"lines dtr=(\d) rts=(\d)", line)
            if m:
                states.append(m.group(1) + m.group(2))
            for k, v in re.findall(r"(lowlatency|latency_timer)=(-?\d+)", line):
                values.setdefault(k, []).append(int(v))
        return states, values


def meant_states(trace):
    """(DTR, RTS) of every apply the program made, in order, repeats folded."""
    out = []
    for _, event, fields, _ in trace:
        if event == "apply":
            s = ("1" if fields.get("dtr") == "on" else "0") + \
                ("1" if fields.get("rts") == "on" else "0")
            if not out or out[-1] != s:
                out.append(s)
    return out


def check_download(boot, dev, mark, lines, rate):
    """The download added exactly `lines` to the terminal, every frame at `rate`, each frame
    accepted: nothing but the program's frames reached the terminal."""
    held, wire = boot.sims[dev].since(mark)
    check(held == as_file(lines), f"{dev}: held {len(held)} bytes, not the file's "
                                  f"{len(as_file(lines))}")
    fs = frames(wire)
    check(fs and fs[0][2] == "greeting", f"{dev}: the first frame is {fs[:1]}")
    check({r for _, r, _, _ in fs} == {rate}, f"{dev}: frames at {sorted({r for _, r, _, _ in fs})}")
    bad = [f for f in fs if f[3] != "ack"]
    check(not bad, f"{dev}: frames not acknowledged: {bad[:3]}")
    return fs


def raw(settings):
    return all(settings[k] == "0" for k in ("icanon", "echo", "isig", "icrnl", "ixon", "opost"))


# ---- cases ---------------------------------------------------------------------------------------

def first_open_since_boot(boot, dev):
    """The kernel's settings on a port nobody opened yet, then a first download on it: the
    terminal gets the greeting first, not an echo of what it sent before the open."""
    found = boot.line_settings(dev) if dev == "uart" else None
    if found is not None:
        check(found["icanon"] == "1" and found["echo"] == "1",
              f"the kernel's settings at first open: {found}")
    mark = boot.sims[dev].mark()
    status, n = boot.run(dev, 9600)
    check(status == 0, f"first download ended {status}: {boot.text(f'/tmp/out.{n}')}")
    check_download(boot, dev, mark, SMALL, 9600)
    after = boot.line_settings(dev)
    check(raw(after), f"line after the run: {after}")
    if found is None:
        _, wire = boot.sims[dev].since((0, 0))
        strays = sum(1 for l in wire if " stray byte=" in l)
        rx = [f.get("hex", "") for _, e, f, _ in boot.trace(n) if e == "rx"]
        # QEMU's adapter drops what it held when the driver resets it at open, so the stray
        # bytes show only in the simulator's log; what the program read first was a reply.
        return (f"{strays} stray bytes before the first open, dropped by the adapter's reset; "
                f"the program's first read {rx[0] if rx else 'nothing'}; no echo on the wire")
    return f"at first open {' '.join(f'{k}={found[k]}' for k in ('speed', 'icanon', 'echo'))}" \
        if found else "stray bytes before the first open neither echoed nor sent on"


# What the README has a site run at boot to set the rack's ports raw.
BOOT_RAW = "stty -F {tty} raw -echo"


def stray_bytes_at_first_open(boot, dev):
    """Frames that a terminal sends as the port opens for the first time since boot. The
    kernel's settings echo them, inside the open, before any program can make the line raw, so
    the site sets its ports raw at boot as the README says; that open takes the echo, and the
    first download's open finds the line raw: the greeting is the first thing the terminal
    gets, and none of its own frames come back."""
    tty = guest.GUEST_TTYS[dev]
    boot.g.sh(BOOT_RAW.format(tty=tty))
    # The boot's own echo ends in a line feed, which the simulator (framing at CR) would hold
    # as the head of its next frame; a terminal docked after the boot never sees it. A CR, on
    # the line that is raw now, ends that frame before the download.
    boot.g.sh(f"printf '\\r' > {tty}")
    mark = boot.sims[dev].mark()
    at_boot = frames(boot.sims[dev].since((0, 0))[1])
    status, n = boot.run(dev, 9600)
    check(status == 0, f"first download ended {status}: {boot.text(f'/tmp/out.{n}')}")
    # Every frame acknowledged, the greeting first: an echo would reach the terminal as a frame
    # of its own, or as the head of the greeting's.
    check_download(boot, dev, mark, SMALL, 9600)
    return f"{len(at_boot)} frames echoed by the open at boot, none by the download's"


def downloads(boot, dev):
    """9600 and 115200 byte for byte, with the modem lines, the low-latency mode and the
    adapter's latency timer sampled on the program's own descriptor; every rate of the rate
    table at the host end; and the line as a completed run leaves it."""
    told = []
    for rate in (9600, 115200):
        mark = boot.sims[dev].mark()
        t0 = time.monotonic()
        status, n = boot.run(dev, rate, watch=True)
        check(status == 0, f"{rate}: ended {status}: {boot.text(f'/tmp/out.{n}')}")
        check_download(boot, dev, mark, SMALL, rate)
        states, values = boot.watched(n)
        # The kernel raises both lines at the open; the program's direct apply lowers them.
        check(states and states[-1] == "00" and set(states) <= {"11", "00"},
              f"{rate}: DTR/RTS seen {states}")
        check(meant_states(boot.trace(n)) == ["00"], f"{rate}: applies {meant_states(boot.trace(n))}")
        # Sampled from before the program asks for low latency until after it has put the flag
        # back: 0, 1 (and 0 again).
        check(1 in values.get("lowlatency", []), f"{rate}: low latency {values}")
        if dev == "ftdi":
            check(1 in values.get("latency_timer", []), f"{rate}: latency_timer {values}")
        told.append(f"{rate}: {time.monotonic() - t0:.2f} s lines {'>'.join(states)} "
                    + " ".join(f"{k}={v}" for k, v in values.items()))
    after = boot.line_settings(dev)
    check(raw(after) and after["speed"] == "115200" and after["exclusive"] == "0" and
          after["lowlatency"] == "0", f"line after a completed run: {after}")
    for rate in (57600, 38400, 19200):
        mark = boot.sims[dev].mark()
        status, n = boot.run(dev, rate)
        check(status == 0, f"{rate}: ended {status}")
        check_download(boot, dev, mark, SMALL, rate)
    return told


def stop_signals(boot, dev):
    """SIGTERM and SIGKILL in the middle of a download on a port whose settings are the
    kernel's: meanwhile another user's run finds the port busy (102); afterwards the line is
    raw, exclusive mode is gone, and another user's run succeeds with no echo reaching the
    terminal."""
    told = []
    tty = guest.GUEST_TTYS[dev]
    for sig, expect in (("TERM", 143), ("KILL", 137)):
        boot.g.sh(f"/bin/guest-helper cooked {tty}")
        n = boot.start(dev, 9600, file="big")
        boot.g.sh("sleep 1.5")
        busy, b = boot.run(dev, 9600, uid=OTHER_USER)
        check(busy == 102, f"{sig}: a second program on the busy port ended {busy}")
        killed_at = boot.sims[dev].position()
        boot.g.sh(f"kill -{sig} $(cat /tmp/pid.{n})")
        status = boot.wait(n)
        check(status == expect, f"{sig}: ended {status}, not {expect}")
        boot.sims[dev].mark()
        _, wire = boot.sims[dev].since(killed_at)
        echoed = [f for f in frames(wire) if f[0].startswith("41 43 4b")]
        check(not echoed, f"{sig}: the terminal's replies came back to it: {echoed}")
        after = boot.line_settings(dev)
        check(raw(after), f"after SIG{sig} the line is {after}")
        check(after["exclusive"] == "0", f"after SIG{sig} exclusive mode stayed: {after}")
        mark = boot.sims[dev].mark()
        status, m = boot.run(dev, 9600, uid=OTHER_USER, watch=True)
        check(status == 0, f"{sig}: the next user's run ended {status}: "
                           f"{boot.text(f'/tmp/out.{m}')}")
        check_download(boot, dev, mark, SMALL, 9600)
        # Low latency is a mode that any user may ask for.
        _, values = boot.watched(m)
        check(1 in values.get("lowlatency", []), f"{sig}: another user's low latency {values}")
        told.append(f"SIG{sig}: {expect}, busy port {busy}, then raw, next user's run 0 "
                    f"with low latency")
    return told


def unplugged(boot, dev):
    """The adapter pulled out in the middle of a download: seen at once as a hang-up. Without
    retries the run ends with its attempt's failure; with retries the port is opened afresh,
    which fails while the adapter is out: 102 at once, the retries left unspent. Plugged back,
    the port works again."""
    told = []
    for retries in (None, 3):
        n = boot.start(dev, 9600, file="big", retries=retries)
        boot.g.sh("sleep 1.5")
        t0 = time.monotonic()
        boot.g.unplug_ftdi()
        status = boot.wait(n, timeout=60)
        took = time.monotonic() - t0
        trace = boot.trace(n)
        log = boot.text(f"/tmp/log.{n}")
        gone = [f for _, e, f, _ in trace if e == "gone"]
        # A wait that finds the device gone says hang-up; a write that is under way when the
        # adapter goes finds it first and says EIO.
        check(gone and gone[0].get("why") in ("hang-up", "EIO"),
              f"no device gone in the trace: {gone}")
        if retries is None:
            check(status in (105, 106), f"without retries: ended {status}")
        else:
            check(status == 102, f"with --retries 3: ended {status}, not 102")
            opens = [f for _, e, f, _ in trace if e == "open"]
            check(len(opens) == 2 and opens[1].get("ok") == "no",
                  f"the retry did not open the port afresh: {opens}")
            check(log.count("answer=yes") == 1 and "kind=-102" in log and
                  "attempts=1" in log, f"the log: {log}")
        check(took < 15, f"the run took {took:.1f} s after the unplug")
        told.append(f"--retries {retries or 0}: {status} {took:.1f} s after the unplug, "
                    f"gone why={gone[0].get('why')}")
        boot.g.plug_ftdi()
        boot.g.sh("while [ ! -e /dev/ttyUSB0 ]; do sleep 0.05; done; chmod 666 /dev/ttyUSB0",
                  timeout=30)
    fresh = boot.line_settings(dev)
    mark = boot.sims[dev].mark()
    status, n = boot.run(dev, 9600, uid=OTHER_USER)
    check(status == 0, f"plugged back: ended {status}: {boot.text(f'/tmp/out.{n}')}")
    check_download(boot, dev, mark, SMALL, 9600)
    told.append(f"plugged back: a new adapter's line icanon={fresh['icanon']} "
                f"echo={fresh['echo']}; a download on it 0")
    return told


def unplugged_during_a_watch(boot, dev):
    """A watch (--watch) on the adapter: it downloads, the adapter is pulled out (the port goes
    down in the log), plugged back, and the watch uses it again; SIGTERM ends it with 143."""
    log = "/tmp/watch-log"
    boot.g.sh(f"rm -f {log}; cd /tmp && env XDG_CONFIG_HOME=/home/u0 /bin/zarnek --watch --quiet "
              f"--every 1 --log {log} /data/small.txt,{PORTS[dev]},{RATE_FIELD[9600]},1,0 "
              f">/tmp/watch-out 2>&1 & echo $! > /tmp/watch-pid")

    def wait_log(what, cond, timeout=30):
        t0 = time.monotonic()
        while True:
            text = boot.text(log)
            if cond(text):
                return text
            check(time.monotonic() - t0 < timeout, f"{what}: {text}")
            time.sleep(0.3)
    first = wait_log("a first download", lambda t: "run outcome=completed" in t)
    before = first.count("run outcome=completed")
    boot.g.unplug_ftdi()
    wait_log("the port going down", lambda t: "state=port-down" in t)
    boot.g.plug_ftdi()
    boot.g.sh("while [ ! -e /dev/ttyUSB0 ]; do sleep 0.05; done; chmod 666 /dev/ttyUSB0",
              timeout=30)
    text = wait_log("a download after the adapter came back",
                    lambda t: "state=port-up" in t and
                    t.split("state=port-up", 1)[1].count("run outcome=completed") >= 1)
    _, out = boot.g.sh("kill -TERM $(cat /tmp/watch-pid); wait $(cat /tmp/watch-pid); "
                       "echo status=$?", timeout=30)
    status = int(re.search(r"status=(\d+)", out).group(1))
    check(status == 143, f"the watch ended {status}")
    text = boot.text(log)
    check("watch stop status=143" in text, f"no stop line: {text}")
    down = [l for l in text.splitlines() if "state=port-down" in l]
    return [f"{before} download(s), then unplugged: {down[0].split('why=')[1]}; plugged back: "
            f"used again; {text.count('run outcome=completed')} downloads in all, status 143"]


def cradle(boot, dev, transceiver, expect):
    """The cradle from a transceiver at `transceiver`: DTR and RTS sampled in the guest on the
    program's own descriptor go through what the program's applies meant, step by step."""
    mark = boot.sims[dev].mark()
    status, n = boot.run(dev, 115200, link=2, watch=True)
    check(status == 0, f"ended {status}: {boot.text(f'/tmp/out.{n}')}")
    held, _ = boot.sims[dev].since(mark)
    check(held == as_file(SMALL), f"held {held!r}")
    seen, _ = boot.watched(n)
    meant = meant_states(boot.trace(n))
    check(meant == expect, f"the program meant {'>'.join(meant)}")
    check(seen == meant, f"seen {'>'.join(seen)}, meant {'>'.join(meant)}")
    return f"{'>'.join(seen)} ({len(seen)} states)"


CRADLE_9600 = ["11", "10", "11", "10", "11"]
CRADLE_38400 = ["11"] + ["10", "11"] * 4


# ---- the suite ----------------------------------------------------------------------------------

class Suite:
    def __init__(self, a):
        self.termsim = a.termsim
        self.work = Path(a.work)
        self.accel = []
        self.results = []
        runs = self.work / "runs"
        shutil.rmtree(runs, ignore_errors=True)
        runs.mkdir(parents=True)
        self.work = Path(tempfile.mkdtemp(dir=runs))
        self.vmlinux, self.initramfs, self.note = guest.prepare(
            Path(a.work), {"bin/zarnek": a.program, "bin/guest-helper": a.helper}, FILES)

    def boot(self, name, sim_args, cases, only):
        cases = [(n, fn) for n, fn in cases if not only or only in n]
        if not cases:
            return
        t0 = time.monotonic()
        try:
            b = Boot(self, name, sim_args)
        except Exception as e:  # every case of the boot fails with it
            for n, _ in cases:
                self.report(n, f"boot {name}: {type(e).__name__}: {e}", 0, None)
            return
        print(f"boot {name}: {b.g.accel}, ready in {b.g.boot_s:.1f} s"
              + (f" ({self.accel[1]})" if len(self.accel) > 1 and name == "direct" else ""),
              flush=True)
        try:
            for n, fn in cases:
                c0 = time.monotonic()
                try:
                    told = fn(b)
                    self.report(n, None, time.monotonic() - c0, told)
                except Failure as e:
                    self.report(n, str(e), time.monotonic() - c0, None)
                except Exception as e:
                    self.report(n, f"{type(e).__name__}: {e}", time.monotonic() - c0, None)
        finally:
            b.stop()
        print(f"boot {name}: {time.monotonic() - t0:.1f} s in all", flush=True)

    def report(self, name, error, secs, told):
        self.results.append(error is None)
        if error:
            print(f"FAIL {name} ({secs:.1f} s): {error}", flush=True)
            return
        print(f"ok   {name} ({secs:.1f} s)" + (f": {told}" if isinstance(told, str) else ""),
              flush=True)
        for line in told if isinstance(told, list) else ():
            print(f"     {line}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True, help="zarnek, linked statically")
    ap.add_argument("--helper", required=True, help="zarnek-guest-helper, linked statically")
    ap.add_argument("--termsim", required=True)
    ap.add_argument("--work", required=True, help="the kernel, the initramfs and the runs")
    ap.add_argument("-k", dest="only", help="run the cases whose name holds this text")
    ap.add_argument("--keep", action="store_true", help="keep the work files")
    a = ap.parse_args()
    start = time.monotonic()
    s = Suite(a)
    print(s.note, flush=True)
    s.boot("direct", {"uart": [], "ftdi": ["--stray", "0x41", "--stray", "0x42"]}, [
        ("uart_first_open_since_boot", lambda b: first_open_since_boot(b, "uart")),
        ("ftdi_first_open_since_boot", lambda b: first_open_since_boot(b, "ftdi")),
        ("uart_downloads_and_rates", lambda b: downloads(b, "uart")),
        ("ftdi_downloads_and_rates", lambda b: downloads(b, "ftdi")),
        ("uart_stop_signals", lambda b: stop_signals(b, "uart")),
        ("ftdi_stop_signals", lambda b: stop_signals(b, "ftdi")),
        ("ftdi_unplugged", lambda b: unplugged(b, "ftdi")),
        ("ftdi_unplugged_during_a_watch", lambda b: unplugged_during_a_watch(b, "ftdi")),
    ], a.only)
    # A port's first open with bytes of the terminal's waiting: a boot of its own, since only
    # the first open of each boot starts in the kernel's settings.
    s.boot("stray", {"uart": ["--stray", "0x41", "--stray", "0x0d"] * 8, "ftdi": []}, [
        ("uart_stray_bytes_at_first_open", lambda b: stray_bytes_at_first_open(b, "uart")),
    ], a.only)
    for first, second in ((9600, 38400), (38400, 9600)):
        rates = {"uart": first, "ftdi": second}
        s.boot(f"cradle-uart{first}-ftdi{second}",
               {d: ["--cradle", str(r)] for d, r in rates.items()}, [
                   (f"{d}_cradle_{r}",
                    lambda b, d=d, r=r: cradle(b, d, r, CRADLE_9600 if r == 9600 else CRADLE_38400))
                   for d, r in rates.items()], a.only)
    failed = s.results.count(False)
    accel = s.accel[1] if len(s.accel) > 1 else "no boot"
    print(f"{len(s.results) - failed} passed, {failed} failed; guest: {accel}; "
          f"{time.monotonic() - start:.0f} s")
    if failed == 0 and not a.keep:
        shutil.rmtree(s.work, ignore_errors=True)
    else:
        print(f"work files in {s.work}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
