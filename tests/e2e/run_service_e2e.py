#!/usr/bin/env python3
"""The native zarnek as a systemd service sees it, with the test in systemd's place: a datagram
socket at NOTIFY_SOCKET (a path, and an abstract name) that hears READY=1, STATUS=, WATCHDOG=1
and STOPPING=1 from the watch and the --ports command, each from the command's own pid; and a
pipe for stderr that JOURNAL_STREAM names, where every line carries its syslog priority. Prints
one line per case and a closing count."""

import array
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import FILE, Cases, check, program_suite  # noqa: E402

case = Cases()
# struct ucred: pid, uid, gid.
UCRED = struct.Struct("iII")


class Manager:
    """systemd's side of NOTIFY_SOCKET: every datagram with the pid that sent it."""

    def __init__(self, name: str):
        self.name = name
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.sock.bind("\0" + name[1:] if name.startswith("@") else name)
        self.got = []  # (pid, text)

    def read_for(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            self.sock.settimeout(left)
            try:
                data, anc, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(UCRED.size))
            except socket.timeout:
                break
            pid = next((UCRED.unpack(d[:UCRED.size])[0] for lvl, typ, d in anc
                        if lvl == socket.SOL_SOCKET and typ == socket.SCM_CREDENTIALS), None)
            self.got.append((pid, data.decode()))

    def wait_for(self, what, cond, timeout):
        end = time.monotonic() + timeout
        while not cond():
            check(time.monotonic() < end, f"{what}: not within {timeout} s; heard {self.got}")
            self.read_for(0.1)

    def texts(self, start):
        return [t for _, t in self.got if t.startswith(start)]

    def close(self):
        self.sock.close()
        if not self.name.startswith("@"):
            Path(self.name).unlink(missing_ok=True)
            Path(self.name).parent.rmdir()


def socket_path() -> str:
    """A path for the manager's socket short enough for an address (a case's directory may
    not be)."""
    return str(Path(tempfile.mkdtemp(prefix="zarnek-n-", dir="/tmp")) / "notify")


def environ_of(pid: int) -> list:
    return Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")


def children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


def missing_port(c, port):
    """COM `port` linked to a device that is not there."""
    c.link(port).symlink_to(c.dir / f"absent{port}")


