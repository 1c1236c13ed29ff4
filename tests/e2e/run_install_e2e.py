#!/usr/bin/env python3
"""The install and the packages, built here from the build directories: cmake --install of the
Linux build, its .deb (fields, contents, and the programs unpacked into a throw-away root running
a download against the unpacked simulator), and each Windows build's zip (contents, the static
zarnek.exe and its version resource). Prints one line per case and a closing count."""

import argparse
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import Failure, check, run_suite, work_dir  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_bytes()
SAMPLE = (ROOT / "samples" / "items.txt").read_bytes()
PAGES = {p: (ROOT / "doc" / f"{p}.1").read_bytes() for p in ("zarnek", "zarnek-termsim")}
UNIT = (ROOT / "systemd" / "zarnek-watch.service").read_bytes()
WORDS = (ROOT / "systemd" / "zarnek-watch.default").read_bytes()
# What a static zarnek.exe may import: Windows' own DLLs, never a MinGW run-time DLL.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll",
               "msvcrt.dll", "advapi32.dll", "shell32.dll", "setupapi.dll"}
PE_MACHINE = {"win64": 0x8664, "win32": 0x014C}


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, timeout=kw.pop("timeout", 300), **kw)
    check(p.returncode == 0, f"{' '.join(map(str, cmd))}: {p.returncode}\n"
                             f"{p.stdout.decode(errors='replace')}"
                             f"{p.stderr.decode(errors='replace')}")
    return p.stdout.decode(errors="replace")


def files_under(root: Path):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())


def check_man_page(path: Path, page: str):
    check(gzip.decompress(path.read_bytes()) == PAGES[page], f"{path} is not doc/{page}.1")
    # groff reports what it cannot typeset (bad requests, unknown macros) as warnings.
    p = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=PAGES[page],
                       capture_output=True, timeout=60)
    check(p.returncode == 0 and p.stderr == b"", f"{page}(1): {p.stderr.decode()}")


def check_no_build_paths(binary: Path, build: Path):
    dyn = run(["readelf", "-d", str(binary)])
    check("RPATH" not in dyn and "RUNPATH" not in dyn, f"{binary.name} keeps a run path: {dyn}")
    check(str(build).encode() not in binary.read_bytes(), f"{binary.name} names {build}")


def download(bindir: Path, sample: Path, work: Path):
    """A download as the README's first steps do it: the simulator mapped as COM1, then zarnek."""
    cfg = work / "cfg" / "zarnek"
    cfg.mkdir(parents=True)
    records = work / "received.txt"
    sim = subprocess.Popen([bindir / "zarnek-termsim", "--link", cfg / "com1", "--records",
                            records, "--once"], stdout=subprocess.PIPE, text=True)
    try:
        first = sim.stdout.readline()
        check(first.startswith("pty: "), f"zarnek-termsim did not start: {first!r}")
        p = subprocess.run([bindir / "zarnek", f"{sample},1,1,1,0"], capture_output=True,
                           env=dict(os.environ, XDG_CONFIG_HOME=str(work / "cfg")),
                           stdin=subprocess.DEVNULL, timeout=60)
        check(p.returncode == 0, f"download: {p.returncode} {p.stderr.decode()}")
        sim.wait(timeout=20)
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait()
    check(records.read_bytes() == SAMPLE, "the terminal did not receive the sample")


def check_unit(root: Path):
    """The unit as the package places it, verified by systemd against the root it was unpacked
    in (its ExecStart's program there): systemd's own targets copied in beside it, since it
    wants those of the machine it boots."""
    units = root / "usr/lib/systemd/system"
    check((units / "zarnek-watch.service").read_bytes() == UNIT, "the unit differs")
    check((root / "etc/default/zarnek-watch").read_bytes() == WORDS, "its words differ")
    # Disabled until a site enables it: nothing links it into a target.
    check(not (root / "etc/systemd").exists(), f"enabled: {files_under(root / 'etc')}")
    tool = shutil.which("systemd-analyze")
    if tool is None:
        return "skipped systemd-analyze verify: systemd-analyze is not installed"
    for target in Path("/usr/lib/systemd/system").glob("*.target"):
        shutil.copy(target, units)
    for target in Path("/usr/lib/systemd/system").glob("*.slice"):
        shutil.copy(target, units)
    p = subprocess.run([tool, f"--root={root}", "--man=no", "verify", "zarnek-watch.service"],
                       capture_output=True, text=True, timeout=60)
    # Unknown keys and bad values are only warnings: the unit passes with nothing said.
    check(p.returncode == 0 and p.stdout == "" and p.stderr == "",
          f"systemd-analyze verify: {p.returncode} {p.stdout}{p.stderr}")
    return "systemd-analyze verify passed"


