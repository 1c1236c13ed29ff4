#!/usr/bin/env python3
"""The Windows program's user interface under Wine and Xvfb: the settings dialog, its file
chooser and the progress window, driven through the test-only Win32 driver, with downloads
against zarnek-termsim. Prints one line per case and a closing count; the screenshots land in
the artifacts directory."""

import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time
from functools import partial
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (Cases, Failure, Sim, arguments, boot_wine, check, ini, run_suite,  # noqa: E402
                        work_dir)

SETTINGS = "Comm Properties (Zarnek: 1.44)"
PROGRESS = "Progress (Zarnek: 1.44)"
NOTICE = "Zarnek: 1.44"
OPEN = "Open"  # the caption of Wine's file-open dialog

RATES = ["115200 bps", "57600 bps", "38400 bps", "19200 bps", "9600 bps"]
LINKS = ["RS232 or IrDA", "Cradle-IR"]

# The settings dialog's template in template order: ID, class, text (None: set by the program),
# style, and left, top, width, height in dialog units (None: placed by the platform).
WS_CHILD_VISIBLE = 0x50000000
WS_GROUP, WS_TABSTOP = 0x00020000, 0x00010000
TEMPLATE = [
    (-1, "Button", "", WS_CHILD_VISIBLE | 0x7, (10, 6, 140, 114)),  # BS_GROUPBOX
    (-1, "Static", "&File name :", WS_CHILD_VISIBLE | WS_GROUP, (20, 20, 55, 12)),
    (101, "Button", "Browse...", WS_CHILD_VISIBLE | WS_TABSTOP, (100, 18, 40, 14)),
    (111, "Edit", None, WS_CHILD_VISIBLE | WS_TABSTOP | 0x80, (20, 38, 120, 12)),  # ES_AUTOHSCROLL
    (-1, "Static", "&COM port :", WS_CHILD_VISIBLE | WS_GROUP, (20, 60, 55, 12)),
    # ES_NUMBER; the up-down control, set against its right edge, takes its width from it.
    (112, "Edit", None, WS_CHILD_VISIBLE | WS_TABSTOP | 0x2000, (75, 57, None, 12)),
    # UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS
    (301, "msctls_updown32", "", WS_CHILD_VISIBLE | 0x36, None),
    (-1, "Static", "(1~255)", WS_CHILD_VISIBLE | WS_GROUP, (117, 60, 24, 12)),
    (-1, "Static", "&Baud rate :", WS_CHILD_VISIBLE | WS_GROUP, (20, 80, 55, 12)),
    (201, "ComboBox", None, WS_CHILD_VISIBLE | WS_TABSTOP | 0x3, (75, 78, 65, None)),
    (-1, "Static", "&Download via :", WS_CHILD_VISIBLE | WS_GROUP, (20, 100, 55, 12)),
    (202, "ComboBox", None, WS_CHILD_VISIBLE | WS_TABSTOP | 0x3, (75, 98, 65, None)),
    (1, "Button", "OK", WS_CHILD_VISIBLE | WS_GROUP | WS_TABSTOP | 0x1, (10, 128, 50, 14)),
    (2, "Button", "Close", WS_CHILD_VISIBLE | WS_TABSTOP, (100, 128, 50, 14)),
]
# The dialog manager turns an edit control's WS_BORDER into a client edge (an extended style).
WS_BORDER = 0x00800000


ini = partial(ini, encoding="latin-1")


def lookup_lines(count: int, tag: str = "Item"):
    return [f"{4006381000000 + i:013d};{tag} {i};{i % 10}.{i % 100:02d}".encode()
            for i in range(count)]


