#!/usr/bin/env python3
"""File names under Wine, as a Windows user gives them: zarnek.exe run with names that the ANSI
code page (1252 here) cannot hold, a settings file saved as UTF-8 with a byte-order mark, and
command lines quoted as a whole or left with a stray quote, and option words and numbers typed
with look-alikes of ASCII, against zarnek-termsim. Checks the
status, the notice, what reached the terminal and the settings file byte for byte. Prints one
line per case and a closing count."""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (ALL_FRAMES, CAPTION, FILE, Cases, arguments, check, ini,  # noqa: E402
                        program_suite)

BOM = b"\xef\xbb\xbf"
OPEN_FAILED = f'box caption="{CAPTION}" text="Can\'t open the file!" buttons=ok'


def refused(c, words, saved: bytes, how=None):
    """Runs `words` (or a batch file's line, `how`) and checks the refusal: status 101, the
    notice, nothing on the line, and the settings file exactly as it was."""
    c.ini.write_bytes(saved)
    c.start_sim()
    status, _, err, _, boxes = run(c, words, how)
    c.stop_sim()
    check(status == 101, f"{words}: status {status}: {err}")
    check(len(boxes) == 1 and boxes[0].startswith(OPEN_FAILED), f"{words}: boxes {boxes}")
    check(c.frames() == [], f"{words}: nothing may be sent: {c.frames()}")
    check(c.ini.read_bytes() == saved, f"{words}: settings {c.ini.read_bytes()!r}")


def run(c, words, line=None):
    """The program with `words` as Wine passes them, or, with `line`, a batch file whose one
    command is `line` exactly: cmd hands the program its text as written, quotes included,
    where Wine would escape a quote inside a word."""
    if line is None:
        return c.run(words, boxes=("yes", 1))
    batch = c.dir / "run.bat"
    batch.write_bytes(f'@{c.path(c.exe)} {line}\r\n@exit %errorlevel%\r\n'.encode())
    program = c.exe
    c.exe = "cmd"  # Case.run starts `wine EXE WORDS`
    try:
        return c.run(["/c", c.path(batch)], boxes=("yes", 1))
    finally:
        c.exe = program


def downloaded(c, words, line=None):
    c.start_sim()
    status, _, err, _, boxes = run(c, words, line)
    c.stop_sim()
    check(status == 0, f"{words or line}: status {status}: {err} {boxes}")
    check(c.frames() == ALL_FRAMES, f"frames {c.frames()}")


case = Cases()


@case
def names_outside_the_code_page_are_refused_and_the_saved_name_kept(c):
    good = c.file(FILE)
    saved = ini(c.path(good), c.port, 1, 1, 0)
    # Cyrillic has no form in 1252: the 8-bit command line holds "???.txt".
    c.file(FILE, name="Жук.txt")
    refused(c, [f"{c.path(c.dir / 'Жук.txt')},{c.port},1,1,0"], saved)
    # ā has a look-alike, a: the 8-bit text would name another file, which exists.
    c.file(FILE, name="Zarnek-a.txt")
    c.file(FILE, name="Zarnek-ā.txt")
    refused(c, [f"{c.path(c.dir / 'Zarnek-ā.txt')},{c.port},1,1,0"], saved)
    # A letter that 1252 holds is taken, and saved in the code page.
    name = c.file(FILE, name="Müller.txt")
    downloaded(c, [f"{c.path(name)},{c.port},1,1,0"])
    check(c.ini.read_bytes() == c.path(name).encode("cp1252") + saved[saved.index(b"\r\n"):],
          f"settings {c.ini.read_bytes()!r}")


@case
def a_settings_file_with_a_utf8_byte_order_mark(c):
    # As Notepad saves "UTF-8 with BOM": the name is read without the mark and converted; the
    # file rewritten by a run holds neither the mark nor UTF-8.
    name = c.file(FILE, name="Äpfel.txt")
    c.ini.write_bytes(BOM + ini(c.path(name), c.port, 1, 1, 0))
    downloaded(c, [","])
    check(c.ini.read_bytes() == ini(c.path(name), c.port, 1, 1, 0).decode().encode("cp1252"),
          f"settings {c.ini.read_bytes()!r}")
    # The same with a name the command line gives, as a batch file would after the edit.
    plain = c.file(FILE)
    c.ini.write_bytes(BOM + ini(c.path(plain), c.port, 1, 1, 0))
    downloaded(c, [f"{c.path(plain)},{c.port},1,1,0"])
    check(c.ini.read_bytes() == ini(c.path(plain), c.port, 1, 1, 0),
          f"settings {c.ini.read_bytes()!r}")
    # A name the code page cannot hold is not taken: nothing is opened in its place.
    c.file(FILE, name="Жук.txt")
    c.ini.write_bytes(BOM + ini(c.path(c.dir / "Жук.txt"), c.port, 1, 1, 0))
    c.start_sim()
    status, _, err, _, boxes = run(c, [","])
    c.stop_sim()
    check(status == 101 and boxes and boxes[0].startswith(OPEN_FAILED),
          f"status {status} boxes {boxes}: {err}")
    check(c.frames() == [], f"nothing may be sent: {c.frames()}")
    check(not c.ini.read_bytes().startswith(BOM), f"settings {c.ini.read_bytes()!r}")


