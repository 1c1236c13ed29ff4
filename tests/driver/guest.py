"""A QEMU guest with the kernel's own serial drivers, for the driver suite and its benchmark.

The kernel is Debian's (the package that linux-image-amd64 depends on), fetched with apt-get
download and unpacked into the work directory, never installed. It boots through its PVH entry
from the uncompressed vmlinux, taken out of the compressed image here. The initramfs holds
busybox, the modules for the virtio console, xhci and the FTDI adapter, and the static programs
that the caller names. The guest is driven by a shell on the virtio console; QEMU's monitor
(QMP) unplugs and plugs the USB adapter. Each port's host end is a pty of zarnek-termsim."""

import json
import lzma
import os
import re
import shutil
import socket
import struct
import subprocess
import time
import zlib
from pathlib import Path

GUEST_TTYS = {"uart": "/dev/ttyS0", "ftdi": "/dev/ttyUSB0"}
MODULES = ["virtio_console", "virtio_pci", "xhci-pci", "ftdi_sio"]


class GuestError(Exception):
    pass


# ---- the kernel ---------------------------------------------------------------------------------

def kernel_package() -> str:
    out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True,
                         text=True, check=True).stdout
    m = re.search(r"Depends: (linux-image-\S+)", out)
    if not m:
        raise GuestError(f"no kernel package behind linux-image-amd64: {out!r}")
    return m.group(1)


def fetch_kernel(work: Path) -> Path:
    """The unpacked kernel package under work/kernel/root, fetched once."""
    kdir = work / "kernel"
    root = kdir / "root"
    if (kdir / "unpacked").exists():
        return root
    kdir.mkdir(parents=True, exist_ok=True)
    for old in kdir.glob("*.deb"):
        old.unlink()
    package = kernel_package()
    subprocess.run(["apt-get", "download", "-q", package], cwd=kdir, check=True,
                   capture_output=True)
    deb = next(kdir.glob("*.deb"))
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    deb.unlink()
    (kdir / "unpacked").write_text(package + "\n")
    return root


# The compressed payload of a bzImage starts at one of these magics; the first offset whose
# stream decompresses to an ELF file is the kernel.
def _xz(data):
    return lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data)


def _gzip(data):
    return zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(data)


def _lzma(data):
    return lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(data)


PAYLOADS = [(b"\xfd7zXZ\x00", "xz", _xz), (b"\x1f\x8b\x08", "gzip", _gzip),
            (b"\x5d\x00\x00", "lzma", _lzma)]


def extract_vmlinux(image: Path, out: Path) -> str:
    """Writes the ELF kernel inside `image` to `out`; returns how it was compressed."""
    data = image.read_bytes()
    for magic, name, decompress in PAYLOADS:
        at = data.find(magic)
        while at >= 0:
            try:
                elf = decompress(data[at:])
            except (lzma.LZMAError, zlib.error, EOFError):
                elf = b""
            if elf.startswith(b"\x7fELF"):
                out.write_bytes(elf)
                return name
            at = data.find(magic, at + 1)
    raise GuestError(f"no compressed ELF kernel found in {image}")


# ---- the initramfs ------------------------------------------------------------------------------

def _module_closure(moddir: Path, wanted):
    """The .ko files for `wanted` and everything they depend on, dependencies first."""
    by_name = {}
    for ko in moddir.rglob("*.ko"):
        by_name[ko.stem.replace("-", "_")] = ko
    builtin = set()
    builtin_file = moddir / "modules.builtin"
    if builtin_file.exists():
        builtin = {Path(l).stem.replace("-", "_") for l in builtin_file.read_text().split()}
    order, seen = [], set()

    def visit(name):
        name = name.replace("-", "_")
        if name in seen or name in builtin:
            return
        seen.add(name)
        ko = by_name.get(name)
        if ko is None:
            raise GuestError(f"module {name} not in the kernel package")
        m = re.search(rb"depends=([^\x00]*)\x00", ko.read_bytes())
        for dep in (m.group(1).decode().split(",") if m and m.group(1) else []):
            visit(dep)
        order.append(ko)

    for w in wanted:
        visit(w)
    return order