class Driver:
    """One zarnek-windriver in steps mode: a step goes in, its event lines come back."""

    def __init__(self, env):
        self.proc = subprocess.Popen(["wine", str(env.windriver), "steps"], env=env.winenv,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, errors="replace")
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def step(self, *fields, timeout=90, on_event=None):
        """Runs one step and returns its event lines; a failed step fails the case."""
        self.proc.stdin.write("\t".join(str(f) for f in fields) + "\n")
        self.proc.stdin.flush()
        events = []
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                raise Failure(f"step {fields} had no answer within {timeout} s: {events}")
            if line is None:
                raise Failure(f"the driver ended during step {fields}")
            if line == f"ok {fields[0]}":
                return events
            if line.startswith(f"fail {fields[0]}:"):
                raise Failure(f"step {fields}: {line} after {events}")
            events.append(line)
            if on_event:
                on_event(line)

    def control(self, cid):
        return parse_control(self.step("control", cid)[0])

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()


def parse_control(line: str) -> dict:
    """A "control ..." line as a dict: id, class, text, enabled, style, rect, selection."""
    fields = {}
    for key, quoted, plain in re.findall(r'(\w+)=(?:"((?:[^"\\]|\\.)*)"|(\S+))', line):
        fields[key] = re.sub(r"\\(.)", r"\1", quoted) if plain == "" else plain
    return fields


