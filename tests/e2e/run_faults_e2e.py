#!/usr/bin/env python3
"""Fault matrix: what each fault of the line, the port or the lookup file does to a whole download
by zarnek (native) or zarnek.exe under Wine (message boxes answered by the test-only Win32
driver), against zarnek-termsim on a pty. Every row checks its outcome and bounds its time.
Prints one line per case and a closing count."""

# The rows, and where each is proven. Rows already shown by run_e2e.py (the transfer through the
# real link) or run_program_e2e.py (the whole program) are not repeated here; what this file adds
# is marked "here".
#
#   no reply to a record k < 11 times    run_e2e no_reply_three_times_then_accepted (k = 3,
#                                        native); here k = 10, the last try, native and Wine
#   the ACK of a record lost once        run_e2e lost_ack_gives_one_duplicate (native, Wine)
#   replies ack, AXK, ACK CR LF, NAK     run_e2e replies_that_are_no_ack_are_retried (native,
#                                        Wine); here ten such texts then ACK on the 11th send,
#                                        and NAK to all eleven sends (106, nothing after it)
#   reply split into single bytes        run_e2e split_reply_is_an_acknowledgement (native, Wine)
#   reply after 2900 ms / 3100 ms        run_e2e reply_within_the_limit_is_taken (native, Wine),
#                                        reply_past_the_limit_sends_again (native); here 3100 ms
#                                        under Wine
#   silent terminal                      run_e2e silent_terminal_is_not_ready (native, its time);
#                                        run_program_e2e silent_terminal_asks_to_retry_and_fails
#                                        (native, Wine: frames, notices); here status 105 and the
#                                        nine seconds on both
#   a record never acknowledged          run_e2e record_never_acknowledged_stops_the_transfer
#                                        (native, 31 to 37 s); run_program_e2e
#                                        record_never_acknowledged_ends_with_106 (native, Wine)
#   noise before a reply, bad checksum   run_e2e noise_and_bad_checksum_are_retried (native, Wine)
#   bytes 0x00 to 0xFF in data           run_e2e every_byte_value_passes (native, Wine); here the
#                                        checksum bytes 0x00, 0x0A, 0x0E, 0x11, 0x13, 0xFF
#   pty closed mid-transfer              run_program_e2e closed_pty_fails_fast_with_the_notice_of_
#                                        its_frame (native, Wine: the whole run); here from the
#                                        close to the notice, on the greeting and on a record,
#                                        the CPU it costs, the retry, and the port used again
#   port held by another process         run_e2e busy_port_is_not_opened, run_program_e2e
#                                        busy_port_is_refused (a holder with a lock, native);
#                                        here a second zarnek while the first one sends
#   port path missing / not a tty        run_e2e missing_file_port_or_non_tty (missing, /dev/null),
#                                        run_program_e2e failures_before_the_transfer_and_their_
#                                        status (missing); here a dangling link, a regular file,
#                                        a directory, a FIFO and /dev/null, native
#   terminal stops reading for 2 s       here, and for longer than the reply limit
#   overlong line, empty file, no final  here (their framing over the fakes in
#   CR, CR LF, LF only, 100,000 lines,   unit/transfer_test.cpp)
#   memory flat

import os
import random
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (END, FILE, GREETING, LINES, Case, Cases, Sim,  # noqa: E402
                        become_subreaper, check, hexs, program_suite, record, run_measured,
                        run_on_terminal)

MAX_DATA = 253


def expected(content: bytes):
    """The frames that a download of `content` puts on the wire, and whether it completes, from
    the framing rules: CR ends a line, so does an LF that does not follow a CR (after a CR it is
    dropped), every other byte is data, and a line of more than 253 data bytes ends the run
    before any byte goes out, the greeting included."""
    frames, line = [GREETING], bytearray()
    for i, b in enumerate(content):
        if b == 0x0D or (b == 0x0A and (i == 0 or content[i - 1] != 0x0D)):
            frames.append(hexs(record(bytes(line))))
            line.clear()
        elif b != 0x0A:
            if len(line) == MAX_DATA:
                return [], False
            line.append(b)
    if line:
        frames.append(hexs(record(bytes(line))))
    return frames + [END], True


