// Test doubles for every seam of the portable code: a serial link with a scripted peer on a
// virtual clock, an in-memory lookup file, recorded notices and progress reports. Everything
// they see goes into one event log, stamped with the virtual time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_link.h"

namespace zarnek::fake {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view text);
std::string Hex(const Bytes& bytes);

enum class Ev {
    Open,
    Close,
    Apply,
    GetTimeouts,
    SetTimeouts,
    Write,
    Read,  // only reads that delivered bytes are logged
    Wait,
    Purge,
    Sleep,
    FileOpen,
    FileSize,
    FileRead,
    FileCheck,  // value 1 when the file was found changed
    FileRewind,
    FileClose,
    FileLook,  // the look at the file without keeping it open; value 1 when it was the same
    Notice,
    Dialog,
    PreparePass,
    ProgressOpen,
    ProgressSet,
    ProgressClose,
};

struct Event {
    std::uint32_t time;
    Ev type;
    Bytes bytes{};
    std::int64_t value = 0;  // port, count, percent, notice code, sleep length
    link::LineSettings settings{};
    link::LinkTimeouts timeouts{};
};

// What the peer answers to one written frame: `bytes` arrive `delay` ms after the write, one
// after another `gap` ms apart when gap > 0 (else all at once).
struct Reply {
    Bytes bytes;
    std::uint32_t delay = 1;
    std::uint32_t gap = 0;
};
// Called with every write and the number of writes before it; returns the reply, if any.
using Peer = std::function<std::optional<Reply>(const Bytes& written, int index)>;

struct World {
    std::uint32_t now = 0;
    std::vector<Event> log;
    Peer peer;
    bool portOpen = false;
    bool portExists = true;
    bool applyAccepted = true;
    link::LinkTimeouts portTimeouts{};
    std::deque<std::pair<std::uint32_t, std::uint8_t>> incoming;  // (arrival, byte), by arrival
    int writes = 0;
    int goneAtWrite = -1;  // the write (0-based) that finds the device gone; -1: never
    bool deviceGone = false;
    // The port's name leads to another device now than the one open (a moved link).
    bool portMoved = false;
    int emptyReadsInARow = 0;
    bool spinDetected = false;

    // Lookup file.
    Bytes file;
    bool fileExists = true;
    bool fileOpen = false;
    std::size_t filePos = 0;
    // The size query reports the size of the file as it was opened (fileMarked), or this.
    std::optional<std::int64_t> sizeOverride;
    std::function<void(World&)> afterSizeTaken;  // e.g. the file grows or shrinks meanwhile
    // The file as it was when it was opened; any other content counts as a change, as do
    // `fileReplaced` (another file behind the name) and an unreadable state (`checkFails`).
    Bytes fileMarked;
    bool fileReplaced = false;
    bool checkFails = false;
    // Another program holds it locked against readers: it cannot be opened.
    bool fileLocked = false;
    // An output (the trace or the log) by this name is now the lookup file.
    std::string outputIsFile;

    // Notices: answers to the retry question, taken in order; No when none is left.
    std::deque<int> retryAnswers;
    std::function<void(int code)> onNotice;  // called as each notice is shown

    // Settings dialog: results taken in order (Close when none is left); `onDialog` stands in
    // for what the user changes before pressing OK.
    std::deque<int> dialogResults;
    std::function<void()> onDialog;
};

extern World world;

// Adds an event to the log at the virtual time now.
void Log(Ev type, Bytes bytes = {}, std::int64_t value = 0);
// Records a notice shown (world.onNotice is called); a question takes the next of
// world.retryAnswers, No when none is left, anything else returns 1.
int ShowNotice(int kind, bool question);

// A clean world whose clock starts at `start`, with a terminal that acknowledges every frame.
void Reset(std::uint32_t start = 1000);

// Bytes that reach the port `delay` ms from now, as if the peer had sent them.
void Arrive(const Bytes& bytes, std::uint32_t delay, std::uint32_t gap = 0);

// The peer that answers "ACK\r" after 1 ms to everything.
Peer AlwaysAck();

std::vector<Event> Events(Ev type);
std::vector<Bytes> Written();
std::vector<std::int64_t> ProgressValues();
std::vector<std::int64_t> Notices();
// One event as a line: its type, and its value or its bytes in hex.
std::string Describe(const Event& event);
// The log as one line per event (type and value or hex bytes), for sequence checks.
std::vector<std::string> Trace(std::initializer_list<Ev> types);

}  // namespace zarnek::fake