class Env:
    def __init__(self, args, work: Path):
        self.termsim = args.termsim
        self.exe = Path(args.win_dir) / "zarnek.exe"
        self.windriver = Path(args.win_dir) / "zarnek-windriver.exe"
        self.artifacts = Path(args.artifacts)
        self.artifacts.mkdir(parents=True, exist_ok=True)
        self.work = work
        self.prefix = work / "wineprefix"
        # Every window in Wine's own desktop, which draws captions and frames where Xvfb has no
        # window manager: what the screenshots show is what a person would see.
        self.winenv = boot_wine(self.prefix, registry=[
            ("Explorer", "Desktop", "Default"), ("Explorer\\Desktops", "Default", "800x600")])
        self.next_case = 0

    def screenshot(self, name: str):
        subprocess.run(["import", "-window", "root", str(self.artifacts / name)], check=True,
                       timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Case:
    """A case's own copy of the program (so its own Zarnek.ini), COM port and driver."""

    def __init__(self, env, name):
        env.next_case += 1
        self.env = env
        self.n = env.next_case
        self.dir = env.work / name
        self.dir.mkdir()
        self.exe_dir = env.prefix / "drive_c" / f"zarnek-{self.n}"
        self.exe_dir.mkdir()
        shutil.copy(env.exe, self.exe_dir / "zarnek.exe")
        self.win_dir = f"C:\\zarnek-{self.n}\\"
        self.ini = self.exe_dir / "Zarnek.ini"
        self.port = 10 + self.n
        self.program = None
        self.sims = []
        self.driver = Driver(env)

    def file(self, name: str, lines) -> str:
        """A lookup file beside the program; its Windows path."""
        (self.exe_dir / name).write_bytes(b"".join(l + b"\r\n" for l in lines))
        return self.win_dir + name

    def sim(self, *args):
        s = Sim(self.env.termsim, self.dir,
                self.env.prefix / "dosdevices" / f"com{self.port}", args)
        self.sims.append(s)
        return s

    def start(self, cwd=None):
        self.program = subprocess.Popen(["wine", self.win_dir + "zarnek.exe"],
                                        cwd=cwd or self.exe_dir, env=self.env.winenv,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        return self.driver.step("wait", SETTINGS, 60)

    def wait_dialog(self):
        return self.driver.step("wait", SETTINGS, 60)

    def close_dialog(self):
        """Close in the settings dialog; the program's exit status."""
        self.driver.step("click", 2)
        return self.program.wait(timeout=60)

    def ok_and_watch(self, answer="enter", on_event=None):
        """OK, then the events of the transfer until a notice, which is answered."""
        self.driver.step("click", 1)
        return self.driver.step("watch", PROGRESS, NOTICE, answer, 90, on_event=on_event)

    def finish(self):
        self.driver.close()
        if self.program and self.program.poll() is None:
            self.program.kill()
        for s in self.sims:
            s.stop()


def box_text(events):
    for e in events:
        m = re.match(r'box caption=".*?" text="(.*?)" buttons=', e)
        if m:
            return m.group(1)
    return None


case = Cases()


@case
def dialog_shows_the_settings_and_close_changes_nothing(c):
    name = c.file("items.txt", lookup_lines(3))
    saved = ini(name, c.port, "4", "2", "0")
    for how in (("click", 2), ("esc",), ("closebox",)):
        c.ini.write_bytes(saved)
        sim = c.sim()
        window = c.start()[0]
        if how[0] == "click":
            events = c.driver.step("controls")
            controls = [parse_control(e) for e in events if e.startswith("control ")]
            check([(int(k["id"]), k["class"]) for k in controls] ==
                  [(t[0], t[1]) for t in TEMPLATE], f"controls in template order: {events}")
            w, h = map(int, re.search(r"client=(\d+)x(\d+)", window).groups())
            for k, (cid, cls, text, style, dlu) in zip(controls, TEMPLATE):
                check(text is None or k["text"] == text, f"{cid} {cls} text {k['text']!r}")
                check(int(k["style"], 16) & ~WS_BORDER == style,
                      f"{cid} {cls} style {k['style']}, not {style:#010x}")
                # Back from pixels to dialog units with the dialog's own scale: 160 x 150 units.
                got = [int(v) for v in k["rect"].split(",")]
                units = [got[0] * 160 / w, got[1] * 150 / h, got[2] * 160 / w, got[3] * 150 / h]
                for want, unit in zip(dlu or (), units):
                    check(want is None or abs(want - unit) <= 1.0,
                          f"{cid} {cls} rect {got} px is {units} units, not {dlu}")
            by_id = {int(k["id"]): k for k in controls}
            check(by_id[111]["text"] == name and by_id[112]["text"] == str(c.port),
                  "name and port fields")
            check(by_id[201].get("selection") == "19200 bps", f"rate list: {by_id[201]}")
            check(by_id[202].get("selection") == "Cradle-IR", f"link list: {by_id[202]}")
            check(by_id[1]["enabled"] == "1", "OK enabled with a name")
            check(events[-1] == "focus id=101", f"the focus starts on Browse: {events[-1]}")
            check(c.driver.step("items", 201) == [
                "items id=201 count=5 " + " ".join(f'"{r}"' for r in RATES)], "rate labels")
            check(c.driver.step("items", 202) == [
                "items id=202 count=2 " + " ".join(f'"{l}"' for l in LINKS)], "link labels")
            # The class icon "Zarnek" is the group ZARNEK: 48, 32 and 16 pixels, 16 colours.
            check(c.driver.step("icons", c.win_dir + "zarnek.exe", "Zarnek") ==
                  [f"icon {n}x{n} colours=16 bits=4" for n in (48, 32, 16)], "the icon group")
            c.env.screenshot("settings_dialog.png")
        c.driver.step(*how)
        rc = c.program.wait(timeout=60)
        check(rc == 0, f"{how}: status {rc}")
        check(sim.stop().get("frames") == "0", f"{how}: the simulator saw {sim.summary}")
        check(c.ini.read_bytes() == saved, f"{how}: the settings file changed")


@case
def first_start_offers_the_program_directory(c):
    c.start()
    check(c.driver.control(111)["text"] == c.win_dir, "the name field shows the directory")
    check(c.driver.control(112)["text"] == "1", "port 1 by default")
    check(c.driver.control(201)["selection"] == RATES[0], "115200 bps by default")
    check(c.driver.control(202)["selection"] == LINKS[0], "RS232 or IrDA by default")
    events = c.ok_and_watch()
    check(box_text(events) == "Can't open the file!", f"events {events}")
    check(not any(e.startswith("progress shown") for e in events), "no progress window")
    c.wait_dialog()
    directory = c.win_dir[:-1]
    check(c.driver.control(111)["text"] == directory, "stored without the final backslash")
    check(c.close_dialog() == 0, "status")
    check(c.ini.read_bytes() == ini(directory, 1, "1", "1", "1"), f"saved {c.ini.read_bytes()}")


@case
def port_field_corrections_and_the_ok_button(c):
    lines = lookup_lines(4)
    name = c.file("items.txt", lines)
    c.ini.write_bytes(ini(name, 1))
    sim = c.sim()
    c.start()
    for typed, shown in (("0", "1"), ("256", "255"), ("007", "7"), ("0300", "255"), ("", "1"),
                         ("2147483647", "255"), ("2147483648", "1"), ("12", "12")):
        got = parse_control(c.driver.step("settext", 112, typed)[0])["text"]
        check(got == shown, f"port field {typed!r} became {got!r}, not {shown!r}")
    # The arrows stop at the ends of the range; they do not wrap.
    for start, key, shown in (("255", "up", "255"), ("1", "down", "1"), ("1", "up", "2")):
        c.driver.step("settext", 112, start)
        got = parse_control(c.driver.step("key", 112, key)[0])["text"]
        check(got == shown, f"{key} from {start} gave {got!r}")
    check(parse_control(c.driver.step("settext", 111, "")[0])["enabled"] == "1",
          "the name field itself stays enabled")
    check(c.driver.control(1)["enabled"] == "0", "an empty name disables OK")
    check(c.driver.step("click", 1) == ["disabled id=1"], "OK takes no click")
    c.driver.step("settext", 111, "x")
    check(c.driver.control(1)["enabled"] == "1", "typing a name enables OK")
    c.driver.step("settext", 111, name)
    c.driver.step("settext", 112, f"0{c.port}")
    c.driver.step("select", 201, 4)
    events = c.ok_and_watch()
    check(box_text(events) == "Downloaded completely!", f"events {events}")
    c.wait_dialog()
    check(c.driver.control(112)["text"] == str(c.port), "port shown as stored")
    check(c.driver.control(201)["selection"] == "9600 bps", "rate shown as stored")
    check(c.close_dialog() == 0, "status")
    sim.stop()
    check(sim.held_lines() == lines, "the terminal holds the file")
    check(sim.rates() == {"9600"}, f"the line ran at {sim.rates()}")
    check(c.ini.read_bytes() == ini(name, c.port, "5", "1", "1"), f"saved {c.ini.read_bytes()}")


@case
def second_ok_opens_port_and_file_afresh(c):
    first, second = lookup_lines(3, "First"), lookup_lines(2, "Second")
    name = c.file("items.txt", first)
    c.ini.write_bytes(ini(name, c.port, "1", "1", "1"))
    sim1 = c.sim()
    c.start()
    check(box_text(c.ok_and_watch()) == "Downloaded completely!", "first download")
    c.wait_dialog()
    # While the dialog is shown nothing may be held open: the port now leads to another
    # terminal and the file has new lines, and the second pass must find both.
    sim2 = c.sim()
    c.file("items.txt", second)
    check(box_text(c.ok_and_watch()) == "Downloaded completely!", "second download")
    c.wait_dialog()
    check(c.close_dialog() == 0, "status")
    sim1.stop()
    sim2.stop()
    check(sim1.held_lines() == first, f"first terminal holds {sim1.held_lines()}")
    check(sim2.held_lines() == second, f"second terminal holds {sim2.held_lines()}")


@case
def browse_fills_the_name_field_and_close_saves_nothing(c):
    c.file("pick.txt", [b"P"])
    c.file("other.txt", [b"O"])
    c.start()
    # Without a settings file the record's name is empty: the chooser offers nothing and
    # opens in the program's directory, where a bare name is found.
    c.driver.step("click", 101)
    c.driver.step("wait", OPEN, 30)
    check(c.driver.control(1137)["selection"] == f"zarnek-{c.n}", "starts in the directory")
    check(c.driver.control(1148)["text"] == "", "offers the record's empty name")
    check(c.driver.step("items", 1136) ==
          ['items id=1136 count=2 "Lookup data files {*.TXT}" "All files {*.*}"'], "filter")
    c.env.screenshot("file_dialog.png")
    c.driver.step("click", 2)  # Cancel
    c.driver.step("gone", OPEN, 30)
    c.wait_dialog()
    check(c.driver.control(111)["text"] == c.win_dir, "Cancel leaves the field as it was")
    c.driver.step("click", 101)
    c.driver.step("wait", OPEN, 30)
    c.driver.step("settext", 1148, "pick.txt")
    c.driver.step("click", 1)  # Open
    c.driver.step("gone", OPEN, 30)
    c.wait_dialog()
    check(c.driver.control(111)["text"] == c.win_dir + "pick.txt", "the chosen path")
    # The chooser offers the record's name, which Browse has just written, not typed text.
    c.driver.step("settext", 111, "typed.txt")
    c.driver.step("click", 101)
    c.driver.step("wait", OPEN, 30)
    offered = c.driver.control(1148)["text"]
    check(offered.endswith("pick.txt"), f"offered {offered!r}")
    c.driver.step("settext", 1148, "other.txt")
    c.driver.step("click", 1)
    c.driver.step("gone", OPEN, 30)
    c.wait_dialog()
    check(c.driver.control(111)["text"] == c.win_dir + "other.txt", "chosen again")
    check(c.close_dialog() == 0, "status")
    check(not c.ini.exists(), "Browse and Close save nothing")


@case
def browse_then_cancel_keeps_the_current_folder(c):
    # A relative saved name opens in the folder the program was started in, and still does
    # after the chooser has been shown and cancelled.
    lines = lookup_lines(3)
    (c.dir / "items.txt").write_bytes(b"".join(l + b"\r\n" for l in lines))
    c.ini.write_bytes(ini("items.txt", c.port, "1", "1", "1"))
    sim = c.sim()
    c.start(cwd=c.dir)
    c.driver.step("click", 101)
    c.driver.step("wait", OPEN, 30)
    c.driver.step("click", 2)  # Cancel
    c.driver.step("gone", OPEN, 30)
    c.wait_dialog()
    events = c.ok_and_watch()
    check(box_text(events) == "Downloaded completely!", f"events {events}")
    c.wait_dialog()
    check(c.close_dialog() == 0, "status")
    sim.stop()
    check(sim.held_lines() == lines, f"the terminal holds {sim.held_lines()}")


@case
def names_of_256_to_259_characters_are_taken_whole_and_longer_ones_refused(c):
    lines = lookup_lines(3)
    first = c.file("items.txt", lines)
    # The longest name the record holds, and one character more; both files exist.
    longest = c.file("n" * (259 - len(c.win_dir)), lines)
    c.file("n" * (260 - len(c.win_dir)), lines)
    check(len(longest) == 259, f"{len(longest)} characters")
    c.ini.write_bytes(ini(first, c.port, "1", "1", "1"))
    sim = c.sim()
    c.start()
    c.driver.step("settext", 111, longest)
    check(box_text(c.ok_and_watch()) == "Downloaded completely!", "the whole name opens")
    c.wait_dialog()
    check(c.driver.control(111)["text"] == longest, "shown whole")
    saved = ini(longest, c.port, "1", "1", "1")
    check(c.ini.read_bytes() == saved, f"saved {c.ini.read_bytes()}")
    for typed in (longest + "n", longest + "n\\"):
        c.driver.step("settext", 111, typed)
        check(box_text(c.ok_and_watch()) == "Can't open the file!", f"{len(typed)} refused")
        c.wait_dialog()
        check(c.ini.read_bytes() == saved, f"the saved name is kept: {c.ini.read_bytes()}")
    check(c.close_dialog() == 0, "status")
    sim.stop()
    check(sim.held_lines() == lines, f"one download: {sim.held_lines()}")


@case
def a_name_outside_the_code_page_is_refused_and_the_saved_name_kept(c):
    lines = lookup_lines(2)
    name = c.file("items.txt", lines)
    c.file("Жук.txt", lines)
    saved = ini(name, c.port, "1", "1", "1")
    c.ini.write_bytes(saved)
    sim = c.sim()
    c.start()
    # Typed as UTF-16: the 8-bit field would read "???.txt", another name.
    c.driver.step("settextw", 111, c.win_dir + "Жук.txt")
    check(box_text(c.ok_and_watch()) == "Can't open the file!", "refused")
    c.wait_dialog()
    check(c.ini.read_bytes() == saved, f"the saved name is kept: {c.ini.read_bytes()}")
    check(c.driver.control(111)["text"] == name, "the dialog shows the kept name")
    check(c.close_dialog() == 0, "status")
    check(sim.stop().get("frames") == "0", f"nothing sent: {sim.summary}")


@case
def a_refused_name_after_browse_keeps_the_loaded_name(c):
    """Browse edits the dialog's own copy: a name typed after it and refused at OK leaves the
    name that was loaded, never the one browsed, to be saved and shown."""
    lines = lookup_lines(2)
    name = c.file("items.txt", lines)
    c.file("pick.txt", lines)
    saved = ini(name, c.port, "1", "1", "1")
    c.ini.write_bytes(saved)
    sim = c.sim()
    c.start()
    # Too long for the record; a character outside the code page.
    for how, refused in (("settext", c.win_dir + "n" * 260), ("settextw", c.win_dir + "Жук.txt")):
        c.driver.step("click", 101)
        c.driver.step("wait", OPEN, 30)
        c.driver.step("settext", 1148, "pick.txt")
        c.driver.step("click", 1)  # Open
        c.driver.step("gone", OPEN, 30)
        c.wait_dialog()
        check(c.driver.control(111)["text"] == c.win_dir + "pick.txt", "the chosen path")
        c.driver.step(how, 111, refused)
        check(box_text(c.ok_and_watch()) == "Can't open the file!", f"{how}: refused")
        c.wait_dialog()
        check(c.ini.read_bytes() == saved, f"{how}: saved {c.ini.read_bytes()}")
        check(c.driver.control(111)["text"] == name, f"{how}: the dialog shows the loaded name")
    check(c.close_dialog() == 0, "status")
    check(sim.stop().get("frames") == "0", f"nothing sent: {sim.summary}")


def progress_facts(events):
    """The readings of one watch: shown line, bar geometry, percentages, gone, at-box state."""
    shown = [e for e in events if e.startswith("progress shown")]
    geometry = [e for e in events if e.startswith("bar rect=")]
    percents = [int(m.group(1)) for e in events for m in [re.match(r"bar percent=(\d+)", e)]
                if m]
    return shown, geometry, percents


def check_geometry(line):
    l, t, w, h, cw, ch = map(int, re.match(r"bar rect=(\d+),(\d+),(\d+),(\d+) client=(\d+)x(\d+)",
                                           line).groups())
    check((l, t, w, h) == (14, ch // 2, cw - 28, 20), f"bar at {line}")


@case
def progress_window_follows_the_transfer(c):
    lines = lookup_lines(300)
    name = c.file("items.txt", lines)
    c.ini.write_bytes(ini(name, c.port, "5", "1", "1"))
    # The end marker (frame 302, after the greeting and 300 records) is answered a second late,
    # so that the full bar stays up long enough to be read.
    sim = c.sim("--pace", "9600", "--late", "302=1000")
    c.start()
    shot = []

    def screenshot_midway(line):
        m = re.match(r"bar percent=(\d+)", line)
        if m and int(m.group(1)) >= 30 and not shot:
            c.env.screenshot("progress_window.png")
            shot.append(line)

    events = c.ok_and_watch(on_event=screenshot_midway)
    shown, geometry, percents = progress_facts(events)
    check(shown == [f'progress shown caption="{PROGRESS}" text="Downloading..."'],
          f"progress window: {shown}")
    check(len(geometry) == 1, f"one bar: {geometry}")
    check_geometry(geometry[0])
    check(percents == sorted(percents), f"the bar only moves on: {percents}")
    check(percents[0] <= 5 and percents[-1] == 100, f"from empty to full: {percents}")
    check(len(set(percents)) >= 10, f"the bar is redrawn as it moves: {percents}")
    check("progress text drawn" in events, "the window's text is drawn without a message loop")
    check(events[-3:-1] == ["progress gone", "progress absent at the box"],
          f"the window goes before the notice: {events[-4:]}")
    check(box_text(events) == "Downloaded completely!", "success notice")
    check(shot, "a screenshot during the transfer")
    c.wait_dialog()
    sim.stop()
    check(sim.held_lines() == lines, "the terminal holds the file")

    # A record refused eleven times (frames 40 to 50): the error notice comes while the window
    # is still up; the retry question after it has gone; the retry's window starts empty. The
    # retry is frames 51 (greeting) to 352 (end marker, answered late as above).
    sim = c.sim("--pace", "9600", "--reply", "40-50=NAK\\r", "--late", "352=1000")
    events = c.ok_and_watch()
    shown, geometry, percents = progress_facts(events)
    check(box_text(events) == "Error on downloading!", f"events {events[-3:]}")
    check(events[-2] == "progress present at the box", f"window at the error: {events[-4:]}")
    check(len(shown) == 1 and 0 < percents[-1] < 100, f"stopped part of the way: {percents}")
    stopped = percents[-1]
    events = c.driver.step("watch", PROGRESS, NOTICE, "yes", 30)
    check(events[-2] == "progress absent at the box" and "buttons=yes,no" in events[-1],
          f"the retry question after the window: {events}")
    events = c.driver.step("watch", PROGRESS, NOTICE, "enter", 90)
    shown, geometry, percents = progress_facts(events)
    check(len(shown) == 1 and percents[0] < stopped and percents[-1] == 100,
          f"a new window from empty: {percents}")
    check(box_text(events) == "Downloaded completely!", "the retry completes")
    c.wait_dialog()
    check(c.close_dialog() == 0, "status")
    sim.stop()
    check(sim.held_lines()[-len(lines):] == lines, "the retry sent the whole file")


def main():
    ap = arguments(program=False)
    ap.add_argument("--win-dir", required=True, help="build directory of the Windows program")
    ap.add_argument("--artifacts", required=True, help="where the screenshots go")
    args = ap.parse_args()
    for tool in ("wine", "wineboot", "wineserver", "import"):
        if not shutil.which(tool):
            print(f"{tool} not found", file=sys.stderr)
            return 1
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under xvfb-run", file=sys.stderr)
        return 1
    # Wine takes its code page from the Unix locale: C.UTF-8 gives 1252, whatever the caller's
    # LANG, and UTF-8 file names on the Unix side.
    os.environ["LC_ALL"] = "C.UTF-8"
    work = work_dir("ui-wine")
    env = Env(args, work)

    def thunk(name, fn):
        c = Case(env, name)
        try:
            fn(c)
        except BaseException:
            env.screenshot(f"failed_{name}.png")
            raise
        finally:
            c.finish()

    # One after another: the cases share one screen, and the bar is read from it.
    items = [(n, lambda n=n, fn=fn: thunk(n, fn)) for n, fn, _ in case.select(args.only)]
    return run_suite(items, work, args.keep, wine_env=env.winenv,
                     note=f"; screenshots in {env.artifacts}")


if __name__ == "__main__":
    sys.exit(main())