def lookup_lines(count: int, seed: int) -> list:
    """Lines like a real lookup file's: item code, two words, price; 28 to 37 bytes."""
    rnd = random.Random(seed)
    words = ["Pencil", "Eraser", "Notebook", "Folder", "Stapler", "Marker", "Ruler", "Glue"]
    return [f"{4000000000000 + i:013d};{' '.join(rnd.choice(words) for _ in range(2))};"
            f"{rnd.randint(10, 9999) / 100:.2f}".encode() for i in range(count)]


# ---- running the program ---------------------------------------------------------------------

class Result:
    def __init__(self, measured, boxes):
        self.status, self.out, self.err = measured.status, measured.out, measured.err
        self.secs = measured.secs
        self.end = measured.end        # time.monotonic() when the program had ended
        self.boxes = boxes             # [(time.monotonic(), line)] as the driver saw them
        self.rss_kb = measured.rss_kb  # peak resident set of the program (zarnek or zarnek.exe)
        self.cpu = measured.cpu        # its user + system time, s

    def notices(self):
        return " ".join(l for _, l in self.boxes) if self.boxes else self.err


def run(c: Case, words, boxes=None, timeout=120) -> Result:
    """Runs the program once with the command-line words; `boxes` = (answer, count) for the
    Win32 driver. Under Wine zarnek.exe is started by start.exe and handed on to the nearest
    subreaper, which this process is: it is the one measured."""
    driver = c.boxes(boxes[0], boxes[1], timeout) if boxes else None
    child = str(c.dir.name) + "\\zarnek.exe" if c.env.wine else None
    measured = run_measured(c.command(words), c.program_env(), c.dir, timeout, child=child)
    return Result(measured, driver.finish() if driver else [])


def start_sim(c: Case, args=()):
    c.start_sim(args)
    c.sim_exit = None

    def watch(sim=c.sim):
        sim.proc.wait()
        c.sim_exit = time.monotonic()
    threading.Thread(target=watch, daemon=True).start()
    return c.sim


def finish(c: Case):
    """Lets a simulator that ends by itself (--once, --idle-exit) take in the rest of what was
    sent before it stops."""
    if c.sim and ({"--once", "--idle-exit"} & set(c.sim.proc.args)):
        try:
            c.sim.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
    return c.stop_sim()


def hexes(sim: Sim):
    return [h for h, _ in sim.frames()]


def words_for(c: Case, f: Path, rate=1):
    """An unattended download of `f` on the case's port, direct link, no success notice."""
    return [f"{c.path(f)},{c.port},{rate},1,0"]


def boxes_for(c: Case, count: int):
    return ("no", count) if c.env.wine else None


# boxes: the case shows message boxes under Wine; such cases run one at a time there, as every
# driver in the prefix sees every box.
case = Cases(boxes=False)


# ---- replies -----------------------------------------------------------------------------------

@case()
def no_reply_ten_times_then_accepted_on_the_last_try(c):
    # Frames 2 to 11 are the first line's first ten sends; the eleventh is answered.
    f = c.file(FILE)
    sim = start_sim(c, ["--no-reply", "2-11", "--once"])
    r = run(c, words_for(c, f))
    finish(c)
    check(r.status == 0, f"status {r.status}: {r.err}")
    frames = sim.log().frames
    want, _ = expected(FILE)
    check([x.hex for x in frames] == [want[0]] + [want[1]] * 11 + want[2:],
          f"frames {[x.hex for x in frames]}")
    check(sim.held_lines() == LINES, f"held {sim.held_lines()}")
    # Ten reply limits of 3000 ms between the first send and the eleventh.
    gap = (frames[11].ms - frames[1].ms) / 1000
    check(30.0 <= gap < 31.5, f"ten unanswered sends took {gap:.2f} s")
    check(r.secs < (45 if c.env.wine else 33), f"took {r.secs:.1f} s")
    return f"ten reply limits in {gap:.2f} s"


NO_ACK_TEXTS = ["ack\\r", "AXK\\r", "ACK\\n", "NAK\\r", "ACK\\r\\n", "Ack\\r", "ACK \\r",
                " ACK\\r", "\\r", "ACKACK\\r"]


