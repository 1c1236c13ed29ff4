#!/usr/bin/env python3
"""The run log's file on Win32 under Wine: runs zarnek-output-test.exe once per case in a prefix
of its own (sixteen processes appending to one log at once; a log renamed and removed while it
is held). Prints one line per case and a closing count; the exit status is 1 when any failed."""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from zarnek_e2e import boot_wine, stop_wine, win_path  # noqa: E402

CASES = ["many-writers", "renamed"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--exe", required=True, help="zarnek-output-test.exe")
    ap.add_argument("--rounds", type=int, default=3, help="runs of each case")
    args = ap.parse_args()
    work = Path(tempfile.mkdtemp(prefix="zarnek-output-win32-"))
    env = boot_wine(work / "wineprefix")
    failed = 0
    try:
        for case in CASES:
            for n in range(args.rounds):
                # A file, not a pipe: Wine's services may hold a pipe's end open.
                with tempfile.TemporaryFile() as out:
                    status = subprocess.run(["wine", args.exe, case, win_path(work)], env=env,
                                            stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.DEVNULL, timeout=240).returncode
                    out.seek(0)
                    text = out.read().decode(errors="replace").strip()
                ok = status == 0 and f"ok {case}" in text
                failed += not ok
                print(f"{'ok' if ok else 'FAIL'} {case} round {n}: {text}")
    finally:
        stop_wine(env)
    subprocess.run(["rm", "-rf", str(work)])
    print(f"{len(CASES) * args.rounds - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
