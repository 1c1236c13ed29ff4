#!/usr/bin/env python3
"""End-to-end tests of what a hostile or unlucky site does to the program: zarnek (native) or
zarnek.exe under Wine against zarnek-termsim on ptys. A lookup file changed while it is sent,
one file sent to several ports at once, FIFOs and devices where files belong, a stray byte in
front of a cradle, the progress bar's line and the notices, the port listing's names, and the
Windows settings save. Prints one line per case and a closing count."""

import os
import re
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (ALL_FRAMES, CAPTION, END, FILE, GREETING, Case, Cases,  # noqa: E402
                        as_file, check, hexs, ini, numbered_lines, program_suite, record,
                        run_captured, run_on_pty, wait_for)
from run_cradle_e2e import cradle_events, probe_rows, run_cradle  # noqa: E402

FILE_OPEN_FAILED = "Can't open the file!"

case = Cases()


def in_background(fn):
    """Runs fn on a thread; the returned function joins it and gives its result or raises."""
    out = {}

    def body():
        try:
            out["value"] = fn()
        except BaseException as e:  # handed to the caller
            out["error"] = e

    t = threading.Thread(target=body, daemon=True)
    t.start()

    def join(timeout=180):
        t.join(timeout)
        check(not t.is_alive(), "the program did not end")
        if "error" in out:
            raise out["error"]
        return out["value"]

    return join


# --- A lookup file that changes while it is sent ----------------------------------------

def changed_during_download(c, change):
    """Sends a 40-line file at 9600 bit/s; once three frames have gone out, `change` turns the
    file into another. The attempt must fail before its end marker, the retry (answered Yes)
    must send the new file whole, and nothing the terminal holds may be in neither file."""
    old_lines = numbered_lines(b"OLD", 40)
    f = c.file(as_file(old_lines))
    c.start_sim(["--pace", "9600"])
    words = [f"{c.path(f)},{c.port},5,1,0"]
    if c.env.wine:
        join = in_background(lambda: c.run(words, boxes=("yes", 2)))
    else:
        join = in_background(lambda: c.run(words, tty_answers=[b"y\n"]))
    wait_for("the third frame", lambda: len(c.sim.log().frames) >= 3)
    new_content = change(f)
    status, _, err, _, boxes = join()
    c.stop_sim()
    new_lines = [l for l in new_content.split(b"\r\n") if l]
    frames = c.frames()
    check(status == 0, f"status {status}: {err} {boxes}")
    shown = " ".join(boxes) if c.env.wine else err
    check("Error on downloading!" in shown and "Would you like to retry?" in shown,
          f"notices {shown!r}")
    greetings = [i for i, h in enumerate(frames) if h == GREETING]
    check(len(greetings) == 2, f"two attempts expected, greetings at {greetings}")
    check(END not in frames[:greetings[1]], "the changed attempt sent its end marker")
    last = frames[greetings[1]:]
    check(last == [GREETING] + [hexs(record(l)) for l in new_lines] + [END],
          f"the retry did not send the new file whole: {len(last)} frames")
    strangers = [l for l in c.sim.held_lines() if l not in old_lines and l not in new_lines]
    check(not strangers, f"records in neither file: {strangers[:3]}")


@case()
def file_appended_to_during_a_download(c):
    def append(f):
        with open(f, "ab") as out:
            out.write(b"APPENDED;" + b"y" * 60 + b"\r\n")
        return f.read_bytes()
    changed_during_download(c, append)


@case()
def file_rewritten_in_place_during_a_download(c):
    def rewrite(f):
        new = as_file(numbered_lines(b"NEW", 40))
        check(len(new) == f.stat().st_size, "same size")
        with open(f, "r+b") as out:
            out.write(new)
        return new
    changed_during_download(c, rewrite)


