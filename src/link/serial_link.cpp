// The link operations that every caller uses: each drives the platform's port and reports its
// event to the wire trace, so that both platforms trace the same events from one place.
#include "link/serial_link.h"

#include <string>

#include "link/serial_port.h"
#include "link/trace.h"

namespace zarnek::link {

namespace {

bool goneTraced = false;
std::string lastOpenFailure;

// A device that goes away is an event once, whichever operation found it.
void TraceGone() {
    if (goneTraced || !trace::on) return;
    if (const char* why = port::GoneReason()) {
        goneTraced = true;
        trace::Gone(why);
    }
}

}  // namespace

bool OpenSerialLink(int portNumber) {
    std::string path;
    std::string why;
    const bool ok = port::Open(portNumber, path, why);
    lastOpenFailure = ok ? std::string() : why;
    goneTraced = false;
    if (trace::on) trace::PortOpened(portNumber, path, ok ? std::string_view{} : why);
    return ok;
}

const std::string& LastOpenFailure() { return lastOpenFailure; }

bool ApplyLineSettings() {
    if (!trace::on) return port::Apply(nullptr);
    bool modemLines = false;
    const bool ok = port::Apply(&modemLines);
    trace::Applied(lineSettings, modemLines, ok);
    return ok;
}

LinkTimeouts GetLinkTimeouts() { return port::GetTimeouts(); }

void SetLinkTimeouts(const LinkTimeouts& timeouts) {
    port::SetTimeouts(timeouts);
    if (trace::on) trace::TimeoutsSet(timeouts);
}

bool WriteBytes(const std::uint8_t* bytes, std::size_t count) {
    if (!trace::on) return port::Write(bytes, count);
    const std::uint64_t start = trace::Now();
    const bool ok = port::Write(bytes, count);
    trace::Sent(bytes, count, ok, start);
    TraceGone();
    return ok;
}

std::size_t ReadAvailable(std::uint8_t* buffer, std::size_t max) {
    const std::size_t count = port::Read(buffer, max);
    if (!trace::on) return count;
    // The exchange polls without pause: only the reads that brought bytes are events.
    if (count > 0) trace::Received(buffer, count);
    TraceGone();
    return count;
}

void WaitForInput(std::uint32_t boundMs) {
    port::Wait(boundMs);
    TraceGone();
}

void PurgeReceive() {
    if (port::Purge() && trace::on) trace::Purged();
}

bool DeviceGone() { return port::GoneReason() != nullptr; }

const char* DeviceGoneReason() { return port::GoneReason(); }

bool PortNameLeadsToOpenDevice() { return port::NameLeadsToOpen(); }

void CloseSerialLink() {
    if (port::Close() && trace::on) trace::PortClosed();
}

}  // namespace zarnek::link
