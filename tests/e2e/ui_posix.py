#!/usr/bin/env python3
"""The settings form of the POSIX program, driven through a pty that is the program's
controlling terminal: defaults kept with Enter, the port corrected, rate and link chosen by
number, OK that saves and downloads against zarnek-termsim, Close, and no terminal at all.
Prints one line per case and a closing count."""

import os
import pty
import re
import select
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (LINES, Cases, Failure, Sim, arguments, check, ini, items,  # noqa: E402
                        run_suite, work_dir)

TITLE = "Comm Properties (Zarnek: 1.44)"
FORM_END = r"\[O\]K / \[C\]lose : \[O\] "


class Form:
    """The program with an empty command line on a new pty, which is its controlling terminal
    and its stdin, stdout and stderr."""

    def __init__(self, program, cfg: Path):
        env = dict(os.environ, XDG_CONFIG_HOME=str(cfg))
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execve(program, [program], env)
            finally:
                os._exit(127)
        self.out = ""
        self.pos = 0

    def _read(self, timeout) -> bool:
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 4096)
        except OSError:  # EIO: the program has ended and closed the terminal
            return False
        if not data:
            return False
        self.out += data.decode(errors="replace")
        return True

    def expect(self, pattern, timeout=30):
        """Waits for `pattern` after what has been matched so far; returns the match."""
        deadline = time.monotonic() + timeout
        while True:
            m = re.compile(pattern).search(self.out, self.pos)
            if m:
                self.pos = m.end()
                return m
            if time.monotonic() > deadline or not self._read(0.2):
                raise Failure(f"no {pattern!r} in {self.out[self.pos:][-600:]!r}")

    def answer(self, pattern, text):
        self.expect(pattern)
        os.write(self.fd, text.encode() + b"\n")

    def fill(self, name="", port="", rate="", link="", button="", shown=(None, None)):
        """One pass of the form: each field answered (empty: Enter keeps the value); `shown`
        the name and port that it must offer as defaults (None: any)."""
        self.expect(re.escape(TITLE))
        want_name, want_port = shown
        self.answer(re.escape(f"File name : [{want_name}] ") if want_name is not None
                    else r"File name : \[.*?\] ", name)
        self.answer(re.escape(f"COM port : [{want_port}] (1~255) ") if want_port is not None
                    else r"COM port : \[\d+\] \(1~255\) ", port)
        self.answer(r"Baud rate : \[\d\] ", rate)
        self.answer(r"Download via : \[\d\] ", link)
        self.answer(FORM_END, button)

    def wait(self, timeout=60):
        deadline = time.monotonic() + timeout
        while self._read(0.2) and time.monotonic() < deadline:
            pass
        for _ in range(int(timeout * 10)):
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.1)
        os.kill(self.pid, signal.SIGKILL)
        raise Failure(f"the program did not end: {self.out[-600:]!r}")


class Case:
    def __init__(self, args, work: Path, name: str, port: int):
        self.args = args
        self.dir = work / name
        self.cfg = self.dir / "cfg"
        (self.cfg / "zarnek").mkdir(parents=True)
        self.ini = self.cfg / "zarnek" / "Zarnek.ini"
        self.port = port
        self.sims = []

    def file(self, lines) -> str:
        path = self.dir / "items.txt"
        path.write_bytes(b"".join(l + b"\r\n" for l in lines))
        return str(path)

    def sim(self):
        s = Sim(self.args.termsim, self.dir, self.cfg / "zarnek" / f"com{self.port}")
        self.sims.append(s)
        return s

    def form(self):
        return Form(self.args.program, self.cfg)

    def finish(self):
        for s in self.sims:
            s.stop()


case = Cases()