@case()
def file_replaced_by_rename_during_a_download(c):
    # The way editors save: a new file takes the name; the open one stays as it was.
    def replace(f):
        new = as_file(numbered_lines(b"REN", 30))
        tmp = f.with_name("items.new")
        tmp.write_bytes(new)
        os.replace(tmp, f)
        return new
    changed_during_download(c, replace)


# --- One file to several ports at once ---------------------------------------------------

@case()
def one_file_to_four_ports_at_once(c):
    """Four terminals, four programs, one price list, all started together: every program ends
    with 0, every terminal holds the whole file, and the downloads ran at the same time."""
    lines = numbered_lines(b"ALL", 80)
    content = as_file(lines)
    f = c.file(content)
    ports = [c.port] + [c.env.port() for _ in range(3)]
    sims = []
    driver = None
    for p in ports:
        sims.append(c.sim_on(p, ["--pace", "9600"]))
    try:
        env = c.program_env()
        cmds = [c.command([f"{c.path(f)},{p},5,1,0"]) for p in ports]
        # Under Wine a program that cannot open the file shows a box: a driver answers it, so
        # that such a run ends with its status instead of waiting for a click.
        driver = c.boxes("yes", 4, 170) if c.env.wine else None
        outs = [tempfile.TemporaryFile(dir=c.dir) for _ in cmds]
        procs = [subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=o, stderr=o)
                 for cmd, o in zip(cmds, outs)]
        statuses = []
        for p, o in zip(procs, outs):
            statuses.append(p.wait(timeout=180))
            o.seek(0)
        texts = [o.read().decode(errors="replace") for o in outs]
    finally:
        if driver:
            driver.stop()
        for s in sims:
            s.stop()
    check(statuses == [0] * 4, f"statuses {statuses}: {texts}")
    want = [GREETING] + [hexs(record(l)) for l in lines] + [END]
    spans = []
    for p, s in zip(ports, sims):
        check([h for h, _ in s.frames()] == want, f"COM{p}: frames differ")
        check(s.held() == content, f"COM{p}: records held differ")
        log = s.log()
        origin, times = log.origin, [e.ms for e in log.frames]
        spans.append((origin + times[0], origin + times[-1]))
    latest_start = max(a for a, _ in spans)
    earliest_end = min(b for _, b in spans)
    check(latest_start < earliest_end,
          f"the four downloads did not overlap: {[(round(a), round(b)) for a, b in spans]}")
    return [f"{'wine' if c.env.wine else 'native'}: four downloads overlapped for "
            f"{earliest_end - latest_start:.0f} ms"]


# --- FIFOs and devices where files belong -------------------------------------------------

@case()
def fifo_as_lookup_file_fails_at_once(c):
    fifo = c.dir / "items.txt"
    os.mkfifo(fifo)
    c.start_sim()
    status, _, err, secs, boxes = c.run([f"{c.path(fifo)},{c.port},1,1,0"], timeout=30,
                                        boxes=("yes", 1) if c.env.wine else None)
    c.stop_sim()
    check(status == 101, f"status {status}: {err} {boxes}")
    if c.env.wine:
        check(len(boxes) == 1 and f'text="{FILE_OPEN_FAILED}"' in boxes[0], f"boxes {boxes}")
    else:
        check(err == f"{CAPTION}: error: {FILE_OPEN_FAILED}\n", f"stderr {err!r}")
        check(secs < 5, f"took {secs:.1f} s")
    check(c.frames() == [], f"nothing may be sent: {c.frames()}")