@case
def a_watch_tells_the_manager_ready_its_counts_the_watchdog_and_its_stop(c):
    f = c.file(FILE)
    c.start_sim()
    for name in (socket_path(), f"@zarnek-e2e-{os.getpid()}-{c.port}"):
        m = Manager(name)
        env = dict(c.program_env(), NOTIFY_SOCKET=name, WATCHDOG_USEC="1000000")
        log = c.dir / "watch.log"
        w = subprocess.Popen(c.command(["--watch", "--quiet", "--every", "1", "--log", str(log),
                                        f"{f},{c.port},1,1,0"]),
                             env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        try:
            m.wait_for("READY=1", lambda: m.texts("READY=1"), 5)
            check(m.texts("READY=1")[0] ==
                  "READY=1\nSTATUS=1 port watched, every 1 s: 0 completed, 0 failed",
                  f"{name}: {m.got}")
            m.wait_for("a completed download's status",
                       lambda: any(" 1 completed, 0 failed" in t or " 2 completed" in t
                                   for t in m.texts("STATUS=")), 10)
            kids = children(w.pid)
            check(len(kids) == 1, f"the watch's processes {kids}")
            # Only the watch speaks to the manager: its port's run knows of no socket.
            check(not any(v.startswith((b"NOTIFY_SOCKET=", b"WATCHDOG_"))
                          for v in environ_of(kids[0])), f"{name}: the run's environment")
            pings = len(m.texts("WATCHDOG=1"))
            m.read_for(2.2)
            pings = len(m.texts("WATCHDOG=1")) - pings
            # Half a second apart: four in 2.2 s, one more or less by where the window fell.
            check(3 <= pings <= 5, f"{name}: {pings} pings in 2.2 s")
            w.send_signal(signal.SIGTERM)
            status = w.wait(timeout=10)
            m.read_for(0.3)
        finally:
            if w.poll() is None:
                w.kill()
                w.wait()
            m.close()
        check(status == 143, f"{name}: status {status} {w.stderr.read()!r}")
        check(m.texts("STOPPING=1") == ["STOPPING=1"], f"{name}: {m.got}")
        check(m.got[-1][1] == "STOPPING=1", f"{name}: heard after the stop: {m.got}")
        check(all(pid == w.pid for pid, _ in m.got), f"{name}: senders {m.got}")
        statuses = m.texts("STATUS=")
        check(len(statuses) == len(set(statuses)), f"{name}: a status sent twice: {statuses}")
    return f"{len(m.got)} datagrams at the abstract name"


@case
def a_ports_command_tells_ready_its_counts_and_its_stop_and_pings_no_watchdog_unasked(c):
    f = c.file(FILE)
    missing_port(c, c.port)
    name = socket_path()
    m = Manager(name)
    try:
        # A port that cannot be opened ends at once; the other's terminal never answers, so the
        # command is still there when the stop comes.
        other = c.env.port()
        c.sim_on(other, ["--docked", str(c.dir / "never")])
        p = subprocess.Popen(c.command(["--ports", f"{c.port},{other}", "--retries", "0",
                                        f"{f},0,1,1,0"]),
                             env=dict(c.program_env(), NOTIFY_SOCKET=name),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        m.wait_for("READY=1", lambda: m.texts("READY=1"), 5)
        m.wait_for("the failed port's status",
                   lambda: "STATUS=2 ports: 0 completed, 1 failed, 0 stopped, 1 running" in m.texts(""), 5)
        p.send_signal(signal.SIGTERM)
        status = p.wait(timeout=20)
        m.read_for(0.3)
    finally:
        m.close()
    check(status == 143, f"status {status}")
    check(m.texts("READY=1")[0] == "READY=1\nSTATUS=2 ports: 0 completed, 0 failed, 0 stopped, 2 running",
          f"{m.got}")
    check(m.texts("STOPPING=1") == ["STOPPING=1"], f"{m.got}")
    check(not m.texts("WATCHDOG=1"), f"a watchdog nobody asked for: {m.got}")
    check(all(pid == p.pid for pid, _ in m.got), f"senders {m.got}")


def journal_run(c, words, journal=True, timeout=60, until=None):
    """Runs zarnek with its stderr a pipe that JOURNAL_STREAM names (or names another file);
    returns (status, stderr). With `until`, the program runs in the background until
    until(stderr so far) holds, then gets SIGTERM."""
    r, w = os.pipe()
    st = os.fstat(w)
    named = st.st_ino if journal else st.st_ino + 1
    env = dict(c.program_env(), JOURNAL_STREAM=f"{st.st_dev}:{named}")
    p = subprocess.Popen(c.command(words), env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=w)
    os.close(w)
    err = b""
    os.set_blocking(r, False)
    end = time.monotonic() + timeout
    stopped = False
    while True:
        try:
            chunk = os.read(r, 65536)
        except BlockingIOError:
            chunk = None
        if chunk == b"":
            break
        if chunk:
            err += chunk
        if until and not stopped and until(err.decode(errors="replace")):
            p.send_signal(signal.SIGTERM)
            stopped = True
        check(time.monotonic() < end, f"{words}: not ended; stderr {err!r}")
        if chunk is None:
            time.sleep(0.02)
    os.close(r)
    return p.wait(timeout=10), err.decode(errors="replace")


@case
def under_the_journal_each_line_of_a_run_starts_with_its_priority(c):
    f = c.file(FILE)
    missing_port(c, c.port)
    words = ["--quiet", f"{f},{c.port},1,1,1"]
    status, err = journal_run(c, words)
    check(status == 102, f"status {status} {err!r}")
    check(err == "<3>Zarnek: 1.44: error: Can't open the COM port!\n", repr(err))
    # The same run where JOURNAL_STREAM names another file: the lines as ever.
    status, plain = journal_run(c, words, journal=False)
    check(plain == "Zarnek: 1.44: error: Can't open the COM port!\n", repr(plain))

    c.link(c.port).unlink()
    c.start_sim()
    status, err = journal_run(c, words)
    check(status == 0, f"status {status} {err!r}")
    check(err == "<6>Zarnek: 1.44: Downloaded completely!\n", repr(err))
    # A refused word: the complaint an error, the usage that follows it the rest.
    status, err = journal_run(c, ["--every", "5", f"{f},{c.port},1,1,0"])
    lines = err.splitlines()
    check(status == 2 and lines[0].startswith("<3>zarnek: ") and len(lines) > 2 and
          all(l.startswith("<6>") for l in lines[1:]), repr(err))


@case
def under_the_journal_the_commands_pass_on_each_ports_priority(c):
    f = c.file(FILE)
    missing_port(c, c.port)
    good = c.env.port()
    c.sim_on(good)
    status, err = journal_run(c, ["--ports", f"{c.port},{good}", "--retries", "0",
                                  f"{f},0,1,1,0"])
    check(status == 107, f"status {status} {err!r}")
    lines = err.splitlines()
    check(f"<3>COM{c.port}: Zarnek: 1.44: error: Can't open the COM port!" in lines, repr(err))
    ended = {l[:3] for l in lines if l[3:].startswith(f"COM{c.port} ")}
    check(ended == {"<3>"} and any(l.startswith(f"<6>COM{good} ") and "completed" in l
                                   for l in lines), repr(err))
    check(all(l[:3] in ("<3>", "<4>", "<6>") for l in lines), repr(err))

    # A watch: the port gone is a warning, its coming back and a completed download are not.
    watched = c.env.port()
    missing_port(c, watched)

    plugged = []

    def plug_in_then_stop_once_served(text):
        if "port not available" in text and not plugged:
            c.link(watched).unlink()
            plugged.append(c.sim_on(watched))
        return ": completed, " in text

    status, err = journal_run(c, ["--watch", "--every", "1", f"{f},{watched},1,1,0"],
                              until=plug_in_then_stop_once_served, timeout=30)
    check(status == 143, f"status {status} {err!r}")
    lines = err.splitlines()
    check(lines[0].startswith(f"<4>COM{watched}: port not available: "), repr(err))
    check(f"<6>COM{watched}: waiting for a terminal" in lines, repr(err))
    check(any(l.startswith(f"<6>COM{watched}: ") and ": completed, " in l for l in lines),
          repr(err))
    check(all(l[:3] in ("<3>", "<4>", "<6>") for l in lines), repr(err))


def main():
    return program_suite(case, "service", workers=4)


if __name__ == "__main__":
    sys.exit(main())
