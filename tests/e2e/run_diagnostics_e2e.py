#!/usr/bin/env python3
"""End-to-end tests of zarnek --list-ports and zarnek --trace FILE: the native program against
zarnek-termsim on a pty, with a settings directory of its own. Prints one line per case and a
closing count."""

import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (FILE, GREETING, LINES, Case, Cases, arguments, check,  # noqa: E402
                        hexs, parse_trace, program_suite, record)


def diagnostics_case(env, name):
    """A case whose settings directory is made only when a COM port is linked in it: the port
    listing and a refused trace file must leave none behind."""
    return Case(env, name, settings_dir=False)


def tree(root: Path):
    """Every entry under root, with what it points to or holds."""
    out = {}
    for p in sorted(root.rglob("*")) if root.exists() else []:
        out[str(p)] = os.readlink(p) if p.is_symlink() else (p.read_bytes() if p.is_file() else "")
    return out


def uart_lines():
    """The COM lines that the real UARTs of this machine give, read apart from the program."""
    out = []
    sysfs = Path("/sys/class/tty")
    for d in sysfs.glob("ttyS*") if sysfs.exists() else []:
        k = d.name[4:]
        if not k.isdigit() or int(k) > 254 or (len(k) > 1 and k[0] == "0"):
            continue
        try:
            kind = int((d / "type").read_text().strip())
        except (OSError, ValueError):
            continue
        if kind != 0 and Path(f"/dev/ttyS{k}").exists():
            out.append((int(k) + 1, f"COM{int(k) + 1}  /dev/ttyS{k}  on-board UART "))
    return [line for _, line in sorted(out)]


case = Cases()


@case
def list_ports_with_links(c):
    s = c.sim_on(5)
    cfg = c.cfg / "zarnek"
    os.symlink(c.dir / "unplugged", cfg / "com6")
    before = tree(c.cfg)
    status, out, err, _, _ = c.run(["--list-ports"])
    check(status == 0 and err == "", f"status {status}, stderr {err!r}")
    lines = out.splitlines()
    check(f"COM5  {s.pty}  via {cfg}/com5" in lines, f"COM5 line missing: {out!r}")
    check(f"COM6  no device  via {cfg}/com6 -> {c.dir}/unplugged, which is not there: COM6 "
          "does not open" in lines, f"COM6 line missing: {out!r}")
    # The entries win over the UARTs of the same number; every other COM line is a UART's.
    uarts = [u for u in uart_lines() if not u.startswith(("COM5 ", "COM6 "))]
    coms = [l for l in lines if l.startswith("COM") and not l.startswith(("COM5 ", "COM6 "))]
    check(len(coms) == len(uarts) and all(l.startswith(u) for l, u in zip(coms, uarts)),
          f"UART lines {coms} want {uarts}")
    check(tree(c.cfg) == before, "the settings directory changed")
    c.finish()
    check(s.frames() == [], "the port was written to")


@case
def list_ports_without_a_settings_directory(c):
    status, out, err, _, _ = c.run(["--list-ports"])
    check(status == 0 and err == "", f"status {status}, stderr {err!r}")
    lines = out.splitlines()
    uarts = uart_lines()
    coms = [l for l in lines if l.startswith("COM")]
    check(len(coms) == len(uarts) and all(l.startswith(u) for l, u in zip(coms, uarts)),
          f"COM lines {coms} want {uarts}")
    if not uarts:
        check("no COM port maps to a device" in lines, out)
    adapters = sorted(p for p in Path("/dev").glob("tty*")
                      if re.fullmatch(r"tty(USB|ACM)\d+", p.name))
    usb = [l for l in lines if l.startswith("USB  ")]
    check(len(usb) == len(adapters), f"USB lines {usb} for {adapters}")
    check(adapters or "no USB serial adapter found" in lines, out)
    check(len(lines) == len(coms) + max(len(usb), 1) + (0 if coms else 1), f"extra lines {out!r}")
    check(not c.cfg.exists(), "--list-ports created the settings directory")
    # More words after it would make a lookup file's name, to be saved as the settings.
    status, out, err, _, _ = c.run(["--list-ports", "COM3"])
    check(status == 2 and "usage" in err and out == "", f"--list-ports COM3: {status} {err!r}")
    check(not c.cfg.exists(), "--list-ports COM3 saved settings")


def refused_record_run(c, trace: bool):
    """The second line's record: five sends lost, six refused with NAK, then the transfer ends.
    Returns the simulator and everything the run left that a user could see, with the name of
    the lookup file (the program holds it for itself: each run has its own) as FILE."""
    f = c.dir / "items.txt"
    f.write_bytes(FILE)
    s = c.sim_on(7, ["--no-reply", "3-7", "--bad-checksum", "8-13"])
    words = ["--trace", str(c.dir / "trace.log")] if trace else []
    status, out, err, _, _ = c.run(words + [f"{f},7,1,1,0"])
    s.stop()
    ini = c.ini.read_bytes().replace(str(f).encode(), b"FILE")
    return s, (status, out, err, [h for h, _ in s.frames()], s.held(), ini)


