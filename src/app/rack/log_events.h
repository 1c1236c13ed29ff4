// Which of the run log's lines a watch also reports to the system's own log (a Windows
// service's events), and as what.
#pragma once

#include <string_view>

namespace zarnek::app {

enum class LineEvent { None, Information, Warning, Error };

// The event of a whole log line (with or without its '\n'): the watch's start and stop, a port
// that comes back and a file that is ready again are information; a port that goes and a file
// that is not ready are warnings; a failed download is an error. Every other line, a completed
// download's too, is none: the log has those.
LineEvent EventOfLogLine(std::string_view line);

}  // namespace zarnek::app
