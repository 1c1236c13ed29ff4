#!/usr/bin/env python3
"""End-to-end tests of the IR cradle: zarnek (native) or zarnek.exe under Wine, in Cradle link
mode, against zarnek-termsim's cradle on a pty. Checks the probes the cradle hears (their rates
and order), the switch sequence at the rate that answered, the transfer at the target rate, the
waits between them as measured on the wire, and the failure without an answer. Prints one line
per case, one line per measured wait, and a closing count."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (ALL_FRAMES, CAPTION, FILE, Case, Cases, check,  # noqa: E402
                        program_suite, run_measured)

PROBE_ORDER = [9600, 115200, 38400, 57600, 19200]
RATE_CODE = {9600: 0x32, 19200: 0x33, 38400: 0x34, 57600: 0x35, 115200: 0x36}
# The rate table: the command line's rate field is the row + 1.
RATE_TABLE = [115200, 57600, 38400, 19200, 9600]
# The program keeps its windows on the tick count, which under Wine 8 (as on Windows) moves in
# steps of 15 to 17 ms: a window of 100 ticks lasts 84 to 116 ms.
TOLERANCE_MS = 50
CRADLE_FAILED = "Can not configure the IR device!"


def cradle_events(sim):
    """(ms, byte, rate, action, target or None, echo or None) for every byte the cradle kept."""
    return [(e.ms, int(e["byte"], 16), int(e["rate"]), e["action"],
             int(e["target"]) if "target" in e.fields else None,
             int(e["echo"], 16) if "echo" in e.fields else None) for e in sim.log().cradle]


def frame_times(sim):
    """(ms, rate) of every frame the terminal received."""
    return [(e.ms, int(e["rate"])) for e in sim.log().frames]


def expected_waits(probes, windows, answered):
    """The stretches between the bytes on the wire, from the configuration's steps. Probe k
    waits its step delay d (200 ms for the first probe, 100 after it), sends, waits d, keeps
    its window open (`windows[k]`: 100 ms when nothing comes, 0 when a byte is already there),
    raises RTS and waits d; the next probe waits its own d before it sends. After an answer:
    RTS lowered and a wait of s, 0x07 and s, the code and s, 0x51 and s, the final apply and s,
    where s is 200 ms after an answer at 9600 and 100 ms otherwise; then the greeting."""
    d = [200 if k == 0 else 100 for k in range(len(probes))]
    waits = []
    for k in range(len(probes) - 1):
        waits.append((f"probe {probes[k]} to probe {probes[k + 1]}",
                      d[k] + windows[k] + d[k] + d[k + 1]))
    if answered:
        k = len(probes) - 1
        s = 200 if probes[k] == 9600 else 100
        waits += [(f"probe {probes[k]} to 0x07", d[k] + windows[k] + d[k] + s),
                  ("0x07 to rate code", s), ("rate code to 0x51", s),
                  ("0x51 to greeting", 2 * s)]
    return waits


def check_waits(c, times, waits):
    """Measured against expected, each printed for the record and checked within 50 ms."""
    check(len(times) == len(waits) + 1, f"{len(times)} events for {len(waits)} waits")
    bad = []
    for i, (name, want) in enumerate(waits):
        got = times[i + 1] - times[i]
        c.report.append(f"wait {c.label}: {name}: expected {want} ms, measured {got:.1f} ms")
        if abs(got - want) > TOLERANCE_MS:
            bad.append(f"{name}: {got:.1f} ms, want {want} ms")
    check(not bad, "waits off by more than 50 ms: " + "; ".join(bad))


def run_native_timed(c, words, timeout=120):
    """Natively, like Case.run, but the moment the program ends is taken by a blocking wait."""
    r = run_measured(c.command(words), c.program_env(), c.dir, timeout)
    return (r.status, r.out, r.err, r.secs, []), r.end


def run_cradle(c, sim_args, rate_field, boxes):
    """Runs one unattended download in Cradle link mode; natively also returns when it ended,
    on the clock of the wire log."""
    f = c.file(FILE)
    c.start_sim(sim_args)
    words = [f"{c.path(f)},{c.port},{rate_field},2,0"]
    ended = None
    if c.env.wine:
        result = c.run(words, boxes=boxes)
    else:
        result, ended_s = run_native_timed(c, words)
        ended = ended_s * 1000 - c.sim.origin()
    summary = c.stop_sim()
    return result, summary, ended


def expect_notice(c, err, boxes, text):
    """The one notice of the run. Its style (icon, topmost, default button) is the notices'
    own business, checked with them; here the text and the OK button that ends it."""
    if c.env.wine:
        check(len(boxes) == 1 and boxes[0].startswith(
            f'box caption="{CAPTION}" text="{text}" buttons=ok '), f"boxes {boxes}")
    else:
        check(err == f"{CAPTION}: error: {text}\n", f"stderr {err!r}")


def probe_rows(probes, answer):
    """What the cradle must have heard of the probes: 0x0F at each rate in turn, answered
    (`answer`: the echo it sent) only by the last when the transceiver ran there."""
    rows = [(0x0F, r, "ignored", None, None) for r in probes]
    if answer is not None:
        rows[-1] = (0x0F, probes[-1], "echo", None, answer)
    return rows


case = Cases()


def add_case(name, fn):
    """A case whose measured waits are printed under its result."""
    def run(c):
        fn(c)
        return c.report
    case.add(name, run)


def switch_case(start, target, stray=None):
    """A cradle whose transceiver starts at `start`, switched to `target` for the transfer;
    with `stray`, a byte waits for the program before its first probe."""
    probes = PROBE_ORDER[:PROBE_ORDER.index(start) + 1]

    def run(c):
        args = ["--cradle", str(start)] + (["--stray", f"0x{stray:02x}"] if stray is not None
                                           else [])
        (status, _, err, _, boxes), summary, _ = run_cradle(
            c, args, RATE_TABLE.index(target) + 1, ("yes", 1))
        check(status == 0, f"status {status}: {err}")
        check(not boxes and "Zarnek" not in err, f"no notice expected: {boxes} {err!r}")
        events = cradle_events(c.sim)
        heard = [e[1:] for e in events]
        want = probe_rows(probes, 0x0F) + [
            (0x07, start, "control", None, None),
            (RATE_CODE[target], start, "code", target, None),
            (0x51, start, "load", target, None)]
        check(heard == want, f"the cradle heard {heard}, want {want}")
        frames = frame_times(c.sim)
        check(c.frames() == ALL_FRAMES, f"frames {c.frames()}")
        check({r for _, r in frames} == {target}, f"frame rates {frames}")
        check(c.sim.held() == FILE, "records held")
        check(summary.get("cradle") == str(target) and summary.get("switches") == "1",
              f"summary {summary}")
        # A stray byte is thrown away before the first probe: every window but the one that is
        # answered stays open its whole 100 ms.
        windows = [0 if r == start else 100 for r in probes]
        check_waits(c, [e[0] for e in events] + [frames[0][0]],
                    expected_waits(probes, windows, True))

    suffix = "_after_a_stray_byte" if stray is not None else ""
    add_case(f"cradle_at_{start}_switches_to_{target}{suffix}", run)


# Every starting rate once, and every rate code once.
switch_case(9600, 115200)
switch_case(115200, 9600)
switch_case(38400, 19200)
switch_case(57600, 115200)
switch_case(19200, 57600)
switch_case(19200, 38400, stray=0x00)


def failing_case(name, sim_args, answer, windows):
    """No probe answers: five probes, no switch byte, the cradle notice and status 103. With
    `answer`, the transceiver at 9600 sends that byte back for the probe."""

    def run(c):
        (status, _, err, _, boxes), summary, ended = run_cradle(c, sim_args, 1, ("yes", 1))
        check(status == 103, f"status {status}: {err}")
        expect_notice(c, err, boxes, CRADLE_FAILED)
        check(c.frames() == [], f"nothing may reach the terminal as a frame: {c.frames()}")
        events = cradle_events(c.sim)
        if not sim_args:
            # No cradle at all: the probes are the start of a frame that never ends.
            check(events == [] and summary.get("garbage") == "0", f"{events} {summary}")
            return
        heard = [e[1:] for e in events]
        want = probe_rows(PROBE_ORDER, None)
        if answer is not None:
            want[0] = (0x0F, 9600, "echo", None, answer)
        check(heard == want, f"the cradle heard {heard}, want {want}")
        waits = expected_waits(PROBE_ORDER, windows, False)
        times = [e[0] for e in events]
        if not c.env.wine:
            # After the last probe: its wait, its window, its wait after RTS goes up; then
            # the notice (on stderr here; under Wine a message box that the driver answers).
            waits.append(("probe 19200 to the program's exit", 100 + windows[-1] + 100))
            times.append(ended)
        check_waits(c, times, waits)

    add_case(name, run)


failing_case("no_cradle_fails_with_103", [], None, [100] * 5)
failing_case("cradle_at_a_rate_never_probed_fails_with_103", ["--cradle", "4800"], None,
             [100] * 5)
# A wrong echo is the first byte of the 9600 window: it fails that probe at once.
failing_case("wrong_echo_ends_the_probe_at_once_and_fails_with_103",
             ["--cradle", "9600", "--cradle-echo", "0x0E"], 0x0E, [0] + [100] * 4)


def main():
    def make(env, n):
        c = Case(env, n)
        c.label = f"{'wine' if env.wine else 'native'} {n}"
        c.report = []
        return c

    # Natively a few at a time, so that the measured waits are not a loaded machine's.
    return program_suite(case, "cradle", workers=4, make=make)


if __name__ == "__main__":
    sys.exit(main())
