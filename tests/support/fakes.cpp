// The fake seams: serial link, clock, lookup file, notices and progress sink over one virtual
// world.
#include "tests/support/fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "link/exchange.h"
#include "link/lookup_file.h"
#include "link/run_display.h"
#include "link/serial_port.h"
#include "sys/clocks.h"

namespace zarnek::fake {

// Puts the clock, serial port, lookup file, notices and progress over one shared world: a test
// sets its fields beforehand and reads its log afterwards. The seam functions in sys and link act
// on that world as the portable code calls them, and a write hands its bytes to the peer, whose
// answer is queued as timed bytes for later reads. Virtual time moves when the code sleeps or
// waits, and by a small step when it polls without waiting. Reset comes before each run, because
// it installs the peer and the run display that brings notices and progress here.
World world;

// An event copies the line settings and time-outs in force at the call, so the order of logging
// and changing matters: SetTimeouts stores first and its event shows the new values, while SleepMs
// logs first and its event carries the time the sleep began.
void Log(Ev type, Bytes bytes, std::int64_t value) {
    world.log.push_back(
        Event{world.now, type, std::move(bytes), value, link::lineSettings, world.portTimeouts});
}

namespace {

void OpenProgress() { Log(Ev::ProgressOpen); }
void SetProgress(std::int32_t percent) { Log(Ev::ProgressSet, {}, percent); }
void CloseProgress() { Log(Ev::ProgressClose); }

// The sum may wrap past 0xFFFFFFFF to zero, as a 32-bit tick count does. Moving time also clears
// the count of empty reads, since a loop that waits is not a busy one.
void Advance(std::uint32_t ms) {
    world.now += ms;
    world.emptyReadsInARow = 0;
}

}  // namespace

// The notice is logged before the hook runs, so the hook finds it in the log. Only a question uses
// up a scripted answer, and once the script is empty the answer is No.
int ShowNotice(int kind, bool question) {
    Log(Ev::Notice, {}, kind);
    if (world.onNotice) world.onNotice(kind);
    if (!question) return 1;
    if (world.retryAnswers.empty()) return link::kAnswerNo;
    const int answer = world.retryAnswers.front();
    world.retryAnswers.pop_front();
    return answer;
}

namespace {

int ShowLinkNotice(link::NoticeKind kind) {
    return ShowNotice(static_cast<int>(kind), kind == link::NoticeKind::RetryQuestion);
}

// What the link shows, as the application would hand it down: notices and progress recorded.
const link::RunDisplay display{ShowLinkNotice, OpenProgress, SetProgress, CloseProgress};

}  // namespace

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string Hex(const Bytes& bytes) {
    std::string out;
    for (const auto b : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%s%02x", out.empty() ? "" : " ", b);
        out += buf;
    }
    return out;
}

// The line settings and the reply buffer belong to the code under test and live outside the world,
// so they are put back separately. The world is replaced first, or it would wipe the clock and
// peer set after it.
void Reset(std::uint32_t start) {
    world = World{};
    world.now = start;
    world.peer = AlwaysAck();
    link::lineSettings = link::LineSettings{};
    link::replyBuffer.fill(0);
    link::UseRunDisplay(display);
}

// At time 1000 with delay 50 and gap 10, three bytes fall due at 1050, 1060 and 1070.
void Arrive(const Bytes& bytes, std::uint32_t delay, std::uint32_t gap) {
    std::uint32_t at = world.now + delay;
    for (const auto b : bytes) {
        world.incoming.emplace_back(at, b);
        at += gap;
    }
    // Stable, so that bytes due at the same moment (gap 0) keep the order they were sent in.
    std::stable_sort(world.incoming.begin(), world.incoming.end(),
                     [](const auto& x, const auto& y) {
                         // The signed difference keeps order across the clock's wrap: 0xFFFFFFF0
                         // against 0x00000010 gives -32, so the first is earlier. It holds while
                         // queued times lie less than 2^31 ms apart.
                         return static_cast<std::int32_t>(x.first - y.first) < 0;
                     });
}

Peer AlwaysAck() {
    return [](const Bytes&, int) { return Reply{B("ACK\r")}; };
}

std::vector<Event> Events(Ev type) {
    std::vector<Event> out;
    for (const auto& e : world.log)
        if (e.type == type) out.push_back(e);
    return out;
}

std::vector<Bytes> Written() {
    std::vector<Bytes> out;
    for (const auto& e : Events(Ev::Write)) out.push_back(e.bytes);
    return out;
}

std::vector<std::int64_t> ProgressValues() {
    std::vector<std::int64_t> out;
    for (const auto& e : Events(Ev::ProgressSet)) out.push_back(e.value);
    return out;
}

std::vector<std::int64_t> Notices() {
    std::vector<std::int64_t> out;
    for (const auto& e : Events(Ev::Notice)) out.push_back(e.value);
    return out;
}

std::string Describe(const Event& e) {
    static const char* const kNames[] = {
        "open",      "close",        "apply",         "get-timeouts", "set-timeouts",  "write",
        "read",      "wait",         "purge",         "sleep",        "file-open",     "file-size",
        "file-read", "file-check",   "file-rewind",   "file-close",   "file-look",     "notice",
        "dialog",    "prepare-pass", "progress-open", "progress",     "progress-close"};
    // This checks the count alone; the names must be kept in the order of Ev by hand.
    static_assert(std::size(kNames) == static_cast<std::size_t>(Ev::ProgressClose) + 1);
    std::string line = kNames[static_cast<int>(e.type)];
    if (!e.bytes.empty()) line += " " + Hex(e.bytes);
    // Other events print no value, so a trace does not depend on how long a sleep or wait was.
    if (e.type == Ev::Notice || e.type == Ev::ProgressSet || e.type == Ev::FileRead ||
        e.type == Ev::FileCheck || e.type == Ev::FileLook)
        line += " " + std::to_string(e.value);
    return line;
}

std::vector<std::string> Trace(std::initializer_list<Ev> types) {
    std::vector<std::string> out;
    for (const auto& e : world.log) {
        if (std::find(types.begin(), types.end(), e.type) != types.end())
            out.push_back(Describe(e));
    }
    return out;
}

}  // namespace zarnek::fake