class Cpio:
    """An uncompressed newc archive, which the kernel unpacks as its first root."""

    def __init__(self):
        self.parts = []
        self.ino = 1

    def _entry(self, name: str, mode: int, data: bytes = b""):
        self.ino += 1
        head = b"070701" + b"".join(b"%08X" % v for v in (
            self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0))
        blob = head + name.encode() + b"\x00"
        blob += b"\x00" * (-len(blob) % 4) + data + b"\x00" * (-len(data) % 4)
        self.parts.append(blob)

    def dir(self, name):
        self._entry(name, 0o040755)

    def file(self, name, data: bytes, mode=0o100755):
        self._entry(name, mode, data)

    def symlink(self, name, target):
        self._entry(name, 0o120777, target.encode())

    def bytes(self) -> bytes:
        self._entry("TRAILER!!!", 0)
        return b"".join(self.parts)


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
echo 1 > /proc/sys/kernel/printk
for m in $(cat /modules.order); do insmod /lib/modules/$m; done
while [ ! -e /dev/hvc0 ]; do sleep 0.02; done
exec 0<>/dev/hvc0 1>&0 2>&0
stty raw -echo
echo @@READY
while IFS= read -r line; do eval "$line"; done
"""


def build_initramfs(kernel_root: Path, out: Path, programs: dict, files: dict):
    """`programs` and `files`: name in the guest -> host path or bytes."""
    moddir = next((kernel_root / "lib" / "modules").iterdir())
    modules = _module_closure(moddir, MODULES)
    busybox = shutil.which("busybox") or "/bin/busybox"
    a = Cpio()
    for d in ("bin", "dev", "proc", "sys", "tmp", "lib", "lib/modules", "data", "home"):
        a.dir(d)
    a.file("bin/busybox", Path(busybox).read_bytes())
    a.file("init", INIT.encode())
    for ko in modules:
        a.file(f"lib/modules/{ko.name}", ko.read_bytes(), 0o100644)
    a.file("modules.order", "\n".join(ko.name for ko in modules).encode() + b"\n", 0o100644)
    for name, src in programs.items():
        a.file(name, Path(src).read_bytes())
    for name, data in files.items():
        a.file(name, data if isinstance(data, bytes) else Path(data).read_bytes(), 0o100644)
    out.write_bytes(a.bytes())


def prepare(work: Path, programs: dict, files: dict, initramfs_name="initramfs.cpio"):
    """(vmlinux, initramfs, note) in `work`, fetching and extracting what is missing."""
    work.mkdir(parents=True, exist_ok=True)
    root = fetch_kernel(work)
    vmlinux = work / "kernel" / "vmlinux"
    note = (work / "kernel" / "vmlinux.note")
    if not vmlinux.exists():
        image = next((root / "boot").glob("vmlinuz-*"))
        try:
            how = extract_vmlinux(image, vmlinux)
            note.write_text(f"vmlinux from the {how}-compressed image\n")
        except GuestError as e:
            # The compressed image boots too, only slower.
            shutil.copyfile(image, vmlinux)
            note.write_text(f"booting the compressed image: {e}\n")
    initramfs = work / initramfs_name
    build_initramfs(root, initramfs, programs, files)
    return vmlinux, initramfs, note.read_text().strip()


# ---- the running guest --------------------------------------------------------------------------

class Guest:
    """One boot: QEMU with a 16550 and an FTDI adapter whose host ends are the ptys given."""

    def __init__(self, vmlinux: Path, initramfs: Path, work: Path, ptys: dict, accel: str,
                 ready_timeout: float = 60):
        self.work = work
        self.accel = accel
        self.console_path = work / "console.sock"
        self.qmp_path = work / "qmp.sock"
        for p in (self.console_path, self.qmp_path):
            if p.exists():
                p.unlink()
        cmd = ["qemu-system-x86_64", "-M", "pc", "-accel", accel, "-m", "256", "-smp", "1",
               "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
               "-kernel", str(vmlinux), "-initrd", str(initramfs),
               "-append", "console=hvc0 loglevel=1 quiet panic=-1",
               "-device", "virtio-serial-pci",
               "-chardev", f"socket,id=con,path={self.console_path},server=on,wait=off",
               "-device", "virtconsole,chardev=con",
               "-qmp", f"unix:{self.qmp_path},server=on,wait=off"]
        if "uart" in ptys:
            cmd += ["-chardev", f"serial,id=uart,path={ptys['uart']}",
                    "-device", "isa-serial,chardev=uart,id=uartdev"]
        if "ftdi" in ptys:
            cmd += ["-device", "qemu-xhci,id=xhci",
                    "-chardev", f"serial,id=ftdi,path={ptys['ftdi']}"]
            cmd += ["-device", self.FTDI]
        self.log = open(work / "qemu.log", "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT)
        self.console = self.qmp = None
        self.buf = self.qmp_buf = b""
        self.seq = 0
        self.events = []
        try:
            self.console = self._connect(self.console_path)
            self.qmp = self._connect(self.qmp_path)
            self._qmp_read()
            self.command("qmp_capabilities")
            self._wait_for(b"@@READY\n", ready_timeout)
        except (GuestError, OSError):
            self.kill()
            raise
        self.boot_s = time.monotonic() - self.started

    FTDI = "usb-serial,id=ftdidev,chardev=ftdi,bus=xhci.0,always-plugged=on"

    def _connect(self, path: Path):
        deadline = time.monotonic() + 10
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(str(path))
                return s
            except OSError:
                s.close()
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise GuestError(f"QEMU did not start: {(self.work / 'qemu.log').read_text()}")
                time.sleep(0.02)

    def _wait_for(self, marker: bytes, timeout: float) -> bytes:
        deadline = time.monotonic() + timeout
        while marker not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                raise GuestError(f"guest: no {marker!r} within {timeout} s; got {self.buf[-500:]!r}")
            self.console.settimeout(min(left, 1.0))
            try:
                chunk = self.console.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise GuestError("guest console closed")
            self.buf += chunk
        head, _, self.buf = self.buf.partition(marker)
        return head

    def sh(self, line: str, timeout: float = 60, check=True):
        """Runs one shell line in the guest; returns (status, output)."""
        self.seq += 1
        end = f"@@END{self.seq}"
        self.console.sendall(f'{line}; echo "{end} $?"\n'.encode())
        out = self._wait_for(end.encode() + b" ", timeout)
        status_line = self._wait_for(b"\n", 5)
        status = int(status_line.strip() or b"-1")
        text = out.decode(errors="replace")
        if check and status != 0:
            raise GuestError(f"guest: {line!r} ended {status}: {text}")
        return status, text

    def _qmp_read(self):
        while b"\n" not in self.qmp_buf:
            self.qmp.settimeout(30)
            chunk = self.qmp.recv(65536)
            if not chunk:
                raise GuestError("QMP closed")
            self.qmp_buf += chunk
        line, _, self.qmp_buf = self.qmp_buf.partition(b"\n")
        return json.loads(line)

    def command(self, name: str, **args):
        msg = {"execute": name}
        if args:
            msg["arguments"] = args
        self.qmp.sendall(json.dumps(msg).encode() + b"\n")
        while True:
            reply = self._qmp_read()
            if "event" in reply:
                self.events.append(reply)
                continue
            if "error" in reply:
                raise GuestError(f"QMP {name}: {reply['error']}")
            return reply.get("return")

    def unplug_ftdi(self, timeout=20):
        """Pulls the adapter out; returns once QEMU has let go of it."""
        self.events.clear()
        self.command("device_del", id="ftdidev")
        deadline = time.monotonic() + timeout
        while not any(e.get("event") == "DEVICE_DELETED" and
                      e.get("data", {}).get("device") == "ftdidev" for e in self.events):
            if time.monotonic() > deadline:
                raise GuestError("the adapter was not unplugged")
            self.events.append(self._qmp_read())

    def plug_ftdi(self):
        self.command("device_add", driver="usb-serial", id="ftdidev", chardev="ftdi",
                     bus="xhci.0", **{"always-plugged": True})

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for s in (self.console, self.qmp):
            if s is not None:
                s.close()
        self.log.close()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.command("quit")
            except (GuestError, OSError):
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for s in (self.console, self.qmp):
            if s is not None:
                s.close()
        self.log.close()


def boot(vmlinux, initramfs, work: Path, ptys: dict, accel_choice: list):
    """A guest on the accelerator chosen before, or, the first time, on KVM when a bounded boot
    makes progress there and on TCG otherwise; accel_choice holds [accel, reason] once chosen."""
    if accel_choice:
        return Guest(vmlinux, initramfs, work, ptys, accel_choice[0])
    if os.access("/dev/kvm", os.R_OK | os.W_OK):
        try:
            g = Guest(vmlinux, initramfs, work, ptys, "kvm", ready_timeout=8)
            accel_choice += ["kvm", f"KVM: booted in {g.boot_s:.1f} s"]
            return g
        except GuestError as e:
            reason = f"KVM made no progress within 8 s ({str(e)[:60]}...): TCG"
    else:
        reason = "no usable /dev/kvm: TCG"
    accel_choice += ["tcg", reason]
    return Guest(vmlinux, initramfs, work, ptys, "tcg")
