// Where the settings and the COM port map live on POSIX: $XDG_CONFIG_HOME/zarnek, or
// ~/.config/zarnek when it is unset.
#pragma once

#include <string>

namespace zarnek::settings {

std::string ConfigDirectory();

}  // namespace zarnek::settings
