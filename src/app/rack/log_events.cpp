// The run log's lines that the system's log is told of, read back from the lines themselves,
// so that each is told exactly as the log has it.
#include "app/rack/log_events.h"

namespace zarnek::app {

namespace {

// Takes `word` off the front of `text`; false (text unchanged) when it does not begin so.
bool Take(std::string_view& text, std::string_view word) {
    if (text.substr(0, word.size()) != word) return false;
    text.remove_prefix(word.size());
    return true;
}

// Takes a quoted value (QuotedWord's: "..." with backslash escapes) off the front of `text`.
bool TakeQuoted(std::string_view& text) {
    if (!Take(text, "\"")) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            text.remove_prefix(i + 1);
            return true;
        }
    }
    return false;
}

// Takes the next blank-separated word.
std::string_view TakeWord(std::string_view& text) {
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
    return word;
}

}  // namespace

LineEvent EventOfLogLine(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // "STAMP zarnek VERSION EVENT ...": the stamp and the version hold no blank.
    (void)TakeWord(line);
    if (TakeWord(line) != "zarnek") return LineEvent::None;
    (void)TakeWord(line);
    if (Take(line, "run outcome=")) {
        return TakeWord(line) == "failed" ? LineEvent::Error : LineEvent::None;
    }
    if (!Take(line, "watch ")) return LineEvent::None;
    if (Take(line, "start ") || Take(line, "stop ")) return LineEvent::Information;
    if (!Take(line, "port=")) return LineEvent::None;
    (void)TakeWord(line);
    // A file's state follows its name, which may hold anything, " state=" too.
    if (Take(line, "file=") && (!TakeQuoted(line) || !Take(line, " "))) return LineEvent::None;
    if (!Take(line, "state=")) return LineEvent::None;
    const std::string_view state = TakeWord(line);
    if (state == "port-down" || state == "file-down") return LineEvent::Warning;
    if (state == "port-up" || state == "file-ready") return LineEvent::Information;
    return LineEvent::None;
}

}  // namespace zarnek::app
