// Text for a Windows console or box: code-page text as it is, control bytes escaped.
#include <array>

#include "sys/shown_text.h"

namespace zarnek::sys {

std::string ShownText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            out += c;
        } else {
            std::array<char, 4> escape{};
            PutHexEscape(escape.data(), b);
            out.append(escape.data(), escape.size());
        }
    }
    return out;
}

}  // namespace zarnek::sys