def case_cmake_install(a, work: Path):
    # Staged as a package would lay it out: /etc/default is outside any prefix.
    stage = work / "stage"
    run([a.cmake, "--install", a.build_dir, "--prefix", "/usr"],
        env=dict(os.environ, DESTDIR=str(stage)))
    prefix = stage / "usr"
    check(files_under(stage) == sorted([
        "etc/default/zarnek-watch", "usr/lib/systemd/system/zarnek-watch.service",
        "usr/bin/zarnek", "usr/bin/zarnek-termsim",
        "usr/share/doc/zarnek/README.md", "usr/share/doc/zarnek/items.txt",
        "usr/share/man/man1/zarnek-termsim.1.gz", "usr/share/man/man1/zarnek.1.gz"]),
        f"installed {files_under(stage)}")
    for prog in ("zarnek", "zarnek-termsim"):
        check(os.access(prefix / "bin" / prog, os.X_OK), f"{prog} is not executable")
    check((prefix / "share/doc/zarnek/README.md").read_bytes() == README, "README differs")
    check((prefix / "share/doc/zarnek/items.txt").read_bytes() == SAMPLE, "sample differs")
    for page in PAGES:
        check_man_page(prefix / "share/man/man1" / f"{page}.1.gz", page)
    out = run([prefix / "bin" / "zarnek", "--version"])
    check(out == f"zarnek {a.version}\n", f"--version: {out!r}")
    download(prefix / "bin", prefix / "share/doc/zarnek/items.txt", work)


def case_deb(a, work: Path):
    run([a.cpack, "-G", "DEB", "-B", work / "out", "--config",
         Path(a.build_dir) / "CPackConfig.cmake"])
    arch = run(["dpkg", "--print-architecture"]).strip()
    deb = work / "out" / f"zarnek_{a.version}_{arch}.deb"
    check(deb.exists(), f"no {deb.name} among {os.listdir(work / 'out')}")
    fields = dict(re.findall(r"^ ?([A-Za-z-]+): (.*)$", run(["dpkg-deb", "-I", deb]), re.M))
    check(fields.get("Package") == "zarnek" and fields.get("Version") == a.version and
          fields.get("Architecture") == arch, f"control {fields}")
    depends = fields.get("Depends", "")
    # What the programs link, named so that apt brings it onto a clean machine.
    for lib in ("libc6", "libstdc++6"):
        check(re.search(rf"\b{re.escape(lib)} \(>= [\d.]+\)", depends), f"Depends {depends!r}")
    check(fields.get("Maintainer") and fields.get("Description"), f"control {fields}")
    # The site's words survive an upgrade: dpkg keeps a changed conffile.
    control = work / "control"
    run(["dpkg-deb", "-e", deb, control])
    conffiles = (control / "conffiles").read_text() if (control / "conffiles").exists() else ""
    check(conffiles.split() == ["/etc/default/zarnek-watch"], f"conffiles {conffiles!r}")

    listing = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        mode, owner, _size, _date, _time, name = line.split(None, 5)
        listing[name] = (mode, owner)
    want = {"./usr/bin/zarnek": "-rwxr-xr-x", "./usr/bin/zarnek-termsim": "-rwxr-xr-x",
            "./etc/default/zarnek-watch": "-rw-r--r--",
            "./usr/lib/systemd/system/zarnek-watch.service": "-rw-r--r--",
            "./usr/share/doc/zarnek/README.md": "-rw-r--r--",
            "./usr/share/doc/zarnek/items.txt": "-rw-r--r--",
            "./usr/share/man/man1/zarnek.1.gz": "-rw-r--r--",
            "./usr/share/man/man1/zarnek-termsim.1.gz": "-rw-r--r--"}
    files = {n: m for n, (m, _) in listing.items() if not m.startswith("d")}
    check(files == want, f"files {files}")
    check(all(o == "root/root" for _, o in listing.values()), f"owners {listing}")

    # Unpacked into a root of its own, as dpkg -i would place it under /.
    root = work / "root"
    run(["dpkg-deb", "-x", deb, root])
    usr = root / "usr"
    for page in PAGES:
        check_man_page(usr / "share/man/man1" / f"{page}.1.gz", page)
    for prog in ("zarnek", "zarnek-termsim"):
        check_no_build_paths(usr / "bin" / prog, Path(a.build_dir))
        ldd = run(["ldd", usr / "bin" / prog])
        check("not found" not in ldd, f"{prog}: {ldd}")
    out = run([usr / "bin" / "zarnek", "--version"])
    check(out == f"zarnek {a.version}\n", f"--version: {out!r}")
    download(usr / "bin", usr / "share/doc/zarnek/items.txt", work)
    return check_unit(root)