@case
def enter_keeps_the_defaults_and_ok_saves_and_downloads(c):
    name = c.file(LINES)
    c.ini.write_bytes(ini(name, c.port, "4", "1", "0"))
    sim = c.sim()
    f = c.form()
    f.expect(re.escape(TITLE))
    f.answer(re.escape(f"File name : [{name}] "), "")
    f.answer(re.escape(f"COM port : [{c.port}] (1~255) "), "")
    f.expect(r"Baud rate :\r\n  1  115200 bps\r\n  2  57600 bps\r\n  3  38400 bps\r\n"
             r"  4  19200 bps\r\n  5  9600 bps\r\n")
    f.answer(re.escape("Baud rate : [4] "), "")
    f.expect(r"Download via :\r\n  1  RS232 or IrDA\r\n  2  Cradle-IR\r\n")
    f.answer(re.escape("Download via : [1] "), "")
    f.answer(FORM_END, "")
    f.expect(r"Downloading\.\.\. \[[#.]{40}\]   0%")
    f.expect(r"Downloading\.\.\. \[#{40}\] 100%")
    f.expect(r"Zarnek: 1\.44: Downloaded completely!")
    # The form comes back after the download, with what OK stored.
    f.expect(re.escape(TITLE))
    f.answer(re.escape(f"File name : [{name}] "), "")
    f.answer(re.escape(f"COM port : [{c.port}] (1~255) "), "")
    f.answer(re.escape("Baud rate : [4] "), "")
    f.answer(re.escape("Download via : [1] "), "")
    f.answer(FORM_END, "c")
    status = f.wait()
    check(status == 0, f"status {status}")
    sim.stop()
    check(sim.held_lines() == LINES, f"the terminal holds {sim.held_lines()}")
    check(sim.rates() == {"19200"}, f"the line ran at {sim.rates()}")
    check(c.ini.read_bytes() == ini(name, c.port, "4", "1", "1"), f"saved {c.ini.read_bytes()}")


@case
def port_is_corrected_and_rate_and_link_are_chosen_by_number(c):
    name = c.file(LINES)
    c.ini.write_bytes(ini(name, 3))
    # Every port the corrections lead to is a device that is no serial port: each pass ends
    # with "Can't open the COM port!" and the form comes back, showing what was stored.
    for port in (1, 7, 255):
        os.symlink("/dev/null", c.cfg / "zarnek" / f"com{port}")
    f = c.form()
    rows = [("0", 1, True), ("256", 255, True), ("007", 7, True), ("0300", 255, True),
            ("x", 1, True), ("7", 7, False)]
    shown = 3
    for typed, port, rewritten in rows:
        f.expect(re.escape(TITLE))
        f.answer(r"File name : \[.*?\] ", "")
        # Each form offers the port that the pass before stored.
        f.answer(re.escape(f"COM port : [{shown}] (1~255) "), typed)
        if rewritten:
            f.expect(re.escape(f"COM port : {port}\r\n"))
        f.answer(r"Baud rate : \[\d\] ", "9")  # no such row: asked again
        f.expect(re.escape("Choose 1 to 5."))
        f.answer(r"Baud rate : \[\d\] ", "5")
        f.answer(r"Download via : \[\d\] ", "2")
        f.answer(FORM_END, "o")
        f.expect(re.escape("Zarnek: 1.44: error: Can't open the COM port!"))
        shown = port
        check(c.ini.read_bytes() == ini(name, port, "5", "2", "1"),
              f"{typed!r}: saved {c.ini.read_bytes()}")
    f.fill(button="c")
    check(f.wait() == 0, "status")


@case
def close_and_end_of_input_save_nothing(c):
    name = c.file(LINES)
    saved = ini(name, c.port, "2", "2", "0")
    sim = c.sim()
    for how in ("close", "end of input"):
        c.ini.write_bytes(saved)
        f = c.form()
        if how == "close":
            f.fill(name="/elsewhere/other.txt", port="9", rate="3", link="1", button="c")
        else:
            f.expect(re.escape("File name : "))
            os.write(f.fd, b"\x04")  # Ctrl-D on an empty line
        status = f.wait()
        check(status == 0, f"{how}: status {status}")
        check(c.ini.read_bytes() == saved, f"{how}: the settings file changed")
    check(sim.stop().get("frames") == "0", f"the simulator saw {sim.summary}")


@case
def first_start_offers_the_program_directory(c):
    directory = str(Path(c.args.program).resolve().parent)
    f = c.form()
    f.fill(shown=(directory + "/", 1))
    f.expect(re.escape("Zarnek: 1.44: error: Can't open the file!"))
    # OK stored the directory without its final separator.
    f.fill(button="c", shown=(directory, 1))
    check(f.wait() == 0, "status")
    check(c.ini.read_bytes() == ini(directory, 1, "1", "1", "1"), f"saved {c.ini.read_bytes()}")