@case(wine=False)
def fifo_as_settings_file_gives_the_defaults(c):
    """A FIFO at Zarnek.ini: read as no file (the defaults, as a run without one gets them),
    and the save replaces it; neither waits on it."""
    f = c.file(FILE)
    os.mkfifo(c.ini)
    c.start_sim()
    status, _, err, secs, _ = c.run([f"{c.path(f)},{c.port}"], timeout=20)
    c.stop_sim()
    check(status == 0, f"status {status}: {err}")
    check(secs < 5, f"took {secs:.1f} s")
    check(c.ini.is_file(), "the save did not replace the FIFO with a settings file")
    # The same command line where no settings file exists at all.
    control = Case(c.env, c.dir.name + "-control")
    control.start_sim()
    control_status, _, _, _, _ = control.run([f"{c.path(f)},{control.port}"], timeout=20)
    control.stop_sim()
    check(control_status == 0, f"control run: status {control_status}")
    want = control.ini.read_bytes().replace(f"\r\n{control.port}\r\n".encode(),
                                            f"\r\n{c.port}\r\n".encode())
    check(c.ini.read_bytes() == want, f"settings {c.ini.read_bytes()!r}, want {want!r}")


@case(native=False)
def device_names_are_no_lookup_file(c):
    """NUL, AUX and a COM port open like files on Windows; none is a disk file. COM1 is mapped
    to a second simulator here, so that neither terminal may get anything."""
    com1 = c.env.prefix / "dosdevices" / "com1"
    had = com1.is_symlink() and os.readlink(com1)
    if com1.is_symlink():
        com1.unlink()
    other = c.sim_on(1)
    try:
        c.start_sim()
        for name in ["NUL", "AUX", "COM1", "nul.txt"]:
            status, _, err, _, boxes = c.run([f"{name},{c.port},3,1,1"], boxes=("yes", 1))
            check(status == 101, f"{name}: status {status}: {err} {boxes}")
            check(len(boxes) == 1 and f'text="{FILE_OPEN_FAILED}"' in boxes[0],
                  f"{name}: boxes {boxes}")
    finally:
        other.stop()  # which takes its link away
        c.stop_sim()
        if com1.is_symlink():
            com1.unlink()
        if had:
            os.symlink(had, com1)
    check(c.frames() == [], f"the terminal got {c.frames()}")
    check([h for h, _ in other.frames()] == [], f"COM1 got {other.frames()}")


# --- The cradle and a byte already waiting ------------------------------------------------

def stray_case(start, stray):
    def run(c):
        (status, _, err, _, boxes), summary, _ = run_cradle(
            c, ["--cradle", str(start), "--stray", f"0x{stray:02x}"], 1, ("yes", 1))
        check(status == 0, f"status {status}: {err} {boxes}")
        check(not boxes and "Zarnek" not in err, f"no notice expected: {boxes} {err!r}")
        heard = [e[1:] for e in cradle_events(c.sim)]
        probes = [9600, 115200, 38400, 57600, 19200]
        probes = probes[:probes.index(start) + 1]
        want = probe_rows(probes, 0x0F) + [(0x07, start, "control", None, None),
                                           (0x36, start, "code", 115200, None),
                                           (0x51, start, "load", 115200, None)]
        check(heard == want, f"the cradle heard {heard}, want {want}")
        check(c.frames() == ALL_FRAMES, f"frames {c.frames()}")
        check(c.sim.held() == FILE, "records held")
        check(summary.get("cradle") == "115200", f"summary {summary}")

    run.__name__ = f"cradle_at_{start}_after_a_stray_0x{stray:02x}"
    case()(run)


stray_case(9600, 0x41)
stray_case(19200, 0x0F)


# --- The terminal: the bar's line and the notices; the port listing -----------------------

@case(wine=False)
def notice_during_the_bar_starts_its_own_line(c):
    """On a terminal: the bar is up when the record is refused for the last time; the notice
    must start a line of its own, not follow the bar's percentage."""
    f = c.file(FILE)
    c.start_sim(["--no-reply", "3-"])
    answered = []

    def answer(seen):
        if not answered and b"[Y/n]" in seen:
            answered.append(True)
            return b"n\n"
        return None

    proc, text = run_on_pty([str(c.env.program), f"{f},{c.port}"], c.program_env(), answer,
                            until=lambda p: p.poll() is not None, timeout=120,
                            controlling=True)
    status = proc.wait(timeout=10)
    c.stop_sim()
    check(status == 106, f"status {status}: {text!r}")
    check("Downloading... [" in text, f"no bar drawn: {text!r}")
    notice = f"{CAPTION}: error: Error on downloading!"
    at = text.find(notice)
    check(at > 0, f"no notice: {text!r}")
    check(text[at - 1] == "\n", f"the notice follows the bar on its line: {text[:at + 40]!r}")
    check("%Zarnek" not in text, f"glued: {text!r}")


