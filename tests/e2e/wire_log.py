"""zarnek-termsim's wire log (tools/termsim/README.md), read in one place for the suites, the
benchmarks and the soak. Standard library only: bench/ and scripts/ import it by path.

Each line is one event: the time in ms since the simulator started, the event's name (none for
a frame the terminal received; `reply`, `start`, `cradle`, `cradle start`, `stray`, `garbage`,
`exit`, `summary`), then key=value fields. A `hex` value holds space-separated bytes and is
always followed by another field, so a word without "=" belongs to the value before it."""

from pathlib import Path


class Event:
    """One line of the log: `ms`, `name` ("frame" for a received frame), the fields as text
    (event["kind"], event.get("read")) and the line itself."""

    __slots__ = ("ms", "name", "fields", "line")

    def __init__(self, ms: float, name: str, fields: dict, line: str):
        self.ms, self.name, self.fields, self.line = ms, name, fields, line

    def __getitem__(self, key):
        return self.fields[key]

    def get(self, key, default=None):
        return self.fields.get(key, default)

    @property
    def hex(self) -> str:
        """The bytes of a frame or a reply as the log spells them ("41 43 4b 0d")."""
        return self.fields.get("hex", "")

    @property
    def data(self) -> bytes:
        return bytes.fromhex(self.hex)

    def __repr__(self):
        return f"Event({self.line!r})"


def parse_line(line: str):
    """The event of one line, or None for a line that is no event (empty, or cut short before
    its first field)."""
    words = line.split(" ")
    if len(words) < 2:
        return None
    try:
        ms = float(words[0])
    except ValueError:
        return None
    name, fields, key = [], {}, None
    for word in words[1:]:
        k, eq, v = word.partition("=")
        if eq:
            key = k
            fields[key] = v
        elif key is not None:
            fields[key] = f"{fields[key]} {word}" if fields[key] else word
        else:
            name.append(word)
    if not fields:
        return None
    return Event(ms, " ".join(name) or "frame", fields, line)


def parse(text: str):
    """The events of a log's text. A last line without its newline is still being written: it
    is left for the next read."""
    lines = text.split("\n")
    return [e for e in map(parse_line, lines[:-1]) if e is not None]


class WireLog:
    """The events of one wire log as far as it has been written; a log not yet created has
    none."""

    def __init__(self, path: Path):
        path = Path(path)
        self.events = parse(path.read_text(errors="replace")) if path.exists() else []

    def named(self, name: str):
        return [e for e in self.events if e.name == name]

    @property
    def frames(self):
        """The frames the terminal received, in arrival order (every resend included)."""
        return self.named("frame")

    @property
    def replies(self):
        """One event per write to the program: reply texts, their parts and noise."""
        return self.named("reply")

    @property
    def cradle(self):
        """Every byte the cradle kept from the terminal."""
        return self.named("cradle")

    @property
    def origin(self):
        """The CLOCK_MONOTONIC time in ms that the log's time 0 stands for (None before the
        start line is written)."""
        start = self.named("start")
        return float(start[0]["monotonic_ms"]) if start else None

    def replied(self) -> bytes:
        """Every byte the simulator wrote to the program, in order."""
        return b"".join(e.data for e in self.replies)
