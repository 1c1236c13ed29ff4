// The POSIX settings directory, after the XDG base directory convention.
#include "settings/config_dir_posix.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zarnek::settings {

std::string ConfigDirectory() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/zarnek";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* pw = getpwuid(getuid());
        home = pw != nullptr ? pw->pw_dir : "/";
    }
    return std::string(home) + "/.config/zarnek";
}

}  // namespace zarnek::settings
