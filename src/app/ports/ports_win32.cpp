// --list-ports on Windows: the SERIALCOMM device map, the DOS device names and SetupAPI's ports
// class, merged by port number; nothing is opened but the lists themselves.
#include <windows.h>

#include "app/ports/ports.h"
// SetupAPI builds on the types that windows.h declares.
#include <setupapi.h>

#include <charconv>
#include <map>
#include <string>

#include "settings/settings.h"
#include "sys/shown_text.h"

namespace zarnek::app {

namespace {

// The device setup class "Ports (COM & LPT)".
constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

struct PortInfo {
    std::string friendly;  // "USB Serial Port"
    std::string device;    // what the name maps to ("\Device\Serial0", a Wine path)
    std::string latency;   // FTDI's latency timer, when the port's driver is FTDI's
};

// The number of "COMn" (any case), or 0 for another name.
int ComNumber(const std::string& name) {
    if (name.size() < 4 || (name[0] != 'C' && name[0] != 'c') ||
        (name[1] != 'O' && name[1] != 'o') || (name[2] != 'M' && name[2] != 'm')) {
        return 0;
    }
    // from_chars takes a leading '-', which no port's name has; digits past an int are no port.
    if (name[3] == '-') return 0;
    int n = 0;
    const char* end = name.data() + name.size();
    if (const auto r = std::from_chars(name.data() + 3, end, n);
        r.ec != std::errc{} || r.ptr != end)
        return 0;
    return n >= settings::kMinPort && n <= settings::kMaxPort ? n : 0;
}

// The number of a link that Wine opens as a COM port: it looks for "com" and the number in
// decimal, lower case, without a leading zero, so "COM8" and "com007" are links that no port
// uses (FindFirstFile matches them all the same: its names are taken without regard to case).
int WineLinkNumber(const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "com") != 0 || name[3] == '0') return 0;
    return ComNumber(name);
}

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: one value per serial port present, the data its name.
void FromDeviceMap(std::map<int, PortInfo>& ports) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return;
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        BYTE data[256];
        DWORD nameSize = sizeof name;
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG r = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        data[dataSize] = 0;
        const int n = ComNumber(reinterpret_cast<const char*>(data));
        if (n == 0) continue;
        PortInfo& info = ports[n];
        if (info.device.empty()) info.device = name;
    }
    RegCloseKey(key);
}

// The DOS device names COM1 to COM255 that the object manager maps now, with what each maps to.
void FromDosDevices(std::map<int, PortInfo>& ports) {
    for (int n = settings::kMinPort; n <= settings::kMaxPort; ++n) {
        const std::string name = "COM" + std::to_string(n);
        char target[512] = {};
        if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) continue;
        PortInfo& info = ports[n];
        if (info.device.empty()) info.device = target;
    }
}

// Under Wine a COM port is also a link $WINEPREFIX/dosdevices/comN that Wine follows when the
// port is opened, and that none of the lists above knows. The folder is where Wine keeps drive
// C: (kernel32's wine_get_unix_file_name, only under Wine), listed through drive Z: (the root
// of the Linux tree).
void FromWineLinks(std::map<int, PortInfo>& ports) {
    using UnixName = char* (*)(const wchar_t*);
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    if (kernel32 == nullptr) return;
    // Through void*: FARPROC is declared without the parameters the export has.
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
    if (unixName == nullptr) return;
    char* drive = unixName(L"C:\\");
    if (drive == nullptr) return;
    std::string folder = drive;
    HeapFree(GetProcessHeap(), 0, drive);
    // ".../dosdevices/c:/" less its last name.
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return;
    folder.erase(slash + 1);
    std::string pattern = "Z:" + folder + "com*";
    for (char& c : pattern) {
        if (c == '/') c = '\\';
    }
    // A directory listing: the links whose target exists now, and nothing is opened.
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const int n = WineLinkNumber(found.cFileName);
        if (n == 0) continue;
        PortInfo& info = ports[n];
        if (info.device.empty()) info.device = folder + found.cFileName;
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// FTDI's driver holds a short packet from the adapter for up to its latency timer (16 ms unless
// set) before the PC sees it: for a protocol that waits for a 4-byte reply after every record
// that is up to that long per record, several times the record's own time at 115200. The timer
// is the LatencyTimer value (ms) of the port's Device Parameters key, where only FTDI's driver
// keeps it. Empty for any other port.
std::string FtdiLatencyNote(HKEY deviceParameters) {
    DWORD ms = 0;
    DWORD size = sizeof ms;
    DWORD type = 0;
    if (RegQueryValueExA(deviceParameters, "LatencyTimer", nullptr, &type,
                         reinterpret_cast<BYTE*>(&ms), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof ms) {
        return {};
    }
    std::string note = "FTDI latency timer " + std::to_string(ms) + " ms";
    if (ms > 1) note += " (above 1 ms: every reply waits up to that long; set it to 1)";
    return note;
}

// The ports class of SetupAPI: each present device's port name and friendly name.
void FromSetupApi(std::map<int, PortInfo>& ports) {
    HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        char portName[64] = {};
        DWORD size = sizeof portName - 1;
        DWORD type = 0;
        const bool named =
            RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ;
        const std::string latency = FtdiLatencyNote(key);
        RegCloseKey(key);
        const int n = named ? ComNumber(portName) : 0;
        if (n == 0) continue;
        ports[n].latency = latency;
        char friendly[256] = {};
        if (SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE*>(friendly),
                                              sizeof friendly - 1, nullptr)) {
            std::string text = friendly;
            // "USB Serial Port (COM5)": the number is said at the start of the line already.
            const std::string suffix = std::string(" (") + portName + ")";
            if (text.size() > suffix.size() &&
                text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
                text.erase(text.size() - suffix.size());
            }
            ports[n].friendly = text;
        } else {
            ports[n];
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

std::string ListPorts() {
    std::map<int, PortInfo> ports;
    FromSetupApi(ports);
    FromDeviceMap(ports);
    FromDosDevices(ports);
    FromWineLinks(ports);
    if (ports.empty()) return "no COM port found\n";
    std::string out;
    for (const auto& [n, info] : ports) {
        out += "COM" + std::to_string(n);
        const std::string& what = !info.friendly.empty() ? info.friendly : info.device;
        if (!what.empty()) out += "  " + sys::ShownText(what);
        if (!info.latency.empty()) out += "  " + info.latency;
        out += '\n';
    }
    return out;
}

}  // namespace zarnek::app
