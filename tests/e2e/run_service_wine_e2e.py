#!/usr/bin/env python3
"""The watch as a Windows service under Wine: zarnek.exe --install-service registers it (the
service's key, the event source), Wine's services.exe runs it from `sc start` to `sc stop`
against zarnek-termsim, --remove-service takes it away, and the refusals leave nothing behind.
Wine keeps no event log: its eventlog debug channel shows each ReportEvent call, with its type
and its text, in the standard error of the prefix's first process, which services.exe and
every service inherit. Prints one line per case and a closing count."""

import re
import struct
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from zarnek_e2e import (FILE, Cases, Failure, Sim, arguments, boot_wine, check,  # noqa: E402
                        run_captured, run_suite, win_path, work_dir)

SERVICES = r"HKLM\System\CurrentControlSet\Services"
SOURCE = SERVICES + r"\EventLog\Application\Zarnek"
INFORMATION, WARNING, ERROR = 4, 2, 1

case = Cases()


class Prefix:
    """One Wine prefix for the whole suite, kept up by a process of its own (without one,
    services.exe ends with the last program and starts every automatic service again with the
    next). That process is the prefix's first: services.exe and the services inherit its
    environment, +eventlog, and its standard error, the events file."""

    def __init__(self, args, work: Path):
        self.work = work
        self.termsim = args.termsim
        self.program = Path(args.wine).resolve()
        self.prefix = work / "wineprefix"
        self.env = boot_wine(self.prefix)
        self.events = work / "events.err"
        self.keeper = subprocess.Popen(
            ["wine", "cmd"], env=dict(self.env, WINEDEBUG="fixme+advapi,+eventlog"),
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=open(self.events, "wb"))
        # Nothing else may start in the prefix before its services.exe runs: the keeper's.
        wait_for("services.exe", lambda: self.services_running(), 60)
        self.next_port = 40

    def services_running(self):
        for environ in Path("/proc").glob("[0-9]*/environ"):
            try:
                if (environ.parent / "cmdline").read_bytes().find(b"services.exe") >= 0 and \
                        f"WINEPREFIX={self.prefix}\0".encode() in environ.read_bytes():
                    return True
            except OSError:
                pass
        return False

    def close(self):
        if self.keeper.poll() is None:
            self.keeper.stdin.close()
            self.keeper.wait(timeout=60)
        subprocess.run(["wineserver", "-k"], env=self.env)


class Svc:
    """A case: its directory with its own copy of zarnek.exe (the settings file is beside it),
    its COM port, and the service name it registers."""

    def __init__(self, prefix: Prefix, name: str):
        self.p = prefix
        self.dir = prefix.work / name
        self.dir.mkdir()
        self.exe = self.dir / "zarnek.exe"
        self.exe.write_bytes(prefix.program.read_bytes())
        self.ini = self.dir / "Zarnek.ini"
        prefix.next_port += 1
        self.port = prefix.next_port
        self.name = "Zarnek" + name.title().replace("_", "")[:20]
        self.sims = []

    def zarnek(self, *words):
        """zarnek.exe in the case's directory, as from a prompt there: (status, stdout,
        stderr)."""
        with open(self.dir / "out", "w+b") as out, open(self.dir / "err", "w+b") as err:
            status = subprocess.run(["wine", str(self.exe)] + list(words), env=self.p.env,
                                    cwd=self.dir, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, timeout=120).returncode
            out.seek(0)
            err.seek(0)
            return status, out.read().decode(errors="replace"), err.read().decode(errors="replace")

    def wine(self, *words):
        return run_captured(["wine"] + list(words), self.p.env, self.dir, 120)

    def query(self, name=None, command="query"):
        """The service's state as `sc query` (or `sc stop`) shows it: STATE, WIN32_EXIT_CODE,
        SERVICE_EXIT_CODE, WAIT_HINT as numbers; {} when there is no such service."""
        _, out, _ = self.wine("sc", command, name or self.name)
        fields = dict(re.findall(r"^\s+(\w+)\s+: (\w+)", out, re.M))
        return {k: int(v, 16) if v.startswith("0x") else int(v) for k, v in fields.items()}

    def key(self, key=None):
        """(found, values) of a registry key: values by name."""
        status, out, _ = self.wine("reg", "query", key or f"{SERVICES}\\{self.name}")
        out = out.replace("\r", "")
        values = dict((m[0], m[2]) for m in re.findall(r"^\s+(\S+)\s+(REG_\w+)\s+(.*)$", out,
                                                       re.M))
        return status == 0, values

    def sim(self, args=()):
        sim = Sim(self.p.termsim, self.dir, self.p.prefix / "dosdevices" / f"com{self.port}",
                  list(args))
        self.sims.append(sim)
        return sim

    def finish(self):
        for sim in self.sims:
            sim.stop()
        if self.query():
            self.wine("sc", "stop", self.name)
            time.sleep(1)
            self.wine("sc", "delete", self.name)


