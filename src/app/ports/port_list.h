// The port list of --ports: port numbers and ranges separated by commas ("3", "3,5", "3,5,7-12").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarnek::app {

// The most ports one command sends to: every COM port there is.
inline constexpr int kMaxListedPorts = 255;

// Takes `text` into `ports`, in port order. Each item is a port (1 to 255) or a range `a-b` with
// b not below a, in decimal digits only. A port out of range, a range that runs backwards, a
// port named twice (also by two ranges that overlap), an empty item (",3", "3,,5", "3,") or any
// other text is refused: false, `ports` empty, `error` one line saying why.
bool ParsePortList(std::string_view text, std::vector<int>& ports, std::string& error);

// The list written back shortly, runs of three or more ports as ranges ("3,5,7-12"), for the
// log.
std::string FormatPortList(const std::vector<int>& ports);

}  // namespace zarnek::app
