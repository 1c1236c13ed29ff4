// The program's entry point on POSIX: the arguments become the command-line text, then the
// settings, the main loop and the exit status, as on Windows.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/main_loop.h"
#include "settings/settings.h"

namespace {

constexpr const char* kUsage =
    "usage: zarnek FILE[,PORT[,RATE[,LINK[,NOTIFY]]]]\n"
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
        std::puts("zarnek 1.44");
        return 0;
    }
    // One blank between the arguments gives the text that a Windows command line would hold.
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    settings::LoadSettings();
    const std::size_t lead = text.find_first_not_of(' ');
    text.erase(0, lead == std::string::npos ? text.size() : lead);
    if (text.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    settings::ParseCommandLine(text.c_str());
    app::MainLoop();
    return app::exitStatus;
}
