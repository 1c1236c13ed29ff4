// zarnek --list-ports on POSIX: the comN entries of the settings directory, the on-board UARTs
// that the kernel found, the USB serial adapters and their /dev/serial/by-id names.
#include "app/ports/ports_posix.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/ports/ports.h"
#include "settings/config_dir_posix.h"
#include "settings/settings.h"
#include "sys/shown_text.h"
#include "sys/tty_devices_posix.h"

namespace zarnek::app {

namespace {

namespace fs = std::filesystem;

// The number in `name` after `prefix`: decimal digits only, no leading zero (PortDevicePath
// builds "com" + the number, so "com03" is never looked at).
std::optional<long> NumberAfter(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return {};
    const std::string_view digits = name.substr(prefix.size());
    // from_chars takes a leading '-', which no device name has.
    if (digits.size() > 6 || digits[0] == '-' || (digits.size() > 1 && digits[0] == '0')) return {};
    long n = 0;
    const char* end = digits.data() + digits.size();
    if (const auto r = std::from_chars(digits.data(), end, n); r.ec != std::errc{} || r.ptr != end)
        return {};
    return n;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::canonical(path, ec);
    return ec ? std::string() : p.string();
}

// A word the shell takes as it is, or the word in single quotes; a word that holds a byte that
// cannot be shown as it is, in $'...' with that byte as \xHH, so that the line stays one line
// that can be copied.
std::string ShellWord(const std::string& s) {
    const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_-./:+,=@%").find(c) != std::string_view::npos;
    });
    if (plain) return s;
    // ShownText adds one byte for each backslash and three or more for each escaped byte.
    const std::string shown = sys::ShownText(s);
    if (shown.size() != s.size() + static_cast<std::size_t>(std::count(s.begin(), s.end(), '\\'))) {
        std::string quoted = "$'";
        for (const char c : shown) quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
        return quoted + "'";
    }
    std::string quoted = "'";
    for (const char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A device this user may not open, with who may: the group to join when that helps.
std::string AccessNote(const std::string& device) {
    if (access(device.c_str(), R_OK | W_OK) == 0) return {};
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) return ", no access for this user";
    DeviceAccess d{static_cast<unsigned>(st.st_mode & 07777),
                   static_cast<unsigned>(st.st_uid),
                   static_cast<unsigned>(st.st_gid),
                   {},
                   {}};
    if (const struct passwd* pw = getpwuid(st.st_uid); pw != nullptr) d.owner = pw->pw_name;
    if (const struct group* g = getgrgid(st.st_gid); g != nullptr) d.group = g->gr_name;
    return NoAccessNote(d);
}

// The 8250 driver's port types (serial_core.h), the common ones by name.
std::string UartName(long type) {
    static const std::map<long, std::string_view> kNames{
        {1, "8250"},   {2, "16450"},   {3, "16550"}, {4, "16550A"},   {5, "Cirrus"},
        {6, "16650"},  {7, "16650V2"}, {8, "16750"}, {9, "Startech"}, {10, "16C950"},
        {11, "16654"}, {12, "16850"},  {13, "RSA"}};
    const auto it = kNames.find(type);
    return it != kNames.end() ? std::string(it->second) : "type " + std::to_string(type);
}

enum class Reach { Device, Missing, NotDevice };

struct Mapping {
    std::string entry;   // the comN entry itself
    std::string target;  // what the entry links to, as written; empty when it is no link
    std::string device;  // the device it reaches, canonical
    Reach reach = Reach::Device;
};

struct Adapter {
    std::string path;
    std::string device;  // canonical
    std::string byId;    // the first /dev/serial/by-id name that reaches it, or empty
    std::string kind;    // ttyACM or ttyUSB
    long number = 0;
};

std::map<int, Mapping> FindMappings(const PortPlaces& places) {
    const std::string& configDir = places.configDir;
    std::map<int, Mapping> found;
    for (const std::string& name : Names(configDir)) {
        const auto n = NumberAfter(name, "com");
        if (!n || *n < settings::kMinPort || *n > settings::kMaxPort) continue;
        Mapping m;
        m.entry = configDir + "/" + name;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(m.entry, ec))) {
            m.target = fs::read_symlink(m.entry, ec).string();
        }
        struct stat st {};
        if (stat(m.entry.c_str(), &st) != 0) {
            m.reach = Reach::Missing;
        } else {
            // /dev/null and its kind are character devices too, but no port; nor is a tty that
            // the port refuses to open (this program's own terminal, /dev/tty, /dev/ptmx).
            m.reach = S_ISCHR(st.st_mode) &&
                              sys::IsTtyDevice(st.st_rdev, places.sysCharDir.c_str()) &&
                              sys::NotAPortTerminal(st.st_rdev) == nullptr
                          ? Reach::Device
                          : Reach::NotDevice;
            m.device = Canonical(m.entry);
        }
        found[static_cast<int>(*n)] = m;
    }
    return found;
}