def wait_for(what, cond, timeout, step=0.1):
    t0 = time.monotonic()
    while not cond():
        check(time.monotonic() - t0 < timeout, f"{what}: not within {timeout} s")
        time.sleep(step)
    return time.monotonic() - t0


def unescaped(text: str) -> str:
    """A string as Wine's debugstr shows it, back to its characters."""
    return re.sub(r"\\(x[0-9a-fA-F]{4}|.)",
                  lambda m: chr(int(m[1][1:], 16)) if m[1][0] == "x" and len(m[1]) == 5 else
                  {"n": "\n", "r": "\r", "t": "\t"}.get(m[1], m[1]), text)


def events(prefix: Prefix):
    """(type, event id, text) of every ReportEventW call so far: the advapi line of the call
    gives its type and id, the eventlog line of the same thread its one string."""
    calls = {}
    found = []
    for line in prefix.events.read_text(errors="replace").splitlines():
        m = re.match(r"(\w+):fixme:advapi:ReportEventW \([^,]*,0x(\w+),0x\w+,0x(\w+),", line)
        if m:
            calls[m[1]] = (int(m[2], 16), int(m[3], 16))
            continue
        # debugstr shows the first 300 or so characters of a long text, then "...".
        m = re.match(r'(\w+):\w+:eventlog:ReportEventW L"(.*)"(\.\.\.)?$', line)
        if m and m[1] in calls:
            found.append(calls.pop(m[1]) + (unescaped(m[2]) + ("..." if m[3] else ""),))
    return found


def same_events(seen, wanted):
    """Whether the events seen are the (type, id, text) wanted, a text that Wine's debug
    output cut short matching by its beginning."""
    return len(seen) == len(wanted) and all(
        s[:2] == w[:2] and (s[2] == w[2] or s[2].endswith("...") and w[2].startswith(s[2][:-3]))
        for s, w in zip(sorted(seen), sorted(wanted)))


def message_table(exe: Path) -> dict:
    """The messages of a PE file's message-table resource (type 11): {id: text}."""
    data = exe.read_bytes()
    u16 = lambda o: struct.unpack_from("<H", data, o)[0]  # noqa: E731
    u32 = lambda o: struct.unpack_from("<I", data, o)[0]  # noqa: E731
    pe = u32(0x3C)
    sections, optional_size = u16(pe + 6), u16(pe + 20)
    optional = pe + 24
    directories = optional + (112 if u16(optional) == 0x20B else 96)
    rsrc_rva = u32(directories + 2 * 8)
    table = optional + optional_size

    def offset(rva):
        for k in range(sections):
            sec = table + 40 * k
            va, raw_size, raw = u32(sec + 12), u32(sec + 16), u32(sec + 20)
            if va <= rva < va + raw_size:
                return rva - va + raw
        raise Failure(f"RVA {rva:#x} in no section")

    root = offset(rsrc_rva)

    def entries(directory):
        count = u16(directory + 12) + u16(directory + 14)
        return [(u32(directory + 16 + 8 * k), u32(directory + 20 + 8 * k)) for k in range(count)]

    messages = {}
    for kind, types in entries(root):
        if kind != 11:
            continue
        for _, names in entries(root + (types & 0x7FFFFFFF)):
            for _, language in entries(root + (names & 0x7FFFFFFF)):
                at = offset(u32(root + language))
                for b in range(u32(at)):
                    low, high, first = struct.unpack_from("<III", data, at + 4 + 12 * b)
                    entry = at + first
                    for ident in range(low, high + 1):
                        length, flags = u16(entry), u16(entry + 2)
                        raw = data[entry + 4:entry + length]
                        text = raw.decode("utf-16-le" if flags & 1 else "cp1252")
                        messages[ident] = text.rstrip("\0")
                        entry += length
    return messages


