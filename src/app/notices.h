// The numbered message boxes through which the program reports every failure and its success.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/notice.h"

namespace zarnek::app {

// The notices' codes and the call that shows one belong to the link's seam; the table is here.
using link::NoticeKind;
using link::ShowNotice;

enum class NoticeStyle { Error, Question, Information };

struct NoticeEntry {
    NoticeKind kind;
    const char* text;  // 8-bit text; "\n" breaks the line
    NoticeStyle style;
    // What only the written notice and the run log add, on a line of its own (which line of the
    // file is too long); never part of the box.
    const char* detail = nullptr;
};

inline constexpr std::string_view kProgramTitle = "Zarnek: 1.44";

// The platform's answers to the retry question, as the seam names them.
using link::kAnswerNo;
using link::kAnswerYes;

// The table row of `kind`, or none for a code that is not a notice.
std::optional<NoticeEntry> FindNotice(NoticeKind kind);

// "error", "question" or "information", as the trace and the run log name the style.
std::string_view NoticeStyleName(NoticeStyle style);

// The notice as text: one line per line of its text and one for its detail, each behind the
// caption ("Zarnek: 1.44: error: Terminal is not ready!").
std::string NoticeText(const NoticeEntry& notice);

// ShowNotice, with `detail` for the written notice and the run log.
int ShowNotice(NoticeKind kind, const std::string& detail);

// Yes answers given by --retries so far in this run.
extern int retriesAnswered;

// Platform part: shows one box and returns the platform's answer.
int PresentNotice(const NoticeEntry& notice);

}  // namespace zarnek::app
