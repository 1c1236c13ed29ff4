// The settings form on POSIX: the dialog's title and fields asked on the controlling terminal,
// each with its current value as the default, then OK or Close with the dialog's effects.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "settings/settings_fields.h"
#include "settings/settings_file.h"
#include "sys/whole_write_posix.h"
#include "ui/dialog_fields.h"
#include "ui/run_state.h"
#include "ui/settings_dialog.h"

namespace zarnek::ui {

namespace {

// One answer; bytes past its end are dropped, and the answer is marked as cut.
using Answer = std::array<char, 1024>;

int tty = -1;
bool answerCut = false;  // the last answer was longer than an Answer holds

void Say(std::string_view text) { (void)sys::WriteWhole(tty, text.data(), text.size()); }

void SayRefusal(NameFault fault) {
    Say(settings::NameFaultText(fault));
    Say("\n");
}

// `text` as the terminal may show it: a control byte (an escape sequence that a settings file's
// name brought along would clear the screen or worse) as \xHH, everything else as it is.
std::string Shown(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            std::array<char, 8> hex{};
            std::snprintf(hex.data(), hex.size(), "\\x%02X", byte);
            out += hex.data();
        } else {
            out += c;
        }
    }
    return out;
}

// Shows `prompt` and reads one line into `answer` without its line end. False at the end of
// input (Ctrl-D, or a terminal that went away), which the form takes as Close.
bool Ask(std::string_view prompt, Answer& answer) {
    Say(prompt);
    answerCut = false;
    std::size_t n = 0;
    for (;;) {
        char c = 0;
        const ssize_t r = read(tty, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (n == 0) return false;
            break;
        }
        if (c == '\n') break;
        if (n + 1 < answer.size()) {
            answer[n++] = c;
        } else {
            answerCut = true;
        }
    }
    if (n > 0 && answer[n - 1] == '\r') --n;
    answer[n] = '\0';
    return true;
}

// The choice of one item of `labels` by its number from 1; Enter keeps `current`.
bool Choose(const char* label, const char* const* labels, int count, int& current) {
    std::array<char, 128> line{};
    std::snprintf(line.data(), line.size(), "%s\n", label);
    Say(line.data());
    for (int i = 0; i < count; ++i) {
        std::snprintf(line.data(), line.size(), "  %d  %s\n", i + 1, labels[i]);
        Say(line.data());
    }
    std::snprintf(line.data(), line.size(), "%s [%d] ", label, current + 1);
    for (;;) {
        Answer answer{};
        if (!Ask(line.data(), answer)) return false;
        if (answer[0] == '\0') return true;
        const FieldNumber number = ReadUnsignedField(answer.data());
        if (number.isNumber && number.value >= 1 && number.value <= static_cast<unsigned>(count)) {
            current = static_cast<int>(number.value) - 1;
            return true;
        }
        std::array<char, 64> hint{};
        std::snprintf(hint.data(), hint.size(), "Choose 1 to %d.\n", count);
        Say(hint.data());
    }
}

int RunForm() {
    auto& record = settings::settingsRecord;
    // The name as typed, its final separator still on: one byte more than fileName holds.
    std::array<char, settings::kMaxPath + 1> name{};
    const auto& shown = record.fileName[0] != '\0' ? record.fileName : settings::programDirectory;
    std::copy(shown.begin(), shown.end(), name.begin());
    // A settings file's name that was refused (a control byte) is shown as the file holds it,
    // escaped, and must be replaced: Enter cannot keep it.
    const bool refusedLoaded = settings::fileNameRejected && record.fileName[0] == '\0' &&
                               settings::refusedFileName[0] != '\0';
    if (refusedLoaded) {
        std::copy(settings::refusedFileName.begin(), settings::refusedFileName.end(), name.begin());
    }
    const bool keepable = !refusedLoaded && name[0] != '\0';
    int port = record.portNumber;
    int rate = record.rateIndex;
    int link = static_cast<int>(record.linkMode);

    Say("\n");
    Say(kSettingsTitle);
    Say("\n");
    std::array<char, settings::kMaxPath + 32> prompt{};
    Answer answer{};
    // An empty name leaves OK disabled in the dialog: here it is asked for until one is given.
    // A name is never cut: one that fileName cannot hold, or that holds a control byte (typed
    // with Ctrl-V), is refused with the reason, and asked for again. Blanks around it are not
    // part of it.
    for (;;) {
        Say("File name : [" + Shown(name.data()) + "] ");
        if (!Ask("", answer)) return kDialogClose;
        const std::string_view typed = TrimBlanks(answer.data());
        if (typed.empty() && !answerCut) {
            if (keepable) break;
            if (refusedLoaded) SayRefusal(NameFault::ControlByte);
            continue;
        }
        settings::PathBuffer check{};
        const NameFault fault = answerCut ? NameFault::TooLong : TakeFileName(typed, '/', check);
        if (fault == NameFault::None) {
            *std::copy(typed.begin(), typed.end(), name.begin()) = '\0';
            break;
        }
        SayRefusal(fault);
    }

    std::snprintf(prompt.data(), prompt.size(), "COM port : [%d] (%d~%d) ", port,
                  settings::kMinPort, settings::kMaxPort);
    if (!Ask(prompt.data(), answer)) return kDialogClose;
    if (answer[0] != '\0') {
        const PortCorrection fix =
            CorrectPortField(ReadUnsignedField(answer.data()), answer.data());
        port = fix.value;
        if (fix.rewrite) {
            std::snprintf(prompt.data(), prompt.size(), "COM port : %d\n", port);
            Say(prompt.data());
        }
    }

    if (!Choose("Baud rate :", kRateLabels.data(), settings::kRateRows, rate)) return kDialogClose;
    if (!Choose("Download via :", kLinkLabels.data(), static_cast<int>(kLinkLabels.size()), link)) {
        return kDialogClose;
    }

    // OK is the default button, as in the dialog.
    for (;;) {
        if (!Ask("[O]K / [C]lose : [O] ", answer)) return kDialogClose;
        const std::string_view choice = answer.data();
        if (choice.empty() || choice == "o" || choice == "O" || choice == "ok" || choice == "OK") {
            break;
        }
        if (choice == "c" || choice == "C" || choice == "close" || choice == "Close") {
            return kDialogClose;
        }
    }
    // A directory offered as the name is stored without its final separator, as the dialog
    // stores it without its backslash.
    (void)TakeFileName(name.data(), '/', record.fileName);  // checked when it was typed
    // Whatever name was refused before (a settings file's that did not convert) is replaced.
    settings::fileNameRejected = false;
    record.portNumber = port;
    record.rateIndex = rate;
    record.linkMode = static_cast<settings::LinkMode>(link);
    record.notifySuccess = 1;
    settings::SaveSettings();
    return kDialogOk;
}

}  // namespace

int RunSettingsDialog() {
    // The answers come from the controlling terminal, whatever stdin was redirected from; with
    // none the form cannot be shown, and the program ends as after Close.
    tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return kDialogClose;
    ResetRunState();
    const int result = RunForm();
    close(tty);
    tty = -1;
    return result;
}

}  // namespace zarnek::ui
