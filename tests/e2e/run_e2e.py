#!/usr/bin/env python3
"""End-to-end tests: the real transfer through the real link, native or the Windows build under
Wine, against zarnek-termsim on a pty. Prints one line per case and a closing count."""

import fcntl
import os
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import zarnek_e2e  # noqa: E402
from zarnek_e2e import (CAPTION, END, FILE, GREETING, LINES, Cases, arguments,  # noqa: E402
                        check, hexs, items, record, run_suite, work_dir)


case = Cases()


class Case(zarnek_e2e.Case):
    """The shared case, running the transfer driver: FILE PORT RATE NOTIFY."""

    def __init__(self, env, name):
        # The settings directory only once a port is linked: a missing port is also a
        # missing directory.
        super().__init__(env, name, settings_dir=False)

    def drive(self, file: Path, port: int, rate: int = 0, notify: int = 0, timeout=120):
        """Runs the driver once; returns (status, stdout, stderr, seconds)."""
        return self.run([self.path(file), str(port), str(rate), str(notify)],
                        timeout=timeout)[:4]

    def download(self, content: bytes, sim_args=(), rate=0, notify=0, timeout=120):
        f = self.file(content)
        self.start_sim(sim_args)
        try:
            return self.drive(f, self.port, rate, notify, timeout)
        finally:
            self.stop_sim()

    def expect_held(self, lines, doubled=None):
        """The terminal holds every line in order; lines in `doubled` (by index) once more."""
        want = []
        for i, l in enumerate(lines):
            want += [l] * (1 + (doubled or {}).get(i, 0))
        held = self.sim.held_lines()
        check(held == want, f"the terminal holds {held}, not {want}")

    def expect_held_in_order(self, lines):
        """Every line in order, nothing lost; a line may be held more than once in a row."""
        held = self.sim.held_lines()
        collapsed = [h for i, h in enumerate(held) if i == 0 or h != held[i - 1]]
        check(collapsed == list(lines), f"the terminal holds {held}")

    def expect_records(self, lines, content_frames=None):
        frames = self.frames()
        want = content_frames or [GREETING] + [hexs(record(l)) for l in lines] + [END]
        check(frames == want,
              f"frames on the wire differ:\n got  {frames[:8]}...\n want {want[:8]}...")


# Worked examples: the line "AB", Z Z Y (low checksum byte CR sent as 0x0E), an empty line, a
# line whose high checksum byte is CR, a last line without CR.
WORKED = b"AB\r\nZZY\r\n\r\n" + b"\xee" * 14 + b"\r\nC"
WORKED_FRAMES = [GREETING, "41 42 00 83 0d", "5a 5a 59 01 0e 0d", "00 00 0d",
                 " ".join(["ee"] * 14) + " 0e 04 0d", "43 00 43 0d", END]


@case()
def worked_examples_byte_exact(c):
    rc, out, err, _ = c.download(WORKED)
    check(rc == 0, f"status {rc}: {err}")
    c.expect_records(None, WORKED_FRAMES)
    check(c.sim.held() == b"AB\r\nZZY\r\n\r\n" + b"\xee" * 14 + b"\r\nC\r\n", "records held")
    check(out.splitlines() == ["progress open", "progress 100", "progress 100", "progress close",
                               "result 1"], f"progress reports: {out!r}")


@case()
def every_byte_value_passes(c):
    data = bytes(b for b in range(256) if b not in (0x0A, 0x0D))
    lines = [data[i:i + 100] for i in range(0, len(data), 100)] + [b"\x11", b"\x13", b"\x00",
                                                                    b"\xff" * 253]
    rc, _, err, _ = c.download(b"".join(l + b"\r\n" for l in lines))
    check(rc == 0, f"status {rc}: {err}")
    c.expect_records(lines)
    check(c.sim.held() == b"".join(l + b"\r\n" for l in lines), "records held differ")


@case()
def each_rate_reaches_the_line(c):
    rates = ["115200", "57600", "38400", "19200", "9600"]
    for index, rate in enumerate(rates):
        rc, _, err, _ = c.download(b"R\r\n", rate=index)
        check(rc == 0, f"rate {rate}: status {rc}: {err}")
        seen = {r for _, r in c.sim.frames()}
        check(seen == {rate}, f"rate index {index}: line ran at {seen}, not {rate}")


@case()
def lost_ack_gives_one_duplicate(c):
    rc, _, err, _ = c.download(FILE, ["--lose-ack", "3"])  # frame 3: the second line
    check(rc == 0, f"status {rc}: {err}")
    c.expect_records(None, [GREETING] + [hexs(record(l)) for l in
                                         (LINES[0], LINES[1], LINES[1], LINES[2])] + [END])
    c.expect_held(LINES, doubled={1: 1})
    check(c.sim.summary.get("duplicates") == "1", f"summary {c.sim.summary}")


@case(wine=False)
def no_reply_three_times_then_accepted(c):
    rc, _, err, t = c.download(FILE, ["--no-reply", "2-4"])
    check(rc == 0, f"status {rc}: {err}")
    frames = [h for h, _ in c.sim.frames()]
    check(frames.count(hexs(record(LINES[0]))) == 4, f"first line sent {frames.count(hexs(record(LINES[0])))} times")
    c.expect_held(LINES)
    check(8.5 < t < 12, f"three missing replies took {t:.1f} s")


