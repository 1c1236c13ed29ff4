#!/usr/bin/env python3
"""End-to-end tests of the lookup file's state and lines: zarnek (native) or zarnek.exe under
Wine against zarnek-termsim on ptys. A file emptied between its open and its first record, a
writer through a shared memory mapping, a file whose lines end in LF alone, a line too long for
a record, and a file under /proc whose size says nothing. Prints one line per case and a closing
count."""

import mmap
import os
import re
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (END, GREETING, NOBODY, Cases, as_file, check, hexs,  # noqa: E402
                        numbered_lines, open_to_nobody, program_suite, record, wait_for)

REJECTED = "Error on downloading!"
RETRY = "Would you like to retry?"

case = Cases()


def log_lines(log: Path, kind: str):
    """The log's lines of `kind` ("notice" or "run") as dicts of their fields."""
    out = []
    for line in log.read_text(errors="replace").splitlines() if log.exists() else []:
        if f" {kind} " in line:
            out.append(dict(re.findall(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)', line)))
    return out


def quiet(c, log, fields, *more):
    return ["--quiet", "--log", c.path(log), *more, fields]


@case(wine=False)
def file_emptied_between_open_and_first_record_fails(c):
    # The greeting is answered 600 ms late; meanwhile the file is emptied (0.25 s after the
    # start) and written again 0.6 s later. The records must not start on the empty file as if
    # it were the whole file.
    content = as_file(numbered_lines(b"ITEM", 400))
    f = c.file(content)
    log = c.dir / "run.log"
    c.start_sim(["--late", "1=600"])

    def writer():
        time.sleep(0.25)
        with open(f, "wb"):
            pass
        time.sleep(0.6)
        f.write_bytes(content)

    t = threading.Thread(target=writer)
    t.start()
    status, _, err, _, _ = c.run(quiet(c, log, f"{c.path(f)},{c.port},1,1,1"), timeout=60)
    t.join()
    c.stop_sim()
    frames = c.frames()
    check(status == 106, f"status {status}: {err}")
    check(REJECTED in err and "Downloaded completely!" not in err, f"stderr {err!r}")
    check(END not in frames, "the end marker went out")
    runs = log_lines(log, "run")
    check(len(runs) == 1 and runs[0]["outcome"] == "failed", f"{runs}")


@case()
def writer_through_a_shared_mapping_fails_the_attempt(c):
    # Four pages of lines at 57600 bit/s, held mapped by a writer that has written its first and
    # last page already (so that their pages are writable: a later write through the mapping
    # moves no time stamp). Once three frames are out, it changes a line of the first page
    # (already sent) and one of the last page (not yet read): the size and the times stay as
    # they were, and only the bytes tell that they are not the bytes checked.
    lines = numbered_lines(b"MAP", 16384 // 30)
    content = as_file(lines)
    f = c.file(content)
    first, last = content.index(lines[0]), content.rindex(lines[-1])
    log = c.dir / "run.log"
    c.start_sim(["--pace", "57600"])
    done = {}

    def run():
        done["result"] = c.run(quiet(c, log, f"{c.path(f)},{c.port},2,1,1"), timeout=120)

    with open(f, "r+b") as fh, mmap.mmap(fh.fileno(), 0) as m:
        m[first:first + 3] = content[first:first + 3]
        m[last:last + 3] = content[last:last + 3]
        before = os.stat(f)
        t = threading.Thread(target=run)
        t.start()
        wait_for("the third frame", lambda: len(c.sim.log().frames) >= 3, every=0.005)
        m[first:first + 3] = b"NEW"
        m[last:last + 3] = b"NEW"
        after = os.stat(f)
        t.join(180)
    check(not t.is_alive(), "the program did not end")
    stamps = lambda st: (st.st_size, st.st_mtime_ns, st.st_ctime_ns, st.st_ino)  # noqa: E731
    check(stamps(before) == stamps(after), "the write through the mapping moved a time stamp: "
          "the case shows nothing on this system")
    status, _, err, _, _ = done["result"]
    c.stop_sim()
    frames = c.frames()
    check(status == 106, f"status {status}: {err}")
    check(REJECTED in err, f"stderr {err!r}")
    check(hexs(record(b"NEW" + lines[-1][3:])) in frames, "the new last line was not sent: "
          "the change came too late to show anything")
    check(END not in frames, "the end marker went out after a changed file")


@case(wine=False)
def permissions_taken_away_mid_download_change_no_byte(c):
    # An ordinary user's own file made unreadable (chmod 000) while its records go out: its
    # status-change time moves and its name no longer opens, but every byte is as it was. A
    # write behind it with the times put back (touch -d) still fails the attempt.
    lines = numbered_lines(b"PERM", 600)
    content = as_file(lines)
    log = c.dir / "run.log"
    c.start_sim(["--pace", "57600"])
    os.chmod(c.sim.pty, 0o666)
    for name, change, want in (("same.txt", None, 0), ("hidden.txt", b"XXXX", 106)):
        f = c.file(content, name)
        open_to_nobody(c, f)
        log.touch()
        for p in (f, log):
            os.chown(p, 65534, 65534)
        start = len(c.sim.log().frames)
        run = subprocess.Popen(NOBODY + [str(c.env.program), *quiet(c, log, f"{f},{c.port},2,1,0")],
                               env=c.program_env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wait_for("the tenth frame", lambda: len(c.sim.log().frames) >= start + 10, every=0.005)
        if change is not None:
            st = os.stat(f)
            with open(f, "r+b") as fh:
                fh.seek(len(content) - 40)
                fh.write(change)
            os.utime(f, ns=(st.st_atime_ns, st.st_mtime_ns))
        os.chmod(f, 0)
        _, err = run.communicate(timeout=120)
        check(run.returncode == want, f"{name}: status {run.returncode}: {err}")
        frames = c.frames()[start:]
        check((END in frames) == (want == 0), f"{name}: the end marker")
        if want == 0:
            check(c.sim.held().endswith(content), f"{name}: the records held")
    runs = log_lines(log, "run")
    check([r["outcome"] for r in runs] == ["completed", "failed"], f"{runs}")


@case()
def lf_only_file_gives_one_record_per_line(c):
    lines = [b"111;Apple;1.00", b"222;Pear;2.00", b"333;Plum;3.00"]
    f = c.file(b"".join(l + b"\n" for l in lines))
    c.start_sim()
    status, _, err, _, _ = c.run(["--quiet", f"{c.path(f)},{c.port},1,1,0"])
    c.stop_sim()
    check(status == 0, f"status {status}: {err}")
    check(c.frames() == [GREETING] + [hexs(record(l)) for l in lines] + [END],
          f"frames {c.frames()}")
    check(c.sim.held_lines() == lines, f"held {c.sim.held_lines()}")


@case()
def line_too_long_ends_the_run_before_any_byte_goes_out(c):
    long_line = b"L" * 300
    f = c.file(as_file([b"111;Apple;1.00", long_line, b"333;Plum;3.00"]))
    log = c.dir / "run.log"
    c.start_sim()
    # --retries would answer a retry question Yes: none may be asked.
    status, _, err, _, _ = c.run(quiet(c, log, f"{c.path(f)},{c.port},1,1,1", "--retries", "3"))
    check(status == 106, f"status {status}: {err}")
    detail = "line 2 holds 300 bytes; a record holds at most 253"
    check(err.count(REJECTED) == 1 and detail in err and RETRY not in err, f"stderr {err!r}")
    notices = log_lines(log, "notice")
    check(len(notices) == 1 and notices[0]["kind"] == "-106" and
          notices[0].get("detail") == f'"{detail}"', f"{notices}")
    runs = log_lines(log, "run")
    check(len(runs) == 1 and runs[0]["status"] == "106" and runs[0]["attempts"] == "0",
          f"{runs}")
    if c.env.wine:
        # Without --quiet: one box, with the box's own text, and no retry question.
        status, _, _, _, boxes = c.run([f"{c.path(f)},{c.port},1,1,1"], boxes=("yes", 2),
                                       timeout=60)
        check(status == 106, f"status {status}")
        check(len(boxes) == 1 and REJECTED in boxes[0] and RETRY not in boxes[0],
              f"boxes {boxes}")
    summary = c.stop_sim()
    check(c.frames() == [] and summary.get("frames") == "0", f"bytes reached the terminal: "
          f"{c.frames()} {summary}")
    check(c.sim.held() == b"", "records held")


@case(wine=False)
def file_whose_size_says_nothing_is_refused(c):
    # /proc/self/status reads size 0 and yet holds bytes: not an empty file to send.
    log = c.dir / "run.log"
    c.start_sim()
    status, _, err, _, _ = c.run(quiet(c, log, f"/proc/self/status,{c.port},1,1,1"))
    summary = c.stop_sim()
    check(status == 106, f"status {status}: {err}")
    check(REJECTED in err and "size said 0 bytes" in err, f"stderr {err!r}")
    check(summary.get("frames") == "0", f"{summary}")


def main():
    return program_suite(case, "file-state", workers=4)


if __name__ == "__main__":
    sys.exit(main())
