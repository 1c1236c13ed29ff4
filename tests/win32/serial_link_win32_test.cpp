// The real Win32 serial link, run under Wine against a pty whose other side a scripted peer
// holds (run_link_win32.py): how the wait ends, what it takes, its bound, the purge, a device
// that goes away, and what a silent line costs. The peer is told what to do over the line
// itself, so each step and the peer's answer follow each other in a known order.
//
//   zarnek-link-test.exe PORT CASE     runs one case; prints "ok CASE" or "FAIL CASE: why"
//                                      and the figures it measured, one "note" line each
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/exchange.h"
#include "link/serial_link.h"
#include "sys/clocks.h"

namespace {

using namespace zarnek;

int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("  failed: %s\n", what);
        ++failures;
    }
}

// Asks the peer to write `text` (a "~" stands for CR) `delayMs` after it reads the request.
void PeerSends(std::uint32_t delayMs, const char* text) {
    const std::string request = "S" + std::to_string(delayMs) + ":" + text + "\r";
    link::WriteBytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
}

// Asks the peer to close its side of the pty `delayMs` after it reads the request.
void PeerCloses(std::uint32_t delayMs) {
    const std::string request = "C" + std::to_string(delayMs) + "\r";
    link::WriteBytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
}

// Waits and reads until `want` bytes have come or `limitMs` has passed, as the exchange does.
std::string Collect(std::size_t want, std::uint32_t limitMs) {
    std::string got;
    const std::uint32_t start = sys::TickCount();
    while (got.size() < want && sys::ElapsedSince(start) < limitMs && !link::DeviceGone()) {
        std::uint8_t chunk[3];
        const std::size_t k = link::ReadAvailable(chunk, sizeof chunk);
        got.append(reinterpret_cast<const char*>(chunk), k);
        if (k == 0) link::WaitForInput(limitMs - sys::ElapsedSince(start));
    }
    return got;
}

double CpuMs() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& t) {
        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e4;
}

// The wait returns with the first byte, long before its bound and before its slice of 250 ms
// would end, and that byte comes first.
void WaitEndsWithTheFirstByte() {
    PeerSends(100, "A");
    PeerSends(400, "BC");
    const std::uint32_t start = sys::TickCount();
    link::WaitForInput(3000);
    const std::uint32_t took = sys::ElapsedSince(start);
    std::uint8_t probe = 0;
    // The line holds "A" alone now: the wait took it, and it is handed out first.
    const std::size_t k = link::ReadAvailable(&probe, 1);
    std::printf("note first byte after %u ms\n", took);
    Check(k == 1 && probe == 'A', "the byte taken while waiting is delivered first");
    Check(took >= 70, "the wait ended before the byte came");
    Check(took < 200, "the wait did not end when the byte came");
    // "BC" follows 300 ms later: the waits for it end with it too, and the order holds.
    const std::string rest = Collect(2, 3000);
    Check(rest == "BC", "the bytes after the first came whole and in order");
}

// What the wait took and did not hand out yet comes first, before what arrived after it.
void HeldByteComesFirst() {
    PeerSends(200, "X");
    PeerSends(500, "YZ~");
    link::WaitForInput(3000);
    const std::uint32_t start = sys::TickCount();
    while (sys::ElapsedSince(start) < 1000) sys::SleepMs(50);  // "YZ~" is queued meanwhile
    std::uint8_t chunk[3];
    const std::size_t k = link::ReadAvailable(chunk, sizeof chunk);
    Check(k >= 1 && chunk[0] == 'X', "the held byte is handed out first");
    std::string all(reinterpret_cast<const char*>(chunk), k);
    for (int i = 0; i < 3; ++i) {
        const std::size_t more = link::ReadAvailable(chunk, sizeof chunk);
        all.append(reinterpret_cast<const char*>(chunk), more);
    }
    Check(all == "XYZ\r", "the queue follows the held byte, nothing twice, nothing lost");
}

// A silent line: the wait keeps its bound, also one below the wait's own slice, and the
// exchange gives up just after its 3000 ms.
void WaitIsBounded() {
    const std::uint32_t bounds[] = {700, 100, 30};
    for (const std::uint32_t bound : bounds) {
        const std::uint32_t start = sys::TickCount();
        link::WaitForInput(bound);
        const std::uint32_t took = sys::ElapsedSince(start);
        std::printf("note WaitForInput(%u) took %u ms\n", bound, took);
        // Under a slice the wait may end early with nothing; it never outlasts its bound by
        // more than a scheduling delay.
        Check(took <= bound + 300, "the wait outlasted its bound");
    }
    const std::uint8_t frame[] = {'V', 'O', 'R', 'T', 'A', 'N', link::kCR};
    const std::uint32_t start = sys::TickCount();
    link::Exchange(frame, sizeof frame);
    const std::uint32_t took = sys::ElapsedSince(start);
    std::printf("note silent exchange took %u ms\n", took);
    Check(took >= 3000, "the exchange gave up before its limit");
    Check(took < 3300, "the exchange outlasted its limit by more than a wait slice");
    Check(link::replyBuffer[0] == 0, "a silent peer leaves an empty reply");
}