def utf16z(data: bytes, at: int):
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def version_resource(exe: bytes):
    """The fixed file version and the strings of the exe's VS_VERSIONINFO, read from the PE
    file's resource directory (type RT_VERSION, 16)."""
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    check(exe[pe:pe + 4] == b"PE\0\0", "no PE header")
    machine, nsect, _, _, _, optsize, _ = struct.unpack_from("<HHIIIHH", exe, pe + 4)
    opt = pe + 24
    magic = struct.unpack_from("<H", exe, opt)[0]
    subsystem = struct.unpack_from("<H", exe, opt + 68)[0]
    dirs = opt + (96 if magic == 0x10B else 112)
    rsrc_rva = struct.unpack_from("<I", exe, dirs + 2 * 8)[0]
    sections = []
    for i in range(nsect):
        s = opt + optsize + 40 * i
        vsize, va, rawsize, raw = struct.unpack_from("<IIII", exe, s + 8)
        sections.append((va, max(vsize, rawsize), raw))

    def off(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise Failure(f"rva {rva:#x} outside the sections")

    base = off(rsrc_rva)

    def entries(at):
        named, ids = struct.unpack_from("<HH", exe, base + at + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", exe, base + at + 16 + 8 * i)
            yield name, target

    def first_leaf(at):
        _, target = next(entries(at))
        return first_leaf(target & 0x7FFFFFFF) if target & 0x80000000 else target

    types = dict(entries(0))
    check(16 in types, "no version resource")
    rva, size = struct.unpack_from("<II", exe, base + first_leaf(types[16] & 0x7FFFFFFF))
    info = exe[off(rva):off(rva) + size]

    strings = {}

    def block(at):
        length, value_len, kind = struct.unpack_from("<HHH", info, at)
        key, pos = utf16z(info, at + 6)
        pos = (pos + 3) & ~3
        value = info[pos:pos + (value_len * 2 if kind == 1 else value_len)]
        if kind == 1 and value_len:
            strings[key] = value.decode("utf-16-le").rstrip("\0")
        pos = (pos + len(value) + 3) & ~3
        while pos < at + length:
            pos = (block(pos) + 3) & ~3
        return at + length

    block(0)
    fixed_at = info.find(struct.pack("<I", 0xFEEF04BD))
    check(fixed_at > 0, "no VS_FIXEDFILEINFO")
    ms, ls = struct.unpack_from("<II", info, fixed_at + 8)
    fixed = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return machine, subsystem, fixed, strings


def case_zip(a, work: Path, arch: str, win_dir: Path):
    run([a.cpack, "-B", work / "out", "--config", win_dir / "CPackConfig.cmake"])
    name = f"zarnek-{a.version}-{arch}"
    path = work / "out" / f"{name}.zip"
    check(path.exists(), f"no {path.name} among {os.listdir(work / 'out')}")
    with zipfile.ZipFile(path) as z:
        files = sorted(n for n in z.namelist() if not n.endswith("/"))
        check(files == sorted([f"{name}/README.txt", f"{name}/samples/items.txt",
                               f"{name}/zarnek.exe"]), f"{path.name}: {files}")
        check(z.read(f"{name}/README.txt") == README, "README differs")
        check(z.read(f"{name}/samples/items.txt") == SAMPLE, "sample differs")
        exe = z.read(f"{name}/zarnek.exe")
    (work / "zarnek.exe").write_bytes(exe)
    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)",
                                          run(["objdump", "-p", work / "zarnek.exe"]))}
    check(dlls and dlls <= SYSTEM_DLLS, f"zarnek.exe needs {sorted(dlls - SYSTEM_DLLS)}")
    machine, subsystem, fixed, strings = version_resource(exe)
    check(machine == PE_MACHINE[arch], f"machine {machine:#x} in the {arch} zip")
    check(subsystem == 2, f"subsystem {subsystem}: not a GUI program")
    want = tuple(int(x) for x in a.version.split(".")) + (0,)
    check(fixed == want[:4], f"fixed version {fixed}")
    check(strings.get("ProductName") == "Zarnek" and
          strings.get("ProductVersion") == a.version and
          strings.get("FileVersion") == a.version and
          strings.get("OriginalFilename") == "zarnek.exe" and
          "lookup file" in strings.get("FileDescription", ""), f"strings {strings}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True, help="the Linux build")
    ap.add_argument("--version", required=True, help="the version the packages must carry")
    ap.add_argument("--zip", action="append", default=[], metavar="ARCH=DIR",
                    help="a Windows build (win64 or win32) whose zip to check")
    ap.add_argument("--cmake", default="cmake")
    ap.add_argument("--cpack", default="cpack")
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    work = work_dir("install")
    cases = [("cmake_install", lambda w: case_cmake_install(a, w)),
             ("deb_installs_and_runs", lambda w: case_deb(a, w))]
    for given in a.zip:
        arch, d = given.split("=", 1)
        check(arch in PE_MACHINE, f"--zip {given}: win64 or win32")
        cases.append((f"zip_{arch}", lambda w, arch=arch, d=Path(d): case_zip(a, w, arch, d)))

    def thunk(name, fn):
        (work / name).mkdir()
        return fn(work / name)

    return run_suite([(n, lambda n=n, fn=fn: thunk(n, fn)) for n, fn in cases], work, a.keep)


if __name__ == "__main__":
    sys.exit(main())