// ttyS<k> that the kernel found hardware for: its type is not 0 (PORT_UNKNOWN), which is what
// the placeholders for absent ports report. Read from sysfs, so no port is opened.
std::map<int, std::string> FindUarts(const PortPlaces& places) {
    std::map<int, std::string> found;
    for (const std::string& name : Names(places.sysTtyDir)) {
        const auto k = NumberAfter(name, "ttyS");
        if (!k || *k + 1 > settings::kMaxPort) continue;
        std::ifstream in(places.sysTtyDir + "/" + name + "/type");
        long type = 0;
        if (!(in >> type) || type == 0) continue;
        struct stat st {};
        if (stat((places.devDir + "/" + name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
            !sys::IsTtyDevice(st.st_rdev, places.sysCharDir.c_str())) {
            continue;
        }
        found[static_cast<int>(*k) + 1] = UartName(type);
    }
    return found;
}

std::vector<Adapter> FindAdapters(const PortPlaces& places) {
    std::vector<Adapter> found;
    for (const std::string& name : Names(places.devDir)) {
        for (const std::string_view kind : {"ttyUSB", "ttyACM"}) {
            if (const auto n = NumberAfter(name, kind)) {
                const std::string path = places.devDir + "/" + name;
                found.push_back({path, Canonical(path), {}, std::string(kind), *n});
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const Adapter& a, const Adapter& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
    });
    const std::string byIdDir = places.devDir + "/serial/by-id";
    std::vector<std::string> ids = Names(byIdDir);
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) {
        const std::string device = Canonical(byIdDir + "/" + id);
        for (Adapter& a : found) {
            if (a.byId.empty() && !device.empty() && a.device == device)
                a.byId = byIdDir + "/" + id;
        }
    }
    return found;
}

std::string ComLine(int n, const Mapping& m) {
    std::string line = "COM" + std::to_string(n) + "  ";
    switch (m.reach) {
        case Reach::Device:
            line += sys::ShownText(m.device);
            break;
        case Reach::Missing:
            line += "no device";
            break;
        case Reach::NotDevice:
            line += "not a serial device";
            break;
    }
    line += "  via " + sys::ShownText(m.entry);
    // The target as the link names it, unless that is the device shown already. Its bytes are
    // anybody's choice: a newline in them must not start a line of its own.
    if (!m.target.empty() && (m.reach != Reach::Device || m.target != m.device)) {
        line += " -> " + sys::ShownText(m.target);
    }
    if (m.reach == Reach::Missing)
        line += ", which is not there: COM" + std::to_string(n) + " does not open";
    if (m.reach == Reach::Device) line += AccessNote(m.device);
    return line + "\n";
}

}  // namespace

std::string NoAccessNote(const DeviceAccess& device) {
    const std::string note = ", no access for this user";
    constexpr unsigned kOwnerRw = S_IRUSR | S_IWUSR;
    constexpr unsigned kGroupRw = S_IRGRP | S_IWGRP;
    constexpr unsigned kOtherRw = S_IROTH | S_IWOTH;
    // Everybody may by the mode: what stands in the way (an ACL, a security module) is not
    // anything a group would change.
    if ((device.mode & kOtherRw) == kOtherRw) return note;
    const std::string group =
        !device.group.empty() ? sys::ShownText(device.group) : std::to_string(device.gid);
    if ((device.mode & kGroupRw) == kGroupRw) {
        // Nobody is told to join the group root for a port.
        if (device.gid == 0) return note + ": only root and the group " + group + " may open it";
        return note + ": join the group " + group;
    }
    if ((device.mode & kOwnerRw) == kOwnerRw && device.uid != 0) {
        const std::string owner =
            !device.owner.empty() ? sys::ShownText(device.owner) : std::to_string(device.uid);
        return note + ": only the user " + owner + " and root may open it";
    }
    return note + ": only root may open it";
}

std::string ListPorts(const PortPlaces& places) {
    const std::map<int, Mapping> mappings = FindMappings(places);
    const std::map<int, std::string> uarts = FindUarts(places);
    const std::vector<Adapter> adapters = FindAdapters(places);

    std::string out;
    bool anyCom = false;
    for (int n = settings::kMinPort; n <= settings::kMaxPort; ++n) {
        // An entry comN wins over /dev/ttyS<n-1>, as when the port is opened.
        if (const auto m = mappings.find(n); m != mappings.end()) {
            out += ComLine(n, m->second);
            anyCom = true;
        } else if (const auto u = uarts.find(n); u != uarts.end()) {
            const std::string device = places.devDir + "/ttyS" + std::to_string(n - 1);
            out += "COM" + std::to_string(n) + "  " + sys::ShownText(device) + "  on-board UART " +
                   u->second + AccessNote(device) + "\n";
            anyCom = true;
        }
    }
    if (!anyCom) out += "no COM port maps to a device\n";

    // Free numbers for the adapters not yet mapped: neither an entry nor a UART holds them.
    int nextFree = 1;
    auto takeFree = [&]() -> int {
        while (nextFree <= settings::kMaxPort &&
               (mappings.count(nextFree) || uarts.count(nextFree))) {
            ++nextFree;
        }
        return nextFree <= settings::kMaxPort ? nextFree++ : 0;
    };
    std::error_code ec;
    const bool haveDir = fs::is_directory(places.configDir, ec);
    for (const Adapter& a : adapters) {
        out += "USB  " + sys::ShownText(a.path) + "  " +
               (a.byId.empty() ? "-" : sys::ShownText(a.byId)) + "  ";
        std::string mappedAs;
        for (const auto& [n, m] : mappings) {
            if (m.reach == Reach::Device && !a.device.empty() && m.device == a.device) {
                mappedAs += (mappedAs.empty() ? "COM" : ", COM") + std::to_string(n);
            }
        }
        if (!mappedAs.empty()) {
            out += mappedAs + AccessNote(a.path) + "\n";
            continue;
        }
        const int n = takeFree();
        if (n == 0) {
            out += "not mapped, and every COM number is taken\n";
            continue;
        }
        // The by-id name stays the same when the adapter is plugged into another socket.
        const std::string& target = a.byId.empty() ? a.path : a.byId;
        // The command ends the line, so that it can be copied as it is.
        out += "not mapped" + AccessNote(a.path) + "; as COM" + std::to_string(n) + ": ";
        if (!haveDir) out += "mkdir -p " + ShellWord(places.configDir) + " && ";
        out += "ln -s " + ShellWord(target) + " " +
               ShellWord(places.configDir + "/com" + std::to_string(n)) + "\n";
    }
    if (adapters.empty()) out += "no USB serial adapter found\n";
    return out;
}

std::string ListPorts() { return ListPorts({settings::ConfigDirectory()}); }

}  // namespace zarnek::app