@case()
def ten_replies_that_are_no_ack_then_ack_on_the_eleventh_send(c):
    f = c.file(FILE)
    faults = []
    for i, text in enumerate(NO_ACK_TEXTS):
        faults += ["--reply", f"{i + 2}={text}"]
    sim = start_sim(c, faults + ["--once"])
    r = run(c, words_for(c, f))
    finish(c)
    check(r.status == 0, f"status {r.status}: {r.err}")
    want, _ = expected(FILE)
    check(hexes(sim) == [want[0]] + [want[1]] * 11 + want[2:], f"frames {hexes(sim)}")
    check(sim.held_lines() == LINES, f"held {sim.held_lines()}")
    # Two of the texts hold no final CR (ACK LF, ACK CR LF) and wait out the limit.
    check(5.9 < r.secs < (16 if c.env.wine else 8), f"took {r.secs:.1f} s")
    return f"download in {r.secs:.2f} s"


@case(boxes=True)
def record_refused_eleven_times_ends_the_download(c):
    f = c.file(FILE)
    sim = start_sim(c, ["--reply", "3-=NAK\\r"])
    r = run(c, words_for(c, f), boxes=boxes_for(c, 2))
    c.stop_sim()
    check(r.status == 106, f"status {r.status}: {r.err}")
    check("Error on downloading!" in r.notices(), f"notices {r.notices()!r}")
    want, _ = expected(FILE)
    check(hexes(sim) == want[:2] + [want[2]] * 11, f"frames {hexes(sim)}")
    check(sim.held_lines() == LINES[:1], f"held {sim.held_lines()}")
    check(r.secs < (12 if c.env.wine else 2.5), f"took {r.secs:.1f} s")
    return f"run in {r.secs:.2f} s"


@case(native=False)
def reply_past_the_limit_sends_again(c):
    # run_e2e shows it natively. The late reply and the answer to the resend may come together
    # and read as one text that is no acknowledgement; either way nothing is lost.
    f = c.file(FILE)
    sim = start_sim(c, ["--late", "2=3100", "--once"])
    r = run(c, words_for(c, f))
    finish(c)
    check(r.status == 0, f"status {r.status}: {r.err}")
    want, _ = expected(FILE)
    frames = hexes(sim)
    check(frames.count(want[1]) >= 2, f"frames {frames}")
    held = sim.held_lines()
    check([h for i, h in enumerate(held) if i == 0 or h != held[i - 1]] == LINES, f"held {held}")
    check(r.secs < 20, f"took {r.secs:.1f} s")


@case(boxes=True)
def silent_terminal_is_not_ready_after_about_nine_seconds(c):
    f = c.file(FILE)
    sim = start_sim(c, ["--silent"])
    r = run(c, words_for(c, f), boxes=boxes_for(c, 2))
    c.stop_sim()
    check(r.status == 105, f"status {r.status}: {r.err}")
    frames = sim.log().frames
    check([x.hex for x in frames] == [GREETING] * 3, f"frames {frames}")
    # Two reply limits between the first greeting and the third (the terminal's clock), and a
    # third one before the notice (this runner's clock, set against the terminal's to within
    # the few ms that it took to start).
    gap = (frames[2].ms - frames[0].ms) / 1000
    check(6.0 <= gap < 6.8, f"three greetings spread over {gap:.2f} s")
    last = (r.boxes[0][0] if r.boxes else r.end) - (c.sim_base + frames[2].ms / 1000)
    check(2.9 <= last < (3.8 if c.env.wine else 3.5), f"the notice {last:.2f} s after the last")
    if not c.env.wine:
        check(9.0 <= r.secs < 10.5, f"the run took {r.secs:.2f} s")
    return f"greetings over {gap:.2f} s, the notice {gap + last:.2f} s after the first"


# ---- the line itself -------------------------------------------------------------------------

def checksum_lines():
    lines = [
        b"",                          # 00 00
        b"\x05\x05",                  # L = 0x0A
        b"\xff" * 10 + b"\x05\x05",   # H = 0x0A
        b"\x07\x07",                  # L = 0x0E as it is
        b"\x06\x07",                  # L = 0x0D, sent as 0x0E
        b"\xff" * 13 + b"\x06\x07",   # H = 0x0D, sent as 0x0E
        b"\xff" * 14 + b"\x07\x07",   # H = 0x0E as it is
        b"\xff" * 13 + b"\x0c\x0e",   # H = L = 0x0D
        b"\x11", b"\x13",             # L = XON, XOFF
        b"\xff" * 17 + b"\x24",       # H = XON, L = XOFF
        b"\xff",                      # L = 0xFF (H can reach 0xFC at most: 253 * 255)
        b"\xff" * MAX_DATA,           # the largest sum, FC 03
    ]
    data = bytes(b for b in range(256) if b not in (0x0A, 0x0D))
    return lines + [data[i:i + 100] for i in range(0, len(data), 100)]


