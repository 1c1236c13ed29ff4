#!/usr/bin/env python3
"""The settings file as other programs and users leave it: held by a reader or a writer, read by
several downloads that start at once, a link to a shared file, read-only, a name with control
bytes, saved as UTF-16; and the command-line fields that are not taken. zarnek natively and
zarnek.exe under Wine, against zarnek-termsim. Checks the status, what reached the terminal and
at which rate, what the program said, and the settings file byte for byte. Prints one line per
case and a closing count."""

import concurrent.futures
import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (ALL_FRAMES, FILE, LINES, Cases, Failure, Sim, check, ini,  # noqa: E402
                        program_suite)
from ui_posix import FORM_END, Form  # noqa: E402
from ui_wine import SETTINGS, Driver  # noqa: E402

case = Cases()

START_FAILED = 100


def download(c, words, sim_args=(), timeout=120):
    """Runs `words` against a fresh simulator on the case's port; returns (status, stderr)."""
    c.start_sim(sim_args)
    status, _, err, _, _ = c.run(words, timeout=timeout)
    c.stop_sim()
    return status, err


def sent_at(sim, rate: str):
    check(sim.frames() and [h for h, _ in sim.frames()] == ALL_FRAMES,
          f"frames {[h for h, _ in sim.frames()]}")
    check(sim.rates() == {rate}, f"the frames came at {sim.rates()}, not {rate}")


# ---- natively: flock ----------------------------------------------------------------------------

class Flock:
    """flock(1) holding the file (-s shared, -x exclusive) for `seconds`, once it has it."""

    def __init__(self, path: Path, mode: str, seconds: float):
        self.proc = subprocess.Popen(["flock", mode, str(path), "sleep", str(seconds)])
        deadline = time.monotonic() + 10
        # Held once an exclusive try fails.
        while subprocess.run(["flock", "-n", "-x", str(path), "true"]).returncode == 0:
            check(time.monotonic() < deadline, "flock never took the file")
            time.sleep(0.02)

    def wait(self):
        self.proc.wait(timeout=30)


@case(wine=False)
def a_shared_lock_beside_a_run_keeps_the_saved_settings(c):
    items = c.file(FILE)
    saved = ini(str(items), c.port, "5", "1", "0")
    c.ini.write_bytes(saved)
    holder = Flock(c.ini, "-s", 3)
    status, err = download(c, ["--quiet", f"{items},{c.port}"])
    holder.wait()
    check(status == 0, f"status {status}: {err}")
    sent_at(c.sim, "9600")
    check(err == "", f"stderr {err!r}")
    check(c.ini.read_bytes() == saved, f"settings {c.ini.read_bytes()!r}")


@case(wine=False)
def a_writer_is_waited_for_briefly_and_one_that_keeps_the_file_ends_the_run(c):
    items = c.file(FILE)
    saved = ini(str(items), c.port, "5", "1", "0")
    c.ini.write_bytes(saved)
    # Under the bound: the run waits, then sends at the saved rate.
    holder = Flock(c.ini, "-x", 0.8)
    status, err = download(c, ["--quiet", f"{items},{c.port}"])
    holder.wait()
    check(status == 0, f"held briefly: status {status}: {err}")
    sent_at(c.sim, "9600")
    # Longer: a clear error, status 100, nothing sent, the file as it was.
    holder = Flock(c.ini, "-x", 4)
    t0 = time.monotonic()
    status, err = download(c, ["--quiet", f"{items},7,1,2,1"])
    waited = time.monotonic() - t0
    holder.wait()
    check(status == START_FAILED, f"held: status {status}: {err}")
    check(re.fullmatch(r"zarnek: cannot read the settings file \S+Zarnek\.ini: another program "
                       r"keeps it locked\n", err), f"stderr {err!r}")
    check(waited < 3.9, f"the run waited {waited:.1f} s, as long as the holder")
    check(c.sim.frames() == [], f"nothing may be sent: {c.sim.frames()}")
    check(c.ini.read_bytes() == saved, f"settings {c.ini.read_bytes()!r}")