@case
def trace_of_a_refused_record_and_the_same_wire_without_it(c):
    subs = {t: diagnostics_case(c.env, f"{c.dir.name}-{'with' if t else 'without'}")
            for t in (True, False)}
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        done = {t: pool.submit(refused_record_run, subs[t], t) for t in subs}
        (s, seen), (_, seen_without) = done[True].result(), done[False].result()
    # What went over the wire, what the terminal kept, the notices, the status and the saved
    # settings are the same with the trace as without it.
    check(seen == seen_without, f"with --trace {seen}\nwithout {seen_without}")
    status, err = seen[0], seen[2]
    check(status == 106, f"status {status}: {err}")
    traced = subs[True]
    second = hexs(record(LINES[1]))
    frames = [h for h, _ in s.frames()]
    check(frames == [GREETING, hexs(record(LINES[0]))] + [second] * 11, f"frames {frames}")
    events = parse_trace(traced.dir / "trace.log")
    names = [e[1] for e in events]
    # Everything that went out, byte for byte and in order, is in the trace; so is everything
    # that came back.
    tx = [e[2]["hex"] for e in events if e[1] == "tx"]
    check(tx == frames, f"tx {tx}")
    check(all(e[2]["ok"] == "yes" for e in events if e[1] == "tx"), "a write failed")
    rx = b"".join(bytes.fromhex(e[2]["hex"]) for e in events if e[1] == "rx")
    check(rx == s.log().replied(), f"rx {rx!r} replies {s.log().replied()!r}")
    check(rx == b"ACK\r" * 2 + b"NAK\r" * 6, f"rx {rx!r}")
    # Before the first send: the port opened, its line settings and the transfer time-outs.
    first_tx = names.index("tx")
    check(names[:3] == ["open", "apply", "timeouts"], f"events {names[:first_tx]}")
    check('path="' + str(traced.cfg / "zarnek" / "com7") + '"' in events[0][3], events[0][3])
    check(events[1][2] == {"rate": "115200", "data": "8", "parity": "none", "stop": "1",
                           "dtr": "off", "rts": "off", "cts-flow": "off", "xon-xoff": "off",
                           "modem-lines": "no", "ok": "yes"}, events[1][3])
    check(events[2][3].endswith("timeouts interval=max read-mult=0 read-const=0 write-mult=5 "
                                "write-const=50"), events[2][3])
    # The eleven sends of the second record: the first five meet silence for the reply limit,
    # the other six a NAK each.
    sends = [i for i, e in enumerate(events) if e[1] == "tx" and e[2]["hex"] == second]
    check(len(sends) == 11, f"{len(sends)} sends")
    for n, (i, j) in enumerate(zip(sends, sends[1:] + [len(events)])):
        between = [e for e in events[i + 1:j] if e[1] == "rx"]
        text = "".join(e[2]["text"].strip('"') for e in between)
        if n < 5:
            check(between == [] and events[j][0] - events[i][0] >= 3000,
                  f"send {n + 1}: {between} after {events[j][0] - events[i][0]:.0f} ms")
        else:
            check(text == "NAK\\r", f"send {n + 1}: reply {text!r}")
    notices = [e for e in events if e[1] in ("notice", "answer")]
    check([e[3].lstrip().split(" ", 1)[1] for e in notices] ==
          ['notice kind=-106 style=error text="Error on downloading!"',
           'notice kind=-107 style=question text="Failed to download!\\nWould you like to retry?"',
           "answer value=no"], f"notices {notices}")
    check(names[-2:] == ["purge", "close"], f"last events {names[-2:]}")
    times = [e[0] for e in events]
    check(times == sorted(times), "times go backwards")


@case
def trace_is_written_when_the_program_is_killed(c):
    s = c.sim_on(8, ["--silent"])
    f = c.dir / "items.txt"
    f.write_bytes(FILE)
    trace = c.dir / "trace.log"
    env = dict(os.environ, XDG_CONFIG_HOME=str(c.cfg))
    p = subprocess.Popen([c.env.program, "--trace", str(trace), f"{f},8"], env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    # Wait for the greeting on the wire, then stop the program while it waits for the reply.
    deadline = time.monotonic() + 10
    while not s.frames() and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.2)
    p.send_signal(signal.SIGINT)
    status = p.wait(timeout=10)
    check(status == 128 + signal.SIGINT, f"status {status}")
    names = [e[1] for e in parse_trace(trace)]
    check(names[:3] == ["open", "apply", "timeouts"] and "tx" in names, f"trace {names}")
    check(names[-1] == "stop", f"last event {names[-1]}")
    c.finish()


@case
def trace_file_and_port_failures(c):
    f = c.dir / "items.txt"
    f.write_bytes(FILE)
    status, _, err, _, _ = c.run(["--trace", str(c.dir / "no" / "trace.log"), f"{f},9"])
    check(status == 2 and "cannot write the trace file" in err, f"{status} {err!r}")
    check(not c.cfg.exists(), "settings saved although the run never started")
    status, _, err, _, _ = c.run(["--trace"])
    check(status == 2 and "usage" in err, f"--trace alone: {status} {err!r}")
    # A port that does not open says why in the trace, before the notice.
    (c.cfg / "zarnek").mkdir(parents=True)
    os.symlink(c.dir / "unplugged", c.cfg / "zarnek" / "com9")
    status, _, err, _, _ = c.run(["--trace", str(c.dir / "trace.log"), f"{f},9"])
    check(status == 102, f"status {status}: {err}")
    lines = [e[3].lstrip().split(" ", 1)[1] for e in parse_trace(c.dir / "trace.log")]
    check(lines == [f'open port=9 path="{c.cfg}/zarnek/com9" ok=no '
                    'why="No such file or directory"',
                    "notice kind=-102 style=error text=\"Can't open the COM port!\""],
          f"trace {lines}")


def main():
    return program_suite(case, "diag", workers=8, ap=arguments(required=("program",)),
                         make=diagnostics_case)


if __name__ == "__main__":
    sys.exit(main())