@case()
def checksum_and_control_bytes_go_out_byte_exact(c):
    lines = checksum_lines()
    content = b"".join(l + b"\r\n" for l in lines)
    want, _ = expected(content)
    # The fixture must hold what it is for: each checksum byte named above, and raw sums with a
    # CR as the high and as the low byte.
    checks = {b for fr in want[1:-1] for b in bytes.fromhex(fr)[-3:-1]}
    check({0x00, 0x0A, 0x0E, 0x11, 0x13, 0xFF} <= checks, f"fixture lacks {checks}")
    sums = [sum(l) for l in lines]
    check(any(s >> 8 == 0x0D for s in sums) and any(s & 0xFF == 0x0D for s in sums), "fixture")
    f = c.file(content)
    sim = start_sim(c, ["--once"])
    r = run(c, words_for(c, f))
    finish(c)
    check(r.status == 0, f"status {r.status}: {r.err}")
    got = hexes(sim)
    for i, (g, w) in enumerate(zip(got, want)):
        check(g == w, f"frame {i + 1}: got {g}, want {w}")
    check(len(got) == len(want), f"{len(got)} frames, want {len(want)}")
    check(sim.held() == content, "records held differ")
    check(r.secs < (15 if c.env.wine else 5), f"took {r.secs:.1f} s")
    return f"{len(want)} frames byte-exact"


@case(boxes=True)
def closed_line_fails_within_a_second_and_the_port_is_used_again(c):
    # The simulator closes the line once frame N has arrived: on the greeting the attempt ends
    # with TerminalNotReady, on a record with RecordRejected. Counted from the close.
    f = c.file(FILE)
    figures = []
    for after, status, notice in [(1, 105, "Terminal is not ready!"),
                                  (3, 106, "Error on downloading!")]:
        sim = start_sim(c, ["--close-after", str(after)])
        r = run(c, words_for(c, f), boxes=boxes_for(c, 2))
        c.stop_sim()
        check(r.status == status, f"close after {after}: status {r.status}: {r.err}")
        check(notice in r.notices() and "Would you like to retry?" in r.notices(),
              f"close after {after}: notices {r.notices()!r}")
        check(len(sim.log().frames) == after, f"close after {after}: frames {hexes(sim)}")
        check(c.sim_exit is not None, "the simulator did not close the line")
        # Under Wine, to the first box: the driver looks every 50 ms and prints after 200 ms.
        seen = (r.boxes[0][0] if r.boxes else r.end) - c.sim_exit
        check(seen < (1.3 if c.env.wine else 1.0), f"close after {after}: {seen:.2f} s")
        if not c.env.wine:
            # Waiting in poll, not spinning on a hung-up line.
            check(r.cpu < 0.3, f"close after {after}: {r.cpu:.2f} s of CPU")
        figures.append(f"frame {after}: notice {seen:.2f} s after the close, CPU {r.cpu:.2f} s")
        # The same COM port, a new terminal on it: the failed pass let the port go.
        sim = start_sim(c, ["--once"])
        r = run(c, words_for(c, f))
        finish(c)
        check(r.status == 0 and sim.held() == FILE, f"port used again: status {r.status}")
    return "; ".join(figures)


@case(wine=False)
def closed_line_retried_opens_the_port_afresh(c):
    # Asked on a terminal: Yes (then No, never asked). A device that went away is not tried
    # again on the descriptor it left: the retry opens the port afresh, which is gone with
    # the simulator, so the pass ends at once as a port that does not open.
    f = c.file(FILE)
    start_sim(c, ["--close-after", "3"])
    env = dict(os.environ, XDG_CONFIG_HOME=str(c.cfg))
    t0 = time.monotonic()
    status, _, err = run_on_terminal([str(c.env.program)] + words_for(c, f), env,
                                     [b"y\n", b"n\n"], 60)
    end = time.monotonic()
    c.stop_sim()
    check(status == 102, f"status {status}: {err}")
    check(err.count("Would you like to retry?") == 1, f"stderr {err!r}")
    check("Error on downloading!" in err and "Can't open the COM port!" in err and
          "Terminal is not ready!" not in err, f"stderr {err!r}")
    check(c.sim_exit is not None and end - c.sim_exit < 1.0,
          f"{end - (c.sim_exit or t0):.2f} s after the close")
    return f"ended {end - c.sim_exit:.2f} s after the close"