@case(wine=False)
def four_programs_started_at_once_all_use_the_saved_settings(c):
    items = c.file(FILE)
    ports = [c.port] + [c.env.port() for _ in range(3)]
    c.ini.write_bytes(ini(str(items), ports[0], "5", "2", "0"))
    sims = [Sim(c.env.termsim, c.dir, c.link(p), ["--cradle", "115200"]) for p in ports]
    try:
        with concurrent.futures.ThreadPoolExecutor(len(ports)) as pool:
            runs = list(pool.map(lambda p: c.run(["--quiet", f"{items},{p}"]), ports))
    finally:
        summaries = [s.stop() for s in sims]
    for port, (status, _, err, _, _), sim, summary in zip(ports, runs, sims, summaries):
        check(status == 0, f"COM{port}: status {status}: {err}")
        check(summary.get("cradle") == "9600", f"COM{port}: cradle {summary}")
        check(sim.held_lines() == LINES, f"COM{port}: the terminal holds {sim.held_lines()}")
    # Whole, one program's text: the saved rate and link, one of the ports.
    check(c.ini.read_bytes() in [ini(str(items), p, "5", "2", "0") for p in ports],
          f"settings {c.ini.read_bytes()!r}")


# ---- natively: where and whether a save writes --------------------------------------------------

@case(wine=False)
def a_save_writes_through_a_link_keeps_the_mode_and_skips_an_unchanged_file(c):
    items = c.file(FILE)
    shared = c.dir / "site" / "site.ini"
    shared.parent.mkdir()
    shared.write_bytes(ini(str(items), c.port, "5", "1", "0"))
    shared.chmod(0o644)
    c.ini.symlink_to(os.path.relpath(shared, c.ini.parent))
    status, err = download(c, ["--quiet", f"{items},{c.port},2"])
    check(status == 0, f"status {status}: {err}")
    sent_at(c.sim, "57600")
    check(c.ini.is_symlink(), "the link became a file")
    check(shared.read_bytes() == ini(str(items), c.port, "2", "1", "0"),
          f"the shared file holds {shared.read_bytes()!r}")
    check(shared.stat().st_mode & 0o777 == 0o644, f"mode {shared.stat().st_mode:o}")
    check(sorted(p.name for p in shared.parent.iterdir()) == ["site.ini"], "a stray file")
    # The same fields again: the file is neither written nor replaced.
    os.utime(shared, (1_000_000, 1_000_000))
    before = shared.stat()
    status, err = download(c, ["--quiet", f"{items},{c.port},2"])
    check(status == 0, f"again: status {status}: {err}")
    after = shared.stat()
    check((after.st_ino, after.st_mtime) == (before.st_ino, before.st_mtime),
          "an unchanged save wrote the file")


@case(wine=False)
def a_read_only_file_is_not_replaced_and_the_run_says_so_once(c):
    items = c.file(FILE)
    saved = ini(str(items), c.port, "5", "1", "0")
    c.ini.write_bytes(saved)
    c.ini.chmod(0o444)
    log = c.dir / "run.log"
    status, err = download(c, ["--quiet", "--log", str(log), f"{items},{c.port},1"])
    check(status == 0, f"status {status}: {err}")
    sent_at(c.sim, "115200")  # the download goes on with the fields given
    want = (f"zarnek: the settings were not saved: {c.ini}: {c.ini} is read-only\n")
    check(err == want, f"stderr {err!r}")
    lines = [l for l in log.read_text().splitlines() if " settings " in l]
    check(len(lines) == 1 and 'text="the settings were not saved: ' in lines[0],
          f"log {log.read_text()!r}")
    check(c.ini.read_bytes() == saved, f"settings {c.ini.read_bytes()!r}")
    check(c.ini.stat().st_mode & 0o777 == 0o444, f"mode {c.ini.stat().st_mode:o}")


