// zarnek --list-ports over a tree of its own: comN entries of every kind, real UARTs and their
// placeholders, USB adapters with and without by-id names, free COM numbers, none at all, devices
// that are no tty, and names that would break the listing's lines.
#include "app/ports/ports_posix.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sys/shown_text.h"
#include "tests/support/scratch_dir.h"

namespace zarnek {
namespace {

namespace fs = std::filesystem;

// The listing's lines, each without its '\n'; a last line without one would stand out.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

class PortList : public ::testing::Test {
  protected:
    void SetUp() override {
        places_.configDir = (root_ / "cfg" / "zarnek").string();
        places_.devDir = (root_ / "dev").string();
        places_.sysTtyDir = (root_ / "sys").string();
        places_.sysCharDir = (root_ / "syschar").string();
        fs::create_directories(root_ / "dev");
        fs::create_directories(root_ / "sys");
        fs::create_directories(root_ / "syschar");
    }
    void TearDown() override {
        for (const auto& [master, slave] : ptys_) {
            close(master);
            close(slave);
        }
    }
    // A tty device of its own, so that each stand-in adapter is a distinct character device.
    std::string Pty() {
        int master = -1;
        int slave = -1;
        char name[64];
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        ptys_.emplace_back(master, slave);
        return name;
    }
    void Uart(int k, const char* type, bool node) {
        fs::create_directories(root_ / "sys" / ("ttyS" + std::to_string(k)));
        std::ofstream(root_ / "sys" / ("ttyS" + std::to_string(k)) / "type") << type << "\n";
        // A tty device node; the kernel's UART nodes are such devices.
        if (node) fs::create_symlink(Pty(), root_ / "dev" / ("ttyS" + std::to_string(k)));
    }
    void Link(const fs::path& target, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
    }
    std::string Cfg(const std::string& name) const { return places_.configDir + "/" + name; }
    std::string Dev(const std::string& name) const { return places_.devDir + "/" + name; }

    // Every entry of the tree with what it is, to show that the listing changed nothing.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> seen;
        for (const auto& e : fs::recursive_directory_iterator(root_)) {
            const auto st = fs::symlink_status(e.path());
            std::string what = std::to_string(static_cast<int>(st.type()));
            if (fs::is_symlink(st)) what += fs::read_symlink(e.path()).string();
            if (fs::is_regular_file(st)) what += std::to_string(fs::file_size(e.path()));
            seen[e.path().string()] = what;
        }
        return seen;
    }