@case()
def replies_that_are_no_ack_are_retried(c):
    faults = ["--reply", "2=ack\\r", "--reply", "3=AXK\\r", "--reply", "4=ACK\\r\\n",
              "--reply", "5=NAK\\r"]
    rc, _, err, _ = c.download(FILE, faults)
    check(rc == 0, f"status {rc}: {err}")
    frames = [h for h, _ in c.sim.frames()]
    check(frames.count(hexs(record(LINES[0]))) == 5, f"frames {frames}")
    c.expect_held(LINES)


@case()
def split_reply_is_an_acknowledgement(c):
    rc, _, err, _ = c.download(FILE, ["--split", "1-"])
    check(rc == 0, f"status {rc}: {err}")
    c.expect_records(LINES)


@case()
def noise_and_bad_checksum_are_retried(c):
    # Frame 2 (the first line) is acknowledged behind noise, which the program cannot take for
    # an acknowledgement: it sends the line again and the terminal holds it twice. Frame 4 (the
    # second line) arrives with a bad checksum: refused, sent again, held once.
    rc, _, err, _ = c.download(FILE, ["--noise", "2=6", "--bad-checksum", "4"])
    check(rc == 0, f"status {rc}: {err}")
    c.expect_held(LINES, doubled={0: 1})
    check(c.sim.summary.get("duplicates") == "1", f"summary {c.sim.summary}")


@case()
def reply_within_the_limit_is_taken(c):
    rc, _, err, _ = c.download(FILE, ["--late", "2=2900"])
    check(rc == 0, f"status {rc}: {err}")
    c.expect_records(LINES)


@case(wine=False)
def reply_past_the_limit_sends_again(c):
    # The first line's reply comes 3100 ms late: the program has sent the line again by then.
    # The late reply and the answer to the resend may arrive together and read as one text that
    # is no acknowledgement; either way nothing is lost.
    rc, _, err, _ = c.download(FILE, ["--late", "2=3100"])
    check(rc == 0, f"status {rc}: {err}")
    frames = [h for h, _ in c.sim.frames()]
    check(frames.count(hexs(record(LINES[0]))) >= 2, f"frames {frames}")
    c.expect_held_in_order(LINES)


@case(wine=False)
def silent_terminal_is_not_ready(c):
    rc, out, err, t = c.download(FILE, ["--silent"])
    check(rc == 1, f"status {rc}")
    check(f"{CAPTION}: error: Terminal is not ready!" in err, f"stderr: {err!r}")
    check([h for h, _ in c.sim.frames()] == [GREETING] * 3, "three greetings, nothing else")
    check("progress open" not in out, "no progress display without a greeting")
    check(8.5 < t < 11, f"took {t:.1f} s")


@case(wine=False)
def record_never_acknowledged_stops_the_transfer(c):
    rc, _, err, t = c.download(FILE, ["--no-reply", "3-"])
    check(rc == 1, f"status {rc}")
    check(f"{CAPTION}: error: Error on downloading!" in err, f"stderr: {err!r}")
    frames = [h for h, _ in c.sim.frames()]
    check(frames == [GREETING, hexs(record(LINES[0]))] + [hexs(record(LINES[1]))] * 11,
          f"frames {frames}")
    check(31 < t < 37, f"took {t:.1f} s")


@case(wine=False)
def busy_port_is_not_opened(c):
    c.start_sim()
    holder = os.open(c.sim.pty, os.O_RDWR | os.O_NOCTTY)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        rc, _, err, _ = c.drive(c.file(FILE), c.port)
    finally:
        os.close(holder)
        c.stop_sim()
    check(rc == 102, f"status {rc}")
    check(f"{CAPTION}: error: Can't open the COM port!" in err, f"stderr: {err!r}")
    check(c.sim.summary.get("frames") == "0", "nothing may be sent")


@case(wine=False)
def missing_file_port_or_non_tty(c):
    f = c.file(FILE)
    rc, _, err, _ = c.drive(c.dir / "missing.txt", c.port)
    check(rc == 101 and "Can't open the file!" in err, f"missing file: {rc} {err!r}")
    rc, _, err, _ = c.drive(f, c.port)  # comN not mapped, no such UART
    check(rc == 102 and "Can't open the COM port!" in err, f"missing port: {rc} {err!r}")
    os.symlink("/dev/null", c.link())
    rc, _, err, _ = c.drive(f, c.port)
    check(rc == 102, f"/dev/null as a port: {rc} {err!r}")


def main():
    ap = arguments(program=False)
    ap.add_argument("--native", action="store_true")
    ap.add_argument("--driver")
    ap.add_argument("--wine", metavar="EXE", help="run the Windows driver under Wine")
    args = ap.parse_args()
    if args.wine and not shutil.which("wine"):
        print("wine not found", file=sys.stderr)
        return 1
    # The driver stands where the program would; it shows no message box.
    args.program, args.windriver = args.driver, None
    work = work_dir("e2e")
    env = zarnek_e2e.Env(args, work, first_port=10)
    rows = case.select(args.only, wine=env.wine)
    return run_suite(items(rows, lambda n: Case(env, n), Case.finish), work, args.keep,
                     workers=8, wine_env=env.winenv)


if __name__ == "__main__":
    sys.exit(main())