@case()
def terminal_that_stops_reading(c):
    # 2 s, at 9600 bps with the longest line: the record arrives whole, once, and is taken.
    long_line = bytes(0x20 + i % 95 for i in range(MAX_DATA))
    content = b"".join(l + b"\r\n" for l in [LINES[0], long_line, LINES[2]])
    f = c.file(content)
    sim = start_sim(c, ["--pace", "line", "--stall", "3=2000", "--once"])
    r = run(c, words_for(c, f, rate=5))
    s = finish(c)
    check(r.status == 0, f"2 s: status {r.status}: {r.err}")
    want, _ = expected(content)
    frames = sim.log().frames
    check([x.hex for x in frames] == want, f"2 s: frames {[x.hex for x in frames]}")
    check(sim.held() == content and s.get("garbage") == "0", f"2 s: held, summary {s}")
    check((frames[3].ms - frames[2].ms) / 1000 >= 2.0, "2 s: the stall did not hold the reply back")
    check(r.secs < (12 if c.env.wine else 5), f"2 s: took {r.secs:.1f} s")
    # 3.5 s, longer than the reply limit: the program sends the line again into a terminal that
    # does not read; every frame still arrives whole, and nothing is lost. The terminal then
    # answers both copies, and the second ACK can reach the exchange of a later frame, together
    # with that frame's own ACK: read as one text it is a refusal, and that frame (the end
    # marker too) goes out once more. So the terminal stays until the line has been quiet for a
    # second, rather than leaving after its first end marker (--once), which would make that
    # last send find the line closed.
    f = c.file(FILE)
    sim = start_sim(c, ["--stall", "3=3500", "--idle-exit", "1000"])
    r = run(c, words_for(c, f))
    s = finish(c)
    check(r.status == 0, f"3.5 s: status {r.status}: {r.err}")
    want, _ = expected(FILE)
    frames = hexes(sim)
    check(all(x in want for x in frames) and frames.count(want[2]) >= 2, f"3.5 s: {frames}")
    check(s.get("garbage") == "0" and all(x["kind"] != "bad" for x in sim.log().frames), f"{s}")
    held = sim.held_lines()
    check([h for i, h in enumerate(held) if i == 0 or h != held[i - 1]] == LINES, f"held {held}")
    check(r.secs < (15 if c.env.wine else 6), f"3.5 s: took {r.secs:.1f} s")
    return f"3.5 s: {len(frames)} frames, {len(held)} records held"


# ---- the port ----------------------------------------------------------------------------------

@case(wine=False)
def second_program_on_a_busy_port_is_refused(c):
    f = c.file(FILE)
    sim = start_sim(c, ["--late", "1=1500", "--once"])
    first = {}
    t = threading.Thread(target=lambda: first.update(r=run(c, words_for(c, f))))
    t.start()
    deadline = time.monotonic() + 10
    while not sim.frames() and time.monotonic() < deadline:
        time.sleep(0.02)
    check(sim.frames(), "the first program did not greet")
    # A second program of its own, with its own settings, on the same port while the first one
    # waits for its reply.
    other = Case(c.env, c.dir.name + "-second")
    os.symlink(sim.pty, other.link())
    second = run(other, words_for(other, other.file(FILE)))
    t.join(timeout=30)
    finish(c)
    check(second.status == 102 and "Can't open the COM port!" in second.err,
          f"second: {second.status} {second.err!r}")
    check(second.secs < 2.5, f"second took {second.secs:.2f} s")
    check(first["r"].status == 0, f"first: {first['r'].status} {first['r'].err!r}")
    want, _ = expected(FILE)
    check(hexes(sim) == want, f"frames {hexes(sim)}")
    return f"second refused in {second.secs:.2f} s"


