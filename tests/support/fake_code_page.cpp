// The fake code page behind the code-page seam: UTF-8 names convert to Latin-1, which holds
// U+0000 to U+00FF, and command-line spans fit unless they hold a byte marked as unheld.
#include "tests/support/fake_code_page.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "settings/code_page.h"

namespace zarnek {

namespace fake {

CodePage codePage;

}  // namespace fake

namespace settings {

bool CommandLineSpanFits(const char* text, std::size_t begin, std::size_t end) {
    const std::string_view span(text + begin, end - begin);
    return span.find_first_of(fake::codePage.unheld) == std::string_view::npos;
}

bool Utf8ToCodePage(std::string_view utf8, PathBuffer& out) {
    PathBuffer converted{};
    out[0] = '\0';
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::uint32_t code = lead;
        if (lead >= 0x80) {
            // Only two-byte forms reach Latin-1: C2 80 to C3 BF. Anything else is either not
            // UTF-8 or a character beyond U+00FF.
            if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= utf8.size()) return false;
            const auto next = static_cast<unsigned char>(utf8[++i]);
            if ((next & 0xC0) != 0x80) return false;
            code = ((lead & 0x1Fu) << 6) | (next & 0x3Fu);
        }
        if (n + 1 >= converted.size()) return false;
        converted[n++] = static_cast<char>(code);
    }
    out = converted;
    return true;
}

}  // namespace settings

}  // namespace zarnek