@case(wine=False)
def an_ordinary_user_kept_out_of_the_file_or_its_directory(c):
    items = c.file(FILE)
    saved = ini(str(items), c.port, "5", "1", "0")
    c.ini.write_bytes(saved)
    for d in [c.dir] + list(c.dir.parents):
        if d == Path("/"):
            break
        os.chmod(d, os.stat(d).st_mode | 0o005)
    for d in (c.cfg, c.cfg / "zarnek"):
        os.chmod(d, 0o755)
    items.chmod(0o644)

    def as_nobody(words):
        c.start_sim()
        os.chmod(c.sim.pty, 0o666)
        p = subprocess.run(["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                            str(c.env.program)] + words, env=c.program_env(),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        c.stop_sim()
        return p.returncode, p.stderr

    # A file it may not read is no missing file: status 100, and nothing sent or saved.
    c.ini.chmod(0o600)
    status, err = as_nobody(["--quiet", f"{items},{c.port},1"])
    check(status == START_FAILED, f"unreadable: status {status}: {err}")
    check(err == f"zarnek: cannot read the settings file {c.ini}: Permission denied\n",
          f"stderr {err!r}")
    check(c.sim.frames() == [], f"nothing may be sent: {c.sim.frames()}")
    check(c.ini.read_bytes() == saved, f"settings {c.ini.read_bytes()!r}")
    # A file it may read and write, in a directory that refuses the new file: the download
    # goes on, and the run says once that the settings were not saved.
    c.ini.chmod(0o666)
    status, err = as_nobody(["--quiet", f"{items},{c.port},1"])
    check(status == 0, f"directory: status {status}: {err}")
    sent_at(c.sim, "115200")
    check(err == f"zarnek: the settings were not saved: {c.ini}: cannot create a file beside "
          "it: Permission denied\n", f"stderr {err!r}")
    check(c.ini.read_bytes() == saved, f"settings {c.ini.read_bytes()!r}")


# ---- natively: a name with control bytes --------------------------------------------------------

@case(wine=False)
def a_saved_name_with_control_bytes_is_refused_and_shown_escaped(c):
    # A file of that very name exists: taken as it is, the name would send it.
    items = c.file(FILE, name="\x1b[2J\x1b[Hitems.txt")
    saved = str(items).encode() + b"\r\n" + f"{c.port}\r\n1\r\n1\r\n0\r\n".encode()
    c.ini.write_bytes(saved)
    c.start_sim()
    status, _, err, _, _ = c.run([","])
    c.stop_sim()
    check(status == 101, f"status {status}: {err}")
    check("\x1b" not in err and "Can't open the file!" in err, f"stderr {err!r}")
    check(c.sim.frames() == [], f"nothing may be sent: {c.sim.frames()}")
    check(c.ini.read_bytes() == saved, f"settings {c.ini.read_bytes()!r}")
    # The form shows it escaped, and Enter cannot keep it.
    f = Form(str(c.env.program), c.cfg)
    f.expect(re.escape(f"File name : [{c.dir}/\\x1B[2J\\x1B[Hitems.txt] "))
    os.write(f.fd, b"\n")
    f.expect(re.escape("A file name holds no control characters.\r\n"))
    f.expect(re.escape("File name : ["))
    os.write(f.fd, b"\x04")  # end of input: Close
    check(f.wait() == 0, "status after Close")
    check("\x1b" not in f.out, f"the terminal got raw bytes: {f.out!r}")
    check(c.ini.read_bytes() == saved, f"settings after Close {c.ini.read_bytes()!r}")


@case(wine=False)
def the_form_takes_a_typed_name_without_the_blanks_at_its_ends(c):
    items = c.file(FILE)
    c.ini.write_bytes(ini(str(items), c.port, "5", "1", "0"))
    c.start_sim()
    f = Form(str(c.env.program), c.cfg)
    f.answer(re.escape(f"File name : [{items}] "), f"   {items}  ")
    f.answer(re.escape(f"COM port : [{c.port}] (1~255) "), "")
    f.answer(r"Baud rate : \[\d\] ", "")
    f.answer(r"Download via : \[\d\] ", "")
    f.answer(FORM_END, "")
    f.expect(r"Zarnek: 1\.44: Downloaded completely!")
    f.answer(re.escape(f"File name : [{items}] "), "")
    f.answer(r"COM port : ", "")
    f.answer(r"Baud rate : \[\d\] ", "")
    f.answer(r"Download via : \[\d\] ", "")
    f.answer(FORM_END, "c")
    check(f.wait() == 0, "status")
    c.stop_sim()
    sent_at(c.sim, "9600")
    check(c.ini.read_bytes() == ini(str(items), c.port, "5", "1", "1"),
          f"settings {c.ini.read_bytes()!r}")


# ---- both builds: fields not taken --------------------------------------------------------------

@case
def fields_not_taken_are_told_and_a_rate_in_bits_per_second_is_taken(c):
    items = c.file(FILE)
    name = c.path(items)
    c.ini.write_bytes(ini(name, c.port, "5", "1", "0"))
    log = c.dir / "run.log"
    status, err = download(c, ["--quiet", "--log", c.path(log), f"{name},{c.port},x9,3"])
    check(status == 0, f"status {status}: {err}")
    sent_at(c.sim, "9600")
    want = ('zarnek: the RATE field "x9" was not taken: the saved rate 9600 bps is used\n'
            'zarnek: the LINK field "3" was not taken: the saved link 1 (RS232 or IrDA) is used\n')
    check(err.replace("\r\n", "\n") == want, f"stderr {err!r}")
    fields = [l for l in log.read_text().splitlines() if " field " in l]
    check(len(fields) == 2 and fields[0].endswith(' field name=RATE given="x9" kept=9600') and
          fields[1].endswith(' field name=LINK given="3" kept=direct'), f"log {fields}")
    check(c.ini.read_bytes() == ini(name, c.port, "5", "1", "0"),
          f"settings {c.ini.read_bytes()!r}")
    # The rate in bits per second, which the first byte alone would read as 9600.
    status, err = download(c, ["--quiet", f"{name},{c.port},57600"])
    check(status == 0 and err == "", f"57600: status {status}: {err!r}")
    sent_at(c.sim, "57600")
    check(c.ini.read_bytes() == ini(name, c.port, "2", "1", "0"),
          f"settings {c.ini.read_bytes()!r}")


# ---- under Wine ---------------------------------------------------------------------------------

class Holder:
    """zarnek-windriver keeping a file open for reading, shared with readers or with nobody."""

    def __init__(self, c, path: Path, share: str):
        self.stop = c.dir / f"release-{share}"
        self.proc = subprocess.Popen(
            ["wine", str(c.env.windriver), "hold", c.path(path), share, c.path(self.stop), "300"],
            env=c.env.winenv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = self.proc.stdout.readline().strip()
        if first != "held":
            self.proc.kill()
            raise Failure(f"the holder did not open {path}: {first!r}")

    def release(self):
        self.stop.write_text("")
        self.proc.wait(timeout=60)


def temporaries(c):
    """What a save may have left beside the settings file."""
    return sorted(p.name for p in c.dir.iterdir() if p.suffix.lower() == ".tmp")


@case(native=False)
def sixteen_downloads_start_while_a_program_holds_the_file_open(c):
    items = c.file(FILE)
    name = c.path(items)
    saved = ini(name, c.port, "5", "1", "0")
    c.ini.write_bytes(saved)
    ports = [c.port] + [c.env.port() for _ in range(15)]
    log = c.dir / "run.log"
    holder = Holder(c, c.ini, "read")
    sims = [Sim(c.env.termsim, c.dir, c.link(p)) for p in ports]
    try:
        # As a batch file starts them, each on its own port: their saves cannot replace a file
        # that another program holds without sharing its deletion, and they say so, all at the
        # end of the same wait, in one log.
        with concurrent.futures.ThreadPoolExecutor(len(ports)) as pool:
            runs = list(pool.map(lambda p: c.run(["--quiet", "--log", c.path(log), f"{name},{p}"],
                                                 timeout=300), ports))
    finally:
        for s in sims:
            s.stop()
        holder.release()
    held = re.compile(r"zarnek: the settings were not saved: [A-Z]:\\\S*\\Zarnek\.ini: "
                      r"another program keeps it open\r?\n")
    for port, (status, _, err, _, _), sim in zip(ports, runs, sims):
        check(status == 0, f"COM{port}: status {status}: {err}")
        sent_at(sim, "9600")
        # The saved port changes nothing; every other run names the holder.
        check(err == "" if port == c.port else held.fullmatch(err), f"COM{port}: stderr {err!r}")
    check(c.ini.read_bytes() == saved, f"settings {c.ini.read_bytes()!r}")
    check(temporaries(c) == [], f"left beside it: {temporaries(c)}")
    # Every line whole: a settings line for each run that saved, a run line for each.
    lines = log.read_text().splitlines()
    said = [l for l in lines if re.fullmatch(
        r'\S+ zarnek \S+ settings text="the settings were not saved: [^"]*: another program '
        r'keeps it open"', l)]
    ran = [l for l in lines
           if re.fullmatch(r"\S+ zarnek \S+ run outcome=completed .* seconds=\d+\.\d{3}", l)]
    check(len(said) == 15 and len(ran) == 16 and len(lines) == 31, f"log {lines}")


@case(native=False)
def sixteen_runs_saving_at_once_each_save_the_file_whole(c):
    items = c.file(FILE)
    name = c.path(items)
    # Nothing answers on these ports: each run saves its fields, then fails to open its port.
    ports = [c.env.port() for _ in range(16)]
    texts = {ini(name, p, str(1 + p % 5), "1", "0") for p in ports}
    for n in range(3):
        c.ini.write_bytes(ini(name, c.port, "5", "1", "0"))
        with concurrent.futures.ThreadPoolExecutor(len(ports)) as pool:
            runs = list(pool.map(lambda p: c.run(["--quiet", f"{name},{p},{1 + p % 5}"],
                                                 timeout=300), ports))
        for port, (status, _, err, _, _) in zip(ports, runs):
            check(status == 102, f"round {n}, COM{port}: status {status}: {err}")
            check("not saved" not in err, f"round {n}, COM{port}: stderr {err!r}")
        # Whichever save moved last: one run's fields, whole.
        check(c.ini.read_bytes() in texts, f"round {n}: settings {c.ini.read_bytes()!r}")
        check(temporaries(c) == [], f"round {n}: left beside it: {temporaries(c)}")


@case(native=False)
def a_file_held_without_sharing_ends_the_run_and_is_kept(c):
    items = c.file(FILE)
    saved = ini(c.path(items), c.port, "5", "1", "0")
    c.ini.write_bytes(saved)
    holder = Holder(c, c.ini, "none")
    try:
        status, err = download(c, ["--quiet", f"{c.path(items)},7,1"])
    finally:
        holder.release()
    check(status == START_FAILED, f"status {status}: {err}")
    check("zarnek: cannot read the settings file " in err and "Zarnek.ini: another program "
          "keeps it open" in err, f"stderr {err!r}")
    check(c.sim.frames() == [], f"nothing may be sent: {c.sim.frames()}")
    check(c.ini.read_bytes() == saved, f"settings {c.ini.read_bytes()!r}")


@case(native=False)
def a_utf16_settings_file_is_read_and_saved_in_the_code_page(c):
    name = c.path(c.file(FILE, name="Äpfel.txt"))
    for bom, codec in ((b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be")):
        c.ini.write_bytes(bom + ini(name, c.port, "5", "1", "0").decode().encode(codec))
        status, err = download(c, ["--quiet", ","])
        check(status == 0, f"{codec}: status {status}: {err}")
        sent_at(c.sim, "9600")
        check(c.ini.read_bytes() == ini(name, c.port, "5", "1", "0", encoding="cp1252"),
              f"{codec}: settings {c.ini.read_bytes()!r}")
    # A name the code page cannot hold is not taken: nothing is opened in its place.
    c.file(FILE, name="Жук.txt")
    c.ini.write_bytes(b"\xff\xfe" + ini(c.path(c.dir / "Жук.txt"), c.port).decode()
                      .encode("utf-16-le"))
    status, err = download(c, ["--quiet", ","])
    check(status == 101, f"Жук: status {status}: {err}")
    check(c.sim.frames() == [], f"nothing may be sent: {c.sim.frames()}")


@case(native=False, boxes=True)
def the_dialog_takes_a_typed_name_without_the_blanks_at_its_ends(c):
    items = c.file(FILE)
    name = c.path(items)
    c.ini.write_bytes(ini(name, c.port, "5", "1", "0"))
    c.start_sim()
    program = subprocess.Popen(["wine", str(c.exe)], env=c.env.winenv, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = Driver(c.env)
    try:
        driver.step("wait", SETTINGS, 60)
        driver.step("settext", 111, "   ")
        check(driver.control(1)["enabled"] == "0", "blanks alone enable OK")
        driver.step("settext", 111, f"  {name}  ")
        driver.step("click", 1)
        driver.step("box", "Zarnek: 1.44", "enter", 90)  # "Downloaded completely!"
        driver.step("wait", SETTINGS, 60)
        check(driver.control(111)["text"] == name, f"shown {driver.control(111)}")
        driver.step("click", 2)
        status = program.wait(timeout=60)
    finally:
        driver.close()
        if program.poll() is None:
            program.kill()
    c.stop_sim()
    check(status == 0, f"status {status}")
    sent_at(c.sim, "9600")
    check(c.ini.read_bytes() == ini(name, c.port, "5", "1", "1"),
          f"settings {c.ini.read_bytes()!r}")


def main():
    # Wine takes its code page from the Unix locale: C.UTF-8 gives 1252.
    os.environ["LC_ALL"] = "C.UTF-8"
    return program_suite(case, "settings", workers=4, wine_workers=2, first_port=60,
                         alone=lambda flags: flags.get("boxes", False))


if __name__ == "__main__":
    sys.exit(main())