// The purge drops both what the wait took and what the driver queued.
void PurgeDropsHeldBytes() {
    PeerSends(0, "Q");
    link::WaitForInput(3000);  // takes "Q"
    PeerSends(0, "RS");
    sys::SleepMs(300);  // "RS" waits in the driver's queue
    link::PurgeReceive();
    std::uint8_t chunk[3];
    Check(link::ReadAvailable(chunk, sizeof chunk) == 0, "a held or queued byte survived");
    // The line still works afterwards: a reply sent after the purge comes through.
    PeerSends(100, "T");
    Check(Collect(1, 3000) == "T", "the line works after the purge");
}

// Replies through the whole exchange: in one piece and split, over the real calls.
void ExchangeCollectsReplies() {
    struct Case {
        const char* ask;  // what the peer is told to answer
        const char* held;
    };
    const Case cases[] = {{"S50:ACK~", "ACK"}, {"S50:A", "A"}, {"S50:NAK~", "NAK"}};
    for (const Case& c : cases) {
        // The request is the frame: the peer answers it as told.
        const std::string frame = std::string(c.ask) + "\r";
        const std::uint32_t start = sys::TickCount();
        link::Exchange(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
        const std::uint32_t took = sys::ElapsedSince(start);
        const char* held = reinterpret_cast<const char*>(link::replyBuffer.data());
        std::printf("note exchange for %s held \"%s\" after %u ms\n", c.ask, held, took);
        Check(std::strcmp(held, c.held) == 0, "the reply buffer holds the reply");
        const bool hasCr = std::strchr(c.ask, '~') != nullptr;
        // With its CR the reply ends the collection at once; without, the limit does.
        Check(hasCr ? took < 1500 : took >= 3000, "the collection stopped by the wrong rule");
    }
    // Byte by byte, 100 ms apart: each wait ends with its byte.
    PeerSends(50, "A");
    PeerSends(150, "C");
    PeerSends(250, "K");
    PeerSends(350, "~");
    const std::string got = Collect(4, 3000);
    Check(got == "ACK\r", "a reply in single bytes comes whole");
}

// The peer closes its side: the link finds the device gone within a second, and a write fails.
void DeviceGoneFound() {
    PeerCloses(200);
    const std::uint32_t start = sys::TickCount();
    while (!link::DeviceGone() && sys::ElapsedSince(start) < 5000) link::WaitForInput(3000);
    const std::uint32_t took = sys::ElapsedSince(start);
    std::printf("note device gone found after %u ms (closed after 200 ms)\n", took);
    Check(link::DeviceGone(), "the closed pty was not found");
    Check(took < 200 + 1000, "the device gone took longer than a second to find");
    const std::uint8_t frame[] = {'O', 'V', 'E', 'R', link::kCR};
    Check(!link::WriteBytes(frame, sizeof frame), "a write to a gone device succeeded");
}

// A silent line for two seconds: the waits sleep in slices, so the count of calls and the
// CPU time stay small whatever the wall clock does.
void SilentLineCostsNothing() {
    const double cpu0 = CpuMs();
    const std::uint32_t start = sys::TickCount();
    std::uint32_t waits = 0;
    std::uint32_t reads = 0;
    while (sys::ElapsedSince(start) < 2000) {
        std::uint8_t chunk[3];
        ++reads;
        if (link::ReadAvailable(chunk, sizeof chunk) == 0) {
            link::WaitForInput(2000 - sys::ElapsedSince(start));
            ++waits;
        }
    }
    const double cpu = CpuMs() - cpu0;
    std::printf("note silent 2000 ms: %u waits, %u reads, %.1f ms CPU\n", waits, reads, cpu);
    // Slices of at most 250 ms: 8 for 2 s, a few more where a bound cut one short.
    Check(waits <= 16, "the wait returned far more often than its slices: a spin");
    Check(cpu < 100.0, "a silent line cost CPU time");
}

struct NamedCase {
    const char* name;
    void (*run)();
};

constexpr NamedCase kCases[] = {
    {"wait_ends_with_first_byte", WaitEndsWithTheFirstByte},
    {"held_byte_first", HeldByteComesFirst},
    {"wait_is_bounded", WaitIsBounded},
    {"purge_drops_held_bytes", PurgeDropsHeldBytes},
    {"exchange_collects_replies", ExchangeCollectsReplies},
    {"device_gone_found", DeviceGoneFound},
    {"silent_line_costs_nothing", SilentLineCostsNothing},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zarnek-link-test.exe PORT CASE\n");
        return 2;
    }
    const NamedCase* which = nullptr;
    for (const NamedCase& c : kCases) {
        if (std::strcmp(c.name, argv[2]) == 0) which = &c;
    }
    if (which == nullptr) {
        std::fprintf(stderr, "zarnek-link-test: no case %s\n", argv[2]);
        return 2;
    }
    if (!link::OpenSerialLink(std::atoi(argv[1]))) {
        std::printf("FAIL %s: the port does not open\n", which->name);
        return 1;
    }
    link::PrepareLineSettings(0);
    link::ApplyLineSettings();
    link::SetLinkTimeouts(link::kTransferTimeouts);
    which->run();
    link::CloseSerialLink();
    std::printf(failures == 0 ? "ok %s\n" : "FAIL %s\n", which->name);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