def told(log_lines):
    """The events that the log's lines call for, as the README lists them."""
    kinds = [(r" watch (start|stop) ", INFORMATION), (r" state=port-down ", WARNING),
             (r" state=port-up$", INFORMATION), (r" state=file-down ", WARNING),
             (r" state=file-ready$", INFORMATION), (r" run outcome=failed ", ERROR)]
    return sorted((kind, 1, line) for line in log_lines for pattern, kind in kinds
                  if re.search(pattern, line))


@case
def sc_start_runs_the_watch_with_its_events_and_sc_stop_ends_it_within_the_wait_hint(c):
    items = c.dir / "my items.txt"
    items.write_bytes(FILE)
    log = c.dir / "watch.log"
    status, out, err = c.zarnek("--install-service", c.name, "--every", "1", "--log",
                                "watch.log", f"my items.txt,{c.port},1,1,0")
    check(status == 0, f"install: status {status}: {out} {err}")
    exe = win_path(c.exe)
    command = (f'"{exe}" --service {c.name} --every 1 --log {win_path(log)} -- '
               f'"{win_path(items)}",{c.port},1,1,0')
    check(f"registered the service {c.name}" in out and command in out, f"install says {out!r}")
    found, values = c.key()
    check(found and values.get("Start") == "0x2" and values.get("Type") == "0x10" and
          values.get("ImagePath") == command, f"service key {values}")
    check("my items.txt" in values.get("DisplayName", "") and f"COM{c.port}" in
          values["DisplayName"] and win_path(items) in values.get("Description", ""),
          f"display name and description {values}")
    found, source = c.key(SOURCE)
    check(found and source.get("EventMessageFile") == exe and source.get("TypesSupported") ==
          "0x7", f"event source {source}")
    # The message file's one message is the event's text alone: the Event Viewer shows it.
    messages = message_table(c.exe)
    check(list(messages) == [1] and messages[1].rstrip("\r\n") == "%1", f"messages {messages}")
    check(not c.ini.exists(), "the install saved the settings")

    # No terminal yet: the port is not there, then a cradle that loses its device mid-download,
    # then one that takes the file.
    before = len(events(c.p))
    c.wine("sc", "start", c.name)
    wait_for("RUNNING", lambda: c.query().get("STATE") == 4, 30)
    wait_for("the port down", lambda: log.exists() and "state=port-down" in log.read_text(), 20)
    lost = c.sim(["--close-after", "3"])
    wait_for("the failed download", lambda: " run outcome=failed " in log.read_text(), 30)
    lost.stop()
    sim = c.sim()
    wait_for("the download", lambda: " run outcome=completed " in log.read_text(), 30)
    check(sim.held_lines() == FILE.split(b"\r\n")[:-1], f"records {sim.held_lines()}")

    t0 = time.monotonic()
    pending = c.query(command="stop")
    took = wait_for("STOPPED", lambda: c.query().get("STATE") == 1, 30)
    took = time.monotonic() - t0
    hint = pending.get("WAIT_HINT", 0) / 1000
    state = c.query()
    check(pending.get("STATE") == 3 and hint > 0, f"sc stop: {pending}")
    check(took <= hint, f"STOPPED {took:.1f} s after sc stop, the wait hint {hint} s")
    check(state.get("WIN32_EXIT_CODE") == 0, f"stopped {state}")
    lines = log.read_text().splitlines()
    check(re.search(r" watch stop status=0 .* completed=1 failed=1 ", lines[-1]),
          f"last line {lines[-1]!r}")
    # Every event is its line of the log, of its type; nothing for the completed download.
    wait_for("the stop's event", lambda: any(" watch stop " in e[2] for e in events(c.p)), 10)
    seen = sorted(events(c.p)[before:])
    check(same_events(seen, told(lines)), f"events {seen}\nlog {lines}")
    check(any(t == WARNING and "state=port-down" in s for t, _, s in seen) and
          any(t == ERROR for t, _, _ in seen), f"events {seen}")

    status, out, err = c.zarnek("--remove-service", c.name)
    check(status == 0 and f"removed the service {c.name}" in out, f"remove: {status} {out} {err}")
    check(not c.key()[0] and not c.key(SOURCE)[0], "the service or its event source is still there")
    return f"stopped {took:.1f} s after sc stop (wait hint {hint:.0f} s)"