@case(wine=False)
def port_listing_shows_only_ttys_and_escapes_names(c):
    zdir = c.cfg / "zarnek"
    os.symlink("/dev/null", zdir / "com5")
    os.symlink("/tmp/gone\nCOM7  /dev/ttyS0", zdir / "com6")
    c.start_sim()
    status, out, err, _, _ = c.run(["--list-ports"])
    c.stop_sim()
    check(status == 0, f"status {status}: {err}")
    lines = out.splitlines()
    check(f"COM5  not a serial device  via {zdir}/com5 -> /dev/null" in lines, f"listing {out!r}")
    check(any(l.startswith(f"COM6  no device  via {zdir}/com6 -> /tmp/gone\\x0aCOM7  ")
              for l in lines), f"listing {out!r}")
    check(not any(l.startswith("COM7") for l in lines), f"a forged line: {out!r}")
    check(any(l.startswith(f"COM{c.port}  {os.path.realpath(c.sim.pty)}") for l in lines),
          f"the simulator's pty is a port: {out!r}")


# --- The Windows settings save ------------------------------------------------------------

@case(native=False)
def settings_save_replaces_the_file_whole(c):
    """The save writes the new text beside Zarnek.ini and moves it over: the five lines byte
    for byte, a new file in the old one's place, nothing left beside it; a save that cannot
    write its new text leaves the old file as it was."""
    f = c.file(FILE)
    c.ini.write_bytes(ini("Z:\\old\\items.txt", 7, 2, 1, 1))
    old_inode = c.ini.stat().st_ino
    c.start_sim()
    status, _, err, _, boxes = c.run([f"{c.path(f)},{c.port},1,1,0"], boxes=("yes", 1))
    c.stop_sim()
    check(status == 0, f"status {status}: {err} {boxes}")
    check(c.ini.read_bytes() == ini(c.path(f), c.port, 1, 1, 0), f"saved {c.ini.read_bytes()!r}")
    check(c.ini.stat().st_ino != old_inode, "Zarnek.ini was rewritten in place")
    check(sorted(p.name for p in c.dir.iterdir() if p.name.startswith("Z")) ==
          ["Zarnek.ini"], f"left beside it: {sorted(p.name for p in c.dir.iterdir())}")

    # A directory that refuses every new file (immutable even to root): the new text has
    # nowhere to go, the old file stays whole, and the run says why.
    kept = c.ini.read_bytes()
    c.start_sim()
    subprocess.run(["chattr", "+i", str(c.dir)], check=True)
    try:
        status, _, err = run_captured(c.command(["--quiet", f"{c.path(f)},{c.port},2,1,0"]),
                                      c.program_env(), c.sim.dir, 120)
    finally:
        subprocess.run(["chattr", "-i", str(c.dir)], check=True)
    c.stop_sim()
    check(status == 0, f"status {status}: {err}")
    check(re.fullmatch(r"zarnek: the settings were not saved: \S+\\Zarnek\.ini: cannot create a "
                       r"file beside it: .+\r?\n", err), f"stderr {err!r}")
    check(c.ini.read_bytes() == kept, f"the old settings changed: {c.ini.read_bytes()!r}")
    check(sorted(p.name for p in c.dir.iterdir() if p.name.startswith("Z")) == ["Zarnek.ini"],
          f"left beside it: {sorted(p.name for p in c.dir.iterdir())}")


def main():
    return program_suite(case, "hardening", workers=4)


if __name__ == "__main__":
    sys.exit(main())
