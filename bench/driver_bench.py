#!/usr/bin/env python3
"""Wall time against wire time on the kernel's own serial drivers: the native zarnek (linked
statically) in the driver suite's QEMU guest, on the 16550 (/dev/ttyS0) and on the FTDI adapter
(/dev/ttyUSB0), at 9600 and 115200 bps, beside the minimal C sender of the guest helper (one
write, then reads until the reply's CR, per frame) run the same way in the same guest, which is
the emulation's own limit. The host end of each port is zarnek-termsim pacing at the line rate;
wire time is what its log says the bytes took on the line (10 bit times a byte).

    bench/driver_bench.py [--native-dir build/native] [--lines 300] [--runs 3]
"""

import argparse
import re
import statistics
import sys
import tempfile
import time
from pathlib import Path

root = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(root / "tests" / "driver"))
sys.path.insert(0, str(root / "tests" / "e2e"))

import guest  # noqa: E402
from run_driver_suite import Boot, Sim  # noqa: E402
from zarnek_e2e import as_file  # noqa: E402


def lookup_lines(n):
    """Like real lookup files: an item code, a few words and a price, 26 to 55 bytes a line."""
    words = ["Pencil", "HB", "Eraser", "soft", "Ruler", "30 cm", "Folder", "A4", "blue"]
    return [(f"{4006381000000 + i:013d};" + " ".join(words[(i + k) % len(words)]
                                                     for k in range(2 + i % 3)) +
             f";{i % 40}.{i % 100:02d}").encode() for i in range(n)]


def wire_ms(lines, rate):
    """10 bit times for every byte received and written, as termsim counts them."""
    total = 0
    for line in lines:
        m = re.search(r" len=(\d+)", line)
        if m and (" frame=" in line or " reply " in line):
            total += int(m.group(1))
    return total * 10 * 1000 / rate


class Suite:
    """What Boot needs of the driver suite."""

    def __init__(self, native: Path, work: Path, files):
        self.termsim = str(native / "zarnek-termsim")
        self.work = work
        self.accel = []
        # The kernel that the driver suite fetched, or fetches now, for both.
        self.vmlinux, self.initramfs, self.note = guest.prepare(
            native / "tests" / "driver" / "guest",
            {"bin/zarnek": native / "zarnek-static",
             "bin/guest-helper": native / "zarnek-guest-helper"}, files, "initramfs-bench.cpio")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native-dir", default=str(root / "build" / "native"))
    ap.add_argument("--lines", type=int, default=300)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    lines = lookup_lines(a.lines)
    work = Path(tempfile.mkdtemp(prefix="zarnek-driver-bench-"))
    s = Suite(Path(a.native_dir), work, {"data/bench.txt": as_file(lines)})
    b = Boot(s, "bench", {"uart": [], "ftdi": []})
    print(f"{s.note}; guest on {b.g.accel} ({s.accel[1] if len(s.accel) > 1 else ''})")
    print(f"{a.lines} lines, {len(as_file(lines))} bytes; median of {a.runs} runs\n")
    print("| device | rate | program | wall s | wire s | wall / wire |")
    print("|---|---|---|---|---|---|")
    try:
        for dev in ("uart", "ftdi"):
            for rate in (9600, 115200):
                for who in ("zarnek", "C sender"):
                    walls, wires = [], []
                    for _ in range(a.runs):
                        sim: Sim = b.sims[dev]
                        mark = sim.mark()
                        if who == "zarnek":
                            status, n = b.run(dev, rate, file="bench", timeout=600)
                            log = b.text(f"/tmp/log.{n}")
                            m = re.search(r" seconds=([\d.]+)", log)
                            if status != 0 or not m:
                                raise SystemExit(f"{dev} {rate}: zarnek ended {status}: {log}")
                            wall = float(m.group(1))
                        else:
                            _, out = b.g.sh(f"/bin/guest-helper send {guest.GUEST_TTYS[dev]} "
                                            f"{rate} /data/bench.txt", timeout=600)
                            m = re.search(r"ok=1 wall_ms=([\d.]+)", out)
                            if not m:
                                raise SystemExit(f"{dev} {rate}: the C sender: {out}")
                            wall = float(m.group(1)) / 1000
                        held, wire = sim.since(mark)
                        if held != as_file(lines):
                            raise SystemExit(f"{dev} {rate} {who}: the terminal holds "
                                             f"{len(held)} bytes")
                        walls.append(wall)
                        wires.append(wire_ms(wire, rate) / 1000)
                    wall, wire = statistics.median(walls), statistics.median(wires)
                    print(f"| {dev} | {rate} | {who} | {wall:.2f} | {wire:.2f} | "
                          f"{wall / wire:.2f} |", flush=True)
    finally:
        b.stop()


if __name__ == "__main__":
    main()