@case
def a_name_too_long_or_with_control_bytes_is_refused_and_asked_again(c):
    name = c.file(LINES)
    c.ini.write_bytes(ini(name, c.port, "1", "1", "0"))
    # The longest name the record holds, 259 characters, and one more: never cut to 255.
    longest = c.dir / ("n" * (259 - len(str(c.dir)) - 1))
    longest.write_bytes(b"".join(l + b"\r\n" for l in LINES))
    check(len(str(longest)) == 259, f"{len(str(longest))} characters")
    sim = c.sim()
    f = c.form()
    f.expect(re.escape(TITLE))
    f.answer(re.escape(f"File name : [{name}] "), str(longest) + "x")
    f.expect(re.escape("A file name holds at most 259 bytes.\r\n"))
    # Ctrl-V Ctrl-M puts a CR into the line itself; Ctrl-V Tab a tab.
    for typed in (b"a\x16\rb.txt\n", b"a\x16\tb.txt\n"):
        f.expect(re.escape(f"File name : [{name}] "))
        os.write(f.fd, typed)
        f.expect(re.escape("A file name holds no control characters.\r\n"))
    check(c.ini.read_bytes() == ini(name, c.port, "1", "1", "0"), "nothing saved yet")
    f.answer(re.escape(f"File name : [{name}] "), str(longest))
    f.answer(re.escape(f"COM port : [{c.port}] (1~255) "), "")
    f.answer(r"Baud rate : \[\d\] ", "")
    f.answer(r"Download via : \[\d\] ", "")
    f.answer(FORM_END, "")
    f.expect(r"Zarnek: 1\.44: Downloaded completely!")
    f.fill(button="c", shown=(str(longest), c.port))
    check(f.wait() == 0, "status")
    sim.stop()
    check(sim.held_lines() == LINES, f"the terminal holds {sim.held_lines()}")
    check(c.ini.read_bytes() == ini(str(longest), c.port, "1", "1", "1"),
          f"saved {c.ini.read_bytes()}")


@case
def a_typed_name_replaces_a_settings_file_name_that_was_refused(c):
    # After a UTF-8 byte-order mark a name too long for the record is not taken, and nothing
    # is opened in its place; the name typed into the form then opens as usual.
    name = c.file(LINES)
    c.ini.write_bytes(b"\xef\xbb\xbf" + ini("/" + "n" * 259, c.port, "1", "1", "0"))
    sim = c.sim()
    f = c.form()
    f.fill(name=name, shown=(str(Path(c.args.program).resolve().parent) + "/", c.port))
    f.expect(r"Zarnek: 1\.44: Downloaded completely!")
    f.fill(button="c", shown=(name, c.port))
    check(f.wait() == 0, "status")
    sim.stop()
    check(sim.held_lines() == LINES, f"the terminal holds {sim.held_lines()}")
    check(c.ini.read_bytes() == ini(name, c.port, "1", "1", "1"), f"saved {c.ini.read_bytes()}")


@case
def without_a_terminal_the_usage_and_status_2(c):
    env = dict(os.environ, XDG_CONFIG_HOME=str(c.cfg))
    master, slave = pty.openpty()
    try:
        for what, stdin in (("no terminal at all", subprocess.DEVNULL),
                            ("stdin a terminal, stderr a pipe", slave)):
            p = subprocess.run([c.args.program], env=env, stdin=stdin, capture_output=True,
                               timeout=30, start_new_session=True)
            check(p.returncode == 2 and b"usage: zarnek" in p.stderr,
                  f"{what}: {p.returncode} {p.stderr[:200]!r}")
    finally:
        os.close(master)
        os.close(slave)
    check(not c.ini.exists(), "nothing saved")


def main():
    ap = arguments(program=False)
    ap.add_argument("--program", required=True)
    args = ap.parse_args()
    work = work_dir("ui-posix")
    ports = iter(range(20, 256))
    rows = case.select(args.only)
    return run_suite(items(rows, lambda n: Case(args, work, n, next(ports)), Case.finish), work,
                     args.keep)


if __name__ == "__main__":
    sys.exit(main())