@case
def a_command_line_quoted_as_a_whole_is_taken_without_its_quotes(c):
    name = c.file(FILE, name="my items.txt")
    # One word with blanks: Wine quotes it, as a shortcut or a scheduled task writes it.
    downloaded(c, [f"{c.path(name)},{c.port},1,1,0"])
    check(c.ini.read_bytes() == ini(c.path(name), c.port, 1, 1, 0),
          f"settings {c.ini.read_bytes()!r}")
    # From a batch file, the same and the file field alone in quotes.
    downloaded(c, [], f'"{c.path(name)},{c.port},2,1,0"')
    check(c.ini.read_bytes() == ini(c.path(name), c.port, 2, 1, 0),
          f"settings {c.ini.read_bytes()!r}")
    downloaded(c, [], f'"{c.path(name)}",{c.port},1,1,0')
    check(c.ini.read_bytes() == ini(c.path(name), c.port, 1, 1, 0),
          f"settings {c.ini.read_bytes()!r}")


@case
def a_stray_quote_in_the_file_field_is_refused_and_the_saved_name_kept(c):
    name = c.file(FILE, name="my items.txt")
    saved = ini(c.path(c.file(FILE)), c.port, 1, 1, 0)
    for line in (f'"{c.path(name)},{c.port},1,1,0',       # the closing quote left out
                 f'"{c.path(name)}"",{c.port},1,1,0',     # one too many
                 f'{c.path(c.dir)}\\"my items.txt",{c.port},1,1,0'):
        refused(c, [], saved, line)


@case
def look_alikes_of_ascii_in_option_words_and_numbers_are_refused_as_typed(c):
    # Best fit would make each of them the ASCII it resembles: --quiet, COM3-5, 2 retries, port 3.
    f = c.path(c.file(FILE))
    saved = ini(f, c.port, 1, 1, 0)
    c.ini.write_bytes(saved)
    fields = f"{f},{c.port},1,1,0"
    c.start_sim()
    for words, says in [
            (["--\uff51uiet", fields], "unknown option --\uff51uiet"),
            (["--\u0130", fields], "unknown option --\u0130"),
            (["--ports", "\uff13-\uff15", f"{f},0,1,1,0"], "\uff13-\uff15"),
            (["--quiet", "--retries", "\uff12", fields], "not \uff12"),
            (["--watch", "--every", "\uff15", fields], "not \uff15"),
            (["--quiet", f"{f},\uff13,1,1,0"], "the field \uff13 holds a character outside ASCII"),
            ([f"{f}, {c.port} ,\uff11"], "the field \uff11 holds")]:
        status, _, err, _, boxes = run(c, words)
        check(status == 2 and says in err and "usage:" in err, f"{words}: {status} {err!r}")
        check(boxes == [], f"{words}: boxes {boxes}")
    c.stop_sim()
    check(c.frames() == [], f"nothing may be sent: {c.frames()}")
    check(c.ini.read_bytes() == saved, f"settings {c.ini.read_bytes()!r}")


@case
def a_trace_name_is_taken_in_the_code_page_or_refused_as_typed(c):
    f = c.path(c.file(FILE))
    fields = f"{f},{c.port},1,1,0"
    saved = ini(f, c.port, 1, 1, 0)
    c.ini.write_bytes(saved)
    status, _, err, _, _ = run(c, ["--quiet", "--trace", c.path(c.dir / "Жук.log"), fields])
    check(status == 2 and "--trace " + c.path(c.dir / "Жук.log") + ": the name holds" in err,
          f"status {status}: {err!r}")
    check(c.ini.read_bytes() == saved and not (c.dir / "Жук.log").exists(), "nothing made")
    downloaded(c, ["--quiet", "--trace", c.path(c.dir / "Müller.log"), fields])
    check(b"tx" in (c.dir / "Müller.log").read_bytes(), "the trace under its own name")


def main():
    # Wine takes its code page from the Unix locale: C.UTF-8 gives 1252, whatever the caller's
    # LANG, and UTF-8 file names on the Unix side.
    os.environ["LC_ALL"] = "C.UTF-8"
    return program_suite(case, "names", workers=1, ap=arguments(required=("wine", "windriver")))


if __name__ == "__main__":
    sys.exit(main())