// The seams, as the portable code sees them.

namespace zarnek::sys {

std::uint32_t TickCount() { return fake::world.now; }

void SleepMs(std::uint32_t ms) {
    fake::Log(fake::Ev::Sleep, {}, ms);
    fake::Advance(ms);
}

}  // namespace zarnek::sys

namespace zarnek::link {

using fake::Ev;
using fake::world;

namespace port {

// Logged before the checks, so refused attempts show in the trace too; path is filled in either
// way.
bool Open(int portNumber, std::string& path, std::string& why) {
    fake::Log(Ev::Open, {}, portNumber);
    path = "COM" + std::to_string(portNumber);
    if (!world.portExists || world.portOpen) {
        why = world.portOpen ? "held by another program" : "No such file or directory";
        return false;
    }
    if (!world.portExists || world.portOpen) return false;
    world.portOpen = true;
    world.portTimeouts = LinkTimeouts{};  // a port opened afresh has no time-outs of ours
    world.deviceGone = false;
    world.portMoved = false;  // opened by name: the device the name leads to now
    return true;
}

bool Apply(bool* modemLines) {
    fake::Log(Ev::Apply);
    if (modemLines != nullptr) *modemLines = true;
    return world.portOpen && world.applyAccepted;
}

LinkTimeouts GetTimeouts() {
    fake::Log(Ev::GetTimeouts);
    return world.portTimeouts;
}

void SetTimeouts(const LinkTimeouts& timeouts) {
    world.portTimeouts = timeouts;
    fake::Log(Ev::SetTimeouts);
}

// Writes count from 0, and a failed one is still logged and counted. With goneAtWrite 2 the third
// write fails, and so does each later one until Open clears deviceGone; the peer is not asked.
bool Write(const std::uint8_t* bytes, std::size_t count) {
    fake::Bytes written(bytes, bytes + count);
    fake::Log(Ev::Write, written);
    const int index = world.writes++;
    if (index == world.goneAtWrite) world.deviceGone = true;
    if (world.deviceGone) return false;
    if (world.peer) {
        if (auto reply = world.peer(written, index)) {
            fake::Arrive(reply->bytes, reply->delay, reply->gap);
        }
    }
    return true;
}

// Never waits: it takes the bytes already due and stops at the first that is not, which relies on
// the queue being in time order. Empty reads are counted but not logged.
std::size_t Read(std::uint8_t* buffer, std::size_t max) {
    std::size_t n = 0;
    while (n < max && !world.incoming.empty() &&
           static_cast<std::int32_t>(world.incoming.front().first - world.now) <= 0) {
        buffer[n++] = world.incoming.front().second;
        world.incoming.pop_front();
    }
    if (n > 0) {
        fake::Log(Ev::Read, fake::Bytes(buffer, buffer + n));
        world.emptyReadsInARow = 0;
    } else if (++world.emptyReadsInARow > 1000) {
        // The clock only moves when the code waits; a loop of empty reads that never waits
        // would hang here, and would burn a processor on a real port.
        if (!world.spinDetected) ADD_FAILURE() << "empty reads without waiting: busy polling";
        world.spinDetected = true;
        // Lets a polling loop with a time limit reach it, so the test fails instead of hanging.
        fake::Advance(1);
    }
    return n;
}

// Ends at the next arrival or the bound, whichever is sooner: with a byte due in 7 ms and a bound
// of 20 the clock moves 7, with one due in 50 it moves 20. A byte already due costs no time.
void Wait(std::uint32_t boundMs) {
    fake::Log(Ev::Wait, {}, boundMs);
    if (!world.incoming.empty()) {
        const std::uint32_t until = world.incoming.front().first - world.now;
        if (static_cast<std::int32_t>(until) <= 0) return;
        fake::Advance(std::min(until, boundMs));
        return;
    }
    fake::Advance(boundMs);
}

// Drops only what has arrived by now; bytes still on their way stay queued and can be read later.
bool Purge() {
    fake::Log(Ev::Purge);
    const bool open = world.portOpen;
    while (!world.incoming.empty() &&
           static_cast<std::int32_t>(world.incoming.front().first - world.now) <= 0) {
        world.incoming.pop_front();
    }
    return open;
}

const char* GoneReason() { return world.deviceGone ? "gone" : nullptr; }

bool NameLeadsToOpen() { return !world.portOpen || !world.portMoved; }

bool Close() {
    fake::Log(Ev::Close);
    const bool wasOpen = world.portOpen;
    world.portOpen = false;
    return wasOpen;
}

}  // namespace port

namespace {
std::string lookupOpenError;
}  // namespace

const std::string& LastLookupOpenError() { return lookupOpenError; }

bool OpenLookupFile(const char*) {
    fake::Log(Ev::FileOpen);
    lookupOpenError = !world.fileExists  ? "No such file or directory"
                      : world.fileLocked ? "held locked by another program"
                      : world.fileOpen   ? "already open"
                                         : "";
    if (!lookupOpenError.empty()) return false;
    world.fileOpen = true;
    world.filePos = 0;
    world.fileReplaced = false;  // the name leads to the file just opened
    // The bytes as opened are kept apart from world.file, so a test can alter the file afterwards
    // and LookupFileChanged sees the difference.
    world.fileMarked = world.file;
    return true;
}

// The fake has one file: the held one of a port's run is the file as it is now, opened without
// its name (a name refused here is no reason to refuse it).
bool OpenHeldLookupFile(std::uint64_t) { return OpenLookupFile(""); }

bool HoldLookupFileForRuns(std::uint64_t& handle) {
    handle = 7;
    return world.fileOpen;
}

// The size is that of the bytes as opened. The hook runs after it is computed, so a test can
// change the file between the size and the reads.
std::int64_t LookupFileSize() {
    fake::Log(Ev::FileSize);
    const std::int64_t size = world.sizeOverride
                                  ? *world.sizeOverride
                                  : static_cast<std::int64_t>(world.fileMarked.size());
    if (world.afterSizeTaken) world.afterSizeTaken(world);
    return size;
}

bool LookupFileChanged() {
    const bool changed = world.checkFails || world.fileReplaced || world.file != world.fileMarked;
    fake::Log(Ev::FileCheck, {}, changed ? 1 : 0);
    return changed;
}

std::size_t ReadLookupBlock(std::uint8_t* block, std::size_t max) {
    // The comparison keeps the subtraction from wrapping when the file has shrunk below the
    // position. A 150-byte file read in blocks of 128 gives 128, 22, then 0.
    const std::size_t n =
        world.filePos < world.file.size() ? std::min(max, world.file.size() - world.filePos) : 0;
    std::copy_n(world.file.begin() + static_cast<std::ptrdiff_t>(world.filePos), n, block);
    world.filePos += n;
    fake::Log(Ev::FileRead, {}, static_cast<std::int64_t>(n));
    return n;
}

namespace {

// The fake file is its bytes: the same bytes are the same file unchanged.
LookupFileMark MarkOfBytes(const fake::Bytes& bytes) {
    LookupFileMark mark;
    std::uint64_t sum = 0xcbf29ce484222325ULL;
    for (const std::uint8_t b : bytes) sum = (sum ^ b) * 0x100000001b3ULL;
    mark.values = {sum, bytes.size(), 0, 0, 0};
    mark.valid = true;
    return mark;
}

}  // namespace

LookupFileMark MarkOfLookupFile() {
    if (!world.fileOpen) return {};
    return MarkOfBytes(world.fileMarked);
}

// Compares the file's present bytes with the mark and does not need the file open, so it can
// answer between runs.
bool LookupFileStillMarked(const char*, const LookupFileMark& mark) {
    const bool same = mark.valid && world.fileExists && !world.fileLocked && !world.fileReplaced &&
                      MarkOfBytes(world.file) == mark;
    fake::Log(Ev::FileLook, {}, same ? 1 : 0);
    return same;
}

bool NameLeadsToMarkedFile(const char* path, const LookupFileMark&) {
    return world.outputIsFile == path;
}

void RewindLookupFile() {
    fake::Log(Ev::FileRewind);
    world.filePos = 0;
}

// Closing a file that is not open logs nothing, so the trace holds real closes only.
void CloseLookupFile() {
    if (!world.fileOpen) return;
    fake::Log(Ev::FileClose);
    world.fileOpen = false;
}

}  // namespace zarnek::link
