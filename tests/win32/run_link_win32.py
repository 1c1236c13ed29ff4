#!/usr/bin/env python3
"""The Win32 serial link under Wine against a pty: runs zarnek-link-test.exe once per case, each
with a fresh pty mapped as its COM port and a scripted peer on the other side, and its own
wineserver, whose CPU time the silent case adds to the program's. Prints one line per case and
a closing count; the exit status is 1 when any case failed.

The peer reads CR-ended requests from the line: "S<ms>:<text>" writes <text> (a "~" is a CR)
<ms> after the request came, "C<ms>" closes the pty <ms> after it came; anything else is not
answered."""

import argparse
import os
import select
import subprocess
import sys
import tempfile
import threading
import time
import tty
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from zarnek_e2e import boot_wine, cpu_of, own_wineserver, stop_wine  # noqa: E402

PORT = 31
CASES = ["wait_ends_with_first_byte", "held_byte_first", "wait_is_bounded",
         "purge_drops_held_bytes", "exchange_collects_replies", "device_gone_found",
         "silent_line_costs_nothing"]


class Peer(threading.Thread):
    """The other side of the pty, doing what the program under test asks of it."""

    def __init__(self, link: Path):
        super().__init__(daemon=True)
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        # The slave stays open here too, so that the pty survives until the peer closes it,
        # whoever else opens and closes it meanwhile.
        self.slave = slave
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(self.path)
        self.timers, self.closed, self.stop = [], False, threading.Event()
        self.lock = threading.Lock()

    def send_later(self, ms: int, data: bytes):
        def go():
            with self.lock:
                if not self.closed:
                    os.write(self.master, data)
        t = threading.Timer(ms / 1000, go)
        t.start()
        self.timers.append(t)

    def close_later(self, ms: int):
        def go():
            with self.lock:
                if not self.closed:
                    self.closed = True
                    os.close(self.slave)
                    os.close(self.master)
        t = threading.Timer(ms / 1000, go)
        t.start()
        self.timers.append(t)

    def handle(self, request: bytes):
        text = request.decode("latin-1")
        if text.startswith("S") and ":" in text:
            ms, data = text[1:].split(":", 1)
            self.send_later(int(ms), data.replace("~", "\r").encode("latin-1"))
        elif text.startswith("C") and text[1:].isdigit():
            self.close_later(int(text[1:]))

    def run(self):
        pending = b""
        while not self.stop.is_set():
            with self.lock:
                if self.closed:
                    return
                fd = self.master
            try:
                ready, _, _ = select.select([fd], [], [], 0.05)
                if not ready:
                    continue
                with self.lock:
                    if self.closed:
                        return
                    data = os.read(fd, 256)
            except OSError:
                return
            pending += data
            while b"\r" in pending:
                request, pending = pending.split(b"\r", 1)
                self.handle(request)

    def finish(self):
        self.stop.set()
        for t in self.timers:
            t.cancel()
        self.join(timeout=5)
        with self.lock:
            if not self.closed:
                self.closed = True
                os.close(self.slave)
                os.close(self.master)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--exe", required=True, help="zarnek-link-test.exe")
    ap.add_argument("--case", action="append", help="run only these cases")
    args = ap.parse_args()

    work = Path(tempfile.mkdtemp(prefix="zarnek-link-win32-"))
    prefix = work / "wineprefix"
    env = boot_wine(prefix)
    # A wineserver of our own for the whole run: its CPU time is part of what a silent line
    # costs.
    server = own_wineserver(env)
    link = prefix / "dosdevices" / f"com{PORT}"
    failed = []
    try:
        for case in args.case or CASES:
            peer = Peer(link)
            peer.start()
            server_cpu = cpu_of(server.pid)
            t0 = time.monotonic()
            with tempfile.TemporaryFile() as out:
                status = subprocess.run(["wine", args.exe, str(PORT), case], env=env,
                                        stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=subprocess.STDOUT, timeout=120).returncode
                out.seek(0)
                text = out.read().decode(errors="replace")
            wall = time.monotonic() - t0
            server_cpu = cpu_of(server.pid) - server_cpu
            peer.finish()
            ok = status == 0 and f"ok {case}" in text
            if case == "silent_line_costs_nothing":
                # Two seconds of waiting: the server's share stays far below a busy core's.
                print(f"  note wineserver CPU {1000 * server_cpu:.0f} ms over {wall:.1f} s")
                if server_cpu > 0.2:
                    ok = False
                    text += "  failed: the wineserver was kept busy by the waits\n"
            print(f"{'ok' if ok else 'FAIL'} {case} ({wall:.1f} s)")
            for line in text.splitlines():
                if line.startswith("note ") or line.startswith("  failed") or not ok:
                    print(f"  {line.strip()}")
            if not ok:
                failed.append(case)
    finally:
        stop_wine(env)
        server.wait(timeout=30)
        subprocess.run(["rm", "-rf", str(work)])
    print(f"{len(args.case or CASES) - len(failed)} passed, {len(failed)} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