    fake::ScratchDir root_{"ports"};
    app::PortPlaces places_;
    std::vector<std::pair<int, int>> ptys_;
};

TEST_F(PortList, EveryKindOfEntryAdapterAndUart) {
    const std::string usb0 = Pty(), direct = Pty(), acm = Pty(), usb1 = Pty(), usb10 = Pty();
    const std::string byId = Dev("serial/by-id/usb-Example_Serial_A1B2-if00-port0");
    const std::string acmId = Dev("serial/by-id/usb-Acme_Scanner-if00");
    Link(usb0, Dev("ttyUSB0"));
    Link("../../ttyUSB0", byId);
    Link(acm, Dev("ttyACM0"));
    Link("../../ttyACM0", acmId);
    Link(usb1, Dev("ttyUSB1"));
    Link(usb10, Dev("ttyUSB10"));
    Link(byId, Cfg("com3"));            // an adapter by its by-id name
    Link(direct, Cfg("com4"));          // a device itself, as the simulator maps it
    Link(Dev("ttyUSB7"), Cfg("com9"));  // an adapter that is not plugged in
    std::ofstream(root_ / "file") << "x";
    Link(root_ / "file", Cfg("com5"));  // no device at all
    for (const char* ignored : {"com03", "com0", "com256", "comX", "com", "Zarnek.ini"}) {
        Link(direct, Cfg(ignored));
    }
    Uart(0, "4", true);   // a real 16550A
    Uart(1, "0", true);   // a placeholder: the kernel found nothing there
    Uart(2, "4", false);  // no device node
    Uart(3, "1", true);   // real, but COM4 is the entry com4
    Uart(6, "99", true);  // a type without a name here
    const auto before = Snapshot();

    const auto got = LinesOf(app::ListPorts(places_));

    const std::vector<std::string> want{
        "COM1  " + Dev("ttyS0") + "  on-board UART 16550A",
        "COM3  " + usb0 + "  via " + Cfg("com3") + " -> " + byId,
        "COM4  " + direct + "  via " + Cfg("com4"),
        "COM5  not a serial device  via " + Cfg("com5") + " -> " + (root_ / "file").string(),
        "COM7  " + Dev("ttyS6") + "  on-board UART type 99",
        "COM9  no device  via " + Cfg("com9") + " -> " + Dev("ttyUSB7") +
            ", which is not there: COM9 does not open",
        // Free numbers skip the entries and the real UARTs, not the placeholder of COM2.
        "USB  " + Dev("ttyACM0") + "  " + acmId + "  not mapped; as COM2: ln -s " + acmId + " " +
            Cfg("com2"),
        "USB  " + Dev("ttyUSB0") + "  " + byId + "  COM3",
        "USB  " + Dev("ttyUSB1") + "  -  not mapped; as COM6: ln -s " + Dev("ttyUSB1") + " " +
            Cfg("com6"),
        "USB  " + Dev("ttyUSB10") + "  -  not mapped; as COM8: ln -s " + Dev("ttyUSB10") + " " +
            Cfg("com8"),
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(PortList, AnAdapterMappedTwiceAndAnEntryThatHidesAUart) {
    const std::string usb = Pty();
    Link(usb, Dev("ttyUSB0"));
    Link(Dev("ttyUSB0"), Cfg("com1"));
    Link(usb, Cfg("com12"));
    Uart(0, "4", true);
    const std::vector<std::string> want{
        "COM1  " + usb + "  via " + Cfg("com1") + " -> " + Dev("ttyUSB0"),
        "COM12  " + usb + "  via " + Cfg("com12"),
        "USB  " + Dev("ttyUSB0") + "  -  COM1, COM12",
    };
    EXPECT_EQ(LinesOf(app::ListPorts(places_)), want);
}

TEST_F(PortList, NothingFound) {
    Uart(0, "0", true);
    Uart(1, "0", true);
    const auto before = Snapshot();
    EXPECT_EQ(app::ListPorts(places_),
              "no COM port maps to a device\nno USB serial adapter found\n");
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(fs::exists(places_.configDir));
}

TEST_F(PortList, WithoutASettingsDirectoryTheLineMakesItAndQuotesWhatTheShellWouldSplit) {
    places_.configDir = (root_ / "my cfg" / "zarnek").string();
    Link(Pty(), Dev("ttyACM3"));
    const std::string dir = "'" + places_.configDir + "'";
    const std::vector<std::string> want{
        "no COM port maps to a device",
        "USB  " + Dev("ttyACM3") + "  -  not mapped; as COM1: mkdir -p " + dir + " && ln -s " +
            Dev("ttyACM3") + " '" + places_.configDir + "/com1'",
    };
    EXPECT_EQ(LinesOf(app::ListPorts(places_)), want);
    EXPECT_FALSE(fs::exists(root_ / "my cfg"));
}

TEST_F(PortList, OnlyATtyDeviceIsReached) {
    // /dev/null is a character device of the mem class: no port. What sysfs says of its
    // numbers decides; with no sysfs entry, the serial drivers' majors do, which it has none of.
    Link("/dev/null", Cfg("com2"));
    Uart(0, "4", false);
    fs::create_symlink("/dev/null", Dev("ttyS0"));  // an on-board UART's node that is no tty
    struct Case {
        const char* subsystem;  // what sysfs says of 1:3; nullptr: no entry
        bool reached;
    };
    for (const auto& c : {Case{"mem", false}, Case{nullptr, false}, Case{"tty", true}}) {
        fs::remove_all(root_ / "syschar");
        fs::create_directories(root_ / "syschar" / "1:3");
        if (c.subsystem) {
            fs::create_symlink(root_ / "class" / c.subsystem,
                               root_ / "syschar" / "1:3" / "subsystem");
        } else {
            fs::remove(root_ / "syschar" / "1:3");
        }
        const std::string com2 =
            c.reached ? "COM2  /dev/null  via " + Cfg("com2")
                      : "COM2  not a serial device  via " + Cfg("com2") + " -> /dev/null";
        std::vector<std::string> want{com2, "no USB serial adapter found"};
        if (c.reached)
            want.insert(want.begin(), "COM1  " + Dev("ttyS0") + "  on-board UART 16550A");
        EXPECT_EQ(LinesOf(app::ListPorts(places_)), want) << (c.subsystem ? c.subsystem : "none");
    }
}

TEST_F(PortList, TheOwnTerminalAndThePtyCloneAreNoPorts) {
    // Both are ttys of major 5, which the fallback takes for serial devices: the port would
    // refuse to open them, so the listing must not offer them.
    Link("/dev/tty", Cfg("com2"));
    Link("/dev/ptmx", Cfg("com3"));
    Link("/dev/pts/ptmx", Cfg("com4"));
    const std::string pty = Pty();
    Link(pty, Cfg("com5"));
    const std::vector<std::string> want{
        "COM2  not a serial device  via " + Cfg("com2") + " -> /dev/tty",
        "COM3  not a serial device  via " + Cfg("com3") + " -> /dev/ptmx",
        "COM4  not a serial device  via " + Cfg("com4") + " -> /dev/pts/ptmx",
        "COM5  " + pty + "  via " + Cfg("com5"),
        "no USB serial adapter found",
    };
    EXPECT_EQ(LinesOf(app::ListPorts(places_)), want);
}

TEST(NoAccessNote, NamesAGroupOnlyWhenItMayReadAndWrite) {
    struct Case {
        unsigned mode, uid, gid;
        const char* owner;
        const char* group;
        const char* note;  // after ", no access for this user"
    };
    const Case cases[] = {
        {0660, 0, 20, "root", "dialout", ": join the group dialout"},
        {0660, 1000, 20, "ann", "dialout", ": join the group dialout"},
        {0660, 0, 4321, "root", "", ": join the group 4321"},  // a group without a name
        {0600, 0, 0, "root", "root", ": only root may open it"},
        {0600, 0, 20, "root", "dialout", ": only root may open it"},
        {0640, 0, 20, "root", "dialout", ": only root may open it"},  // the group reads only
        {0620, 0, 5, "root", "tty", ": only root may open it"},       // a login terminal
        {0600, 1000, 5, "ann", "tty", ": only the user ann and root may open it"},
        {0600, 1000, 5, "", "tty", ": only the user 1000 and root may open it"},
        {0060, 1000, 20, "ann", "dialout", ": join the group dialout"},
        {0000, 1000, 20, "ann", "dialout", ": only root may open it"},
        {0660, 0, 0, "root", "root", ": only root and the group root may open it"},
        {0666, 0, 0, "root", "root", ""},  // the mode lets everybody: something else refuses
        {0606, 0, 20, "root", "dialout", ""},
        {0660, 0, 20, "root", "dial\nout", ": join the group dial\\x0aout"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::NoAccessNote({c.mode, c.uid, c.gid, c.owner, c.group}),
                  std::string(", no access for this user") + c.note)
            << std::oct << c.mode << " " << c.owner << ":" << c.group;
    }
}

TEST_F(PortList, NamesThatWouldBreakTheLinesAreEscaped) {
    // A link target is anybody's text: a newline in it would forge a line of its own, and an
    // escape sequence would drive the terminal.
    Link("/nowhere\nCOM7  /dev/ttyS0\x1b[2J", Cfg("com3"));
    places_.configDir = (root_ / "cfg\x7f" / "zarnek").string();
    Link(Pty(), Dev("ttyACM0"));
    const std::string shownDir = root_.string() + "/cfg\\x7f/zarnek";
    const std::vector<std::string> want{
        "no COM port maps to a device",
        "USB  " + Dev("ttyACM0") + "  -  not mapped; as COM1: mkdir -p $'" + shownDir +
            "' && ln -s " + Dev("ttyACM0") + " $'" + shownDir + "/com1'",
    };
    EXPECT_EQ(LinesOf(app::ListPorts(places_)), want);
    places_.configDir = (root_ / "cfg" / "zarnek").string();
    EXPECT_EQ(
        LinesOf(app::ListPorts(places_))[0],
        "COM3  no device  via " + Cfg("com3") +
            " -> /nowhere\\x0aCOM7  /dev/ttyS0\\x1b[2J, which is not there: COM3 does not open");
}

TEST(ShownText, EscapesWhatATerminalWouldNotShowAsItIs) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain /dev/ttyUSB0", "plain /dev/ttyUSB0"},
        {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x7f\\", "\\x7f\\\\"},
        {"Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x93\x9f", "Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x93\x9f"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},                     // C1 control (CSI)
        {"\xff\xc0\xaf", "\\xff\\xc0\\xaf"},  // no UTF-8; an overlong '/'
        {"\xe2\x82", "\\xe2\\x82"},           // cut short
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sys::ShownText(in), out) << out;
}

}  // namespace
}  // namespace zarnek