@case
def refusals_leave_nothing_registered_and_nothing_saved(c):
    items = c.dir / "items.txt"
    items.write_bytes(FILE)
    fields = f"items.txt,{c.port},1,1,0"
    refused = [
        (["--install-service", c.name, "--retries", "1", fields], 2, "takes --every"),
        (["--install-service", c.name, "--log", "items.txt", fields], 2, "is the lookup file"),
        (["--install-service", c.name, "--ports", "3,5", f"items.txt,{c.port}"], 2, "PORT"),
        (["--remove-service", c.name], 1, "there is none"),
        # A mistyped name must not take another program's service.
        (["--remove-service", "eventlog"], 1, "no watch of this program"),
        # By hand, --service has no service manager to talk to.
        (["--service", c.name, fields], 2, "sc start"),
    ]
    for words, want, says in refused:
        status, out, err = c.zarnek(*words)
        check(status == want and says in err, f"{words}: status {status}: {out} {err}")
        check(not c.key()[0], f"{words}: the service was registered")
    check(c.query("eventlog").get("STATE") == 4, "the event log service was touched")
    check(not c.ini.exists(), "a refusal saved the settings")

    status, out, err = c.zarnek("--install-service", c.name, fields)
    check(status == 0, f"install: {status} {out} {err}")
    _, first = c.key()
    status, out, err = c.zarnek("--install-service", c.name, "--every", "9", fields)
    check(status == 1 and "exists already" in err, f"the second: status {status}: {out} {err}")
    check(c.key()[1] == first, f"the first registration changed: {c.key()[1]}")
    status, out, err = c.zarnek("--remove-service", c.name)
    check(status == 0 and not c.key()[0], f"remove: {status} {out} {err}")


@case
def a_watch_that_cannot_start_stops_with_its_status_and_an_event_that_says_why(c):
    items = c.dir / "items.txt"
    items.write_bytes(FILE)
    logs = c.dir / "logs"
    logs.mkdir()
    status, out, err = c.zarnek("--install-service", c.name, "--log", win_path(logs / "w.log"),
                                f"items.txt,{c.port},1,1,0")
    check(status == 0, f"install: {status} {out} {err}")
    # The log's folder went away since the install.
    (logs / "w.log").unlink(missing_ok=True)
    logs.rmdir()
    _, values = c.key()
    # And the words of the service changed into something that a watch refuses.
    bad = values["ImagePath"].replace(" --every 5 ", " --every 5 --retries 1 ")
    check(bad != values["ImagePath"], f"command {values['ImagePath']}")
    for why, change in (("cannot write the log file", None), ("takes --every", bad)):
        if change:
            # Wine's sc has no config: the service is made again with the words changed.
            c.wine("sc", "delete", c.name)
            c.wine("sc", "create", c.name, "binpath=", change)
            check(c.key()[1].get("ImagePath") == change, f"command {c.key()[1]}")
        before = len(events(c.p))
        c.wine("sc", "start", c.name)
        wait_for("STOPPED", lambda: c.query().get("STATE") == 1, 30)
        state = c.query()
        # ERROR_SERVICE_SPECIFIC_ERROR, with the program's usage status.
        check(state.get("WIN32_EXIT_CODE") == 1066 and state.get("SERVICE_EXIT_CODE") == 2,
              f"{why}: {state}")
        wait_for("the event", lambda: len(events(c.p)) > before, 10)
        new = events(c.p)[before:]
        check(len(new) == 1 and new[0][0] == ERROR and why in new[0][2] and
              f"the service {c.name} could not start its watch (status 2)" in new[0][2],
              f"{why}: events {new}")
    status, out, err = c.zarnek("--remove-service", c.name)
    check(status == 0, f"remove: {status} {out} {err}")


def main():
    args = arguments(required=("wine",)).parse_args()
    work = work_dir("service-wine")
    prefix = Prefix(args, work)
    try:
        rows = case.select(args.only, wine=True)
        items = [(name, lambda name=name, fn=fn: run_one(prefix, name, fn)) for name, fn, _ in rows]
        return run_suite(items, work, args.keep, wine_env=prefix.env)
    finally:
        prefix.close()


def run_one(prefix, name, fn):
    c = Svc(prefix, name)
    try:
        return fn(c)
    finally:
        c.finish()


if __name__ == "__main__":
    sys.exit(main())
