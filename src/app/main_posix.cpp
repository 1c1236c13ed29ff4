// The program's entry point on POSIX: the arguments become the command-line text, then the
// settings, the main loop and the exit status, as on Windows.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/main_loop.h"
#include "app/ports_posix.h"
#include "app/version.h"
#include "link/trace_posix.h"
#include "settings/settings.h"

namespace {

constexpr const char* kUsage =
    "usage: zarnek [--trace TRACEFILE] FILE[,PORT[,RATE[,LINK[,NOTIFY]]]]\n"
    "       zarnek --list-ports\n"
    "       zarnek --help | --version\n"
    "\n"
    "Sends the lookup file FILE to a data-collection terminal on COM port PORT, as one\n"
    "unattended download, and saves the settings it was given.\n"
    "\n"
    "  FILE    the lookup file; blanks inside the name are kept, one pair of double quotes\n"
    "          around it is removed\n"
    "  PORT    1 to 255; COM port n is the entry comN of the settings directory when there\n"
    "          is one (a symlink to a device), else /dev/ttyS<n-1>\n"
    "  RATE    1 = 115200, 2 = 57600, 3 = 38400, 4 = 19200, 5 = 9600 bps\n"
    "  LINK    1 = RS232 or IrDA, 2 = Cradle-IR\n"
    "  NOTIFY  1 = announce a completed download, 0 = do not\n"
    "A field left out, or with an unusable value, keeps its saved value. The settings live in\n"
    "$XDG_CONFIG_HOME/zarnek/Zarnek.ini (~/.config/zarnek/Zarnek.ini when it is unset).\n"
    "\n"
    "  --trace TRACEFILE  also write every event of the port to TRACEFILE: time in ms,\n"
    "                     bytes sent (tx) and received (rx) as hex and as text, line\n"
    "                     settings, time-outs, purges, and every notice\n"
    "  --list-ports       list the COM numbers that reach a device now and the USB serial\n"
    "                     adapters, each with the ln -s line that maps it; changes nothing\n"
    "\n"
    "Exit status: 0 download completed; 101 file not opened; 102 port not opened;\n"
    "103 cradle not configured; 104 port settings refused; 105 terminal not ready;\n"
    "106 record rejected; 2 usage.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace zarnek;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zarnek %s\n", app::kVersion);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--list-ports") == 0) return app::RunListPorts();
    // With more words these would be taken as a lookup file's name, and saved as one.
    for (const char* option : {"--help", "--version", "--list-ports"}) {
        if (argc > 2 && std::strcmp(argv[1], option) == 0) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // --trace TRACEFILE comes first; the words after it are the command line as usual.
    int first = 1;
    if (argc >= 2 && std::strcmp(argv[1], "--trace") == 0) {
        if (argc < 3) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        if (!link::trace::Start(argv[2])) {
            std::fprintf(stderr, "zarnek: cannot write the trace file %s: %s\n", argv[2],
                         std::strerror(errno));
            return 2;
        }
        first = 3;
    }
    // One blank between the arguments gives the text that a Windows command line would hold.
    std::string text;
    for (int i = first; i < argc; ++i) {
        if (i > first) text += ' ';
        text += argv[i];
    }
    settings::LoadSettings();
    const std::size_t lead = text.find_first_not_of(' ');
    text.erase(0, lead == std::string::npos ? text.size() : lead);
    if (text.empty()) {
        // Interactive use asks its settings on the terminal, and the notices and the progress
        // bar go to stderr: without a terminal on both there is nobody to ask.
        if (isatty(STDIN_FILENO) == 0 || isatty(STDERR_FILENO) == 0) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        app::MainLoop();
        return app::exitStatus;
    }
    settings::ParseCommandLine(text.c_str());
    app::MainLoop();
    return app::exitStatus;
}