@case(wine=False)
def port_that_is_no_serial_device_is_refused(c):
    f = c.file(FILE)
    plain = c.dir / "plain"
    plain.write_bytes(b"untouched")
    fifo = c.dir / "fifo"
    os.mkfifo(fifo)
    (c.dir / "a-directory").mkdir()
    for name, target in [("dangling link", c.dir / "nothing"), ("regular file", plain),
                         ("directory", c.dir / "a-directory"), ("FIFO", fifo),
                         ("/dev/null", Path("/dev/null"))]:
        if c.link().is_symlink():
            c.link().unlink()
        os.symlink(target, c.link())
        r = run(c, words_for(c, f), timeout=20)
        check(r.status == 102 and "Can't open the COM port!" in r.err,
              f"{name}: {r.status} {r.err!r}")
        check(r.secs < 2.5, f"{name}: took {r.secs:.2f} s")
    check(plain.read_bytes() == b"untouched", "something was written to the regular file")
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        check(os.read(fd, 64) == b"", "something was written to the FIFO")
    finally:
        os.close(fd)


# ---- the lookup file ---------------------------------------------------------------------------

SHAPES = [
    # name, content, status
    ("empty file", b"", 0),
    ("CR LF", FILE, 0),
    ("CR only", b"".join(l + b"\r" for l in LINES), 0),
    ("no final CR", FILE + b"4006381333962;Ruler;1.10", 0),
    ("CR LF CR LF gives an empty record", b"A\r\n\r\nB\r\n", 0),
    ("LF only: one record per line", b"AB\nCD\nEF\n", 0),
    ("LF only, longer together than a record", b"".join(l + b"\n" for l in LINES * 4), 0),
    ("LF LF gives an empty record", b"AB\n\nCD", 0),
    ("longest line", b"x" * MAX_DATA + b"\r\n", 0),
    ("overlong line", LINES[0] + b"\r\n" + b"y" * (MAX_DATA + 1) + b"\r\n" + LINES[1] + b"\r\n",
     106),
]


@case(boxes=True)
def file_shapes_have_their_defined_outcomes(c):
    for i, (name, content, status) in enumerate(SHAPES):
        f = c.file(content, name=f"shape{i}.txt")
        want, completes = expected(content)
        check(completes == (status == 0), f"{name}: the fixture's status")
        sim = start_sim(c, ["--once"] if completes else [])
        # A line too long is found before the port is opened: one box, no retry question.
        r = run(c, words_for(c, f), boxes=None if completes else boxes_for(c, 1))
        if completes:
            finish(c)
        else:
            c.stop_sim()
        check(r.status == status, f"{name}: status {r.status}: {r.err}")
        check(hexes(sim) == want, f"{name}: frames {hexes(sim)}, want {want}")
        s = sim.summary
        # An overlong line fails before any byte goes out: the terminal sees none.
        check(s.get("garbage") == "0" and s.get("refused") == "0", f"{name}: summary {s}")
        if not completes:
            check("Error on downloading!" in r.notices() and "retry" not in r.notices(),
                  f"{name}: {r.notices()!r}")
        check(r.secs < (15 if c.env.wine else 3), f"{name}: took {r.secs:.1f} s")


@case()
def hundred_thousand_lines_in_flat_memory(c):
    peaks = {}
    for count in (1000, 100000):
        lines = lookup_lines(count, seed=count)
        content = b"".join(l + b"\r\n" for l in lines)
        f = c.file(content, name=f"lines{count}.txt")
        sim = start_sim(c, ["--once"])
        r = run(c, words_for(c, f), timeout=300)
        s = finish(c)
        check(r.status == 0, f"{count} lines: status {r.status}: {r.err}")
        check(s.get("records") == str(count) and sim.held() == content, f"{count}: {s}")
        peaks[count], secs = r.rss_kb, r.secs
        if count == 100000:
            check(r.secs < (120 if c.env.wine else 60), f"{count} lines took {r.secs:.1f} s")
    # A hundred times the file, the same memory: nothing grows with the file or the records.
    grew = peaks[100000] - peaks[1000]
    check(grew <= (2048 if c.env.wine else 512), f"peak memory {peaks} kB: grew by {grew} kB")
    return f"peak memory {peaks[1000]} kB / {peaks[100000]} kB, 100,000 lines in {secs:.1f} s"


# ---- runner ------------------------------------------------------------------------------------

def main():
    become_subreaper()

    def make(env, name):
        c = Case(env, name)
        original = c.start_sim

        def start(sim_args=()):
            original(sim_args)
            c.sim_base = time.monotonic()
        c.start_sim = start
        return c

    return program_suite(case, "faults", workers=8, wine_workers=4, make=make, first_port=60,
                         alone=lambda flags: flags["boxes"])


if __name__ == "__main__":
    sys.exit(main())
