#!/usr/bin/env python3
"""End-to-end tests of the whole program: zarnek (native) or zarnek.exe under Wine, run as a
batch caller runs it, against zarnek-termsim on a pty. Checks what reaches the terminal, the
notices (stderr natively, message boxes under Wine, read and answered by the test-only Win32
driver), the settings file and the exit status. Prints one line per case and a closing count."""

import fcntl
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (ALL_FRAMES, CAPTION, FILE, GREETING, LINES, Cases, check,  # noqa: E402
                        hexs, ini, program_suite, record)

case = Cases()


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
    return program_suite(case, "prog", workers=8)


if __name__ == "__main__":
    sys.exit(main())
