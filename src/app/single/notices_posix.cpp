// Notices on POSIX: the caption and the text on stderr; the retry question is answered on the
// controlling terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "app/single/notices.h"
#include "sys/std_streams.h"
#include "sys/whole_write_posix.h"
#include "ui/progress_line_posix.h"

namespace zarnek::app {

namespace {

// A notice that cannot be written is lost: there is nowhere else to say so.
void WriteAll(int fd, std::string_view text) {
    (void)sys::WriteWhole(fd, text.data(), text.size());
}

// One line of stderr per line of the text, each behind the caption, like the title of a box.
void PrintNotice(const NoticeEntry& notice) {
    ui::EndProgressLine();
    sys::WriteStreamLines(sys::Stream::Err, NoticePriority(notice.style), NoticeText(notice));
}

// Reads one answer from the terminal: Enter or y means Yes, n means No; anything else asks
// again. End of input counts as No.
int AskOnTerminal() {
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return 0;
    int answer = kAnswerNo;
    for (;;) {
        WriteAll(tty, "[Y/n] ");
        std::string line;
        char c = 0;
        ssize_t r = 0;
        while ((r = read(tty, &c, 1)) == 1 && c != '\n') line += c;
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 && line.empty()) break;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line == "y" || line == "Y" || line == "yes" || line == "Yes") {
            answer = kAnswerYes;
            break;
        }
        if (line == "n" || line == "N" || line == "no" || line == "No") break;
    }
    close(tty);
    return answer;
}

int Present(const NoticeEntry& notice) {
    PrintNotice(notice);
    if (notice.style != NoticeStyle::Question) return 1;
    if (!isatty(STDIN_FILENO)) {
        sys::WriteStream(sys::Stream::Err,
                         std::string(kProgramTitle) + ": no terminal to ask; taken as No\n");
        return kAnswerNo;
    }
    const int answer = AskOnTerminal();
    if (answer == 0) {
        sys::WriteStream(sys::Stream::Err,
                         std::string(kProgramTitle) + ": no answer; taken as No\n");
        return kAnswerNo;
    }
    return answer;
}

}  // namespace

int PresentNotice(const NoticeEntry& notice) { return Present(notice); }

}  // namespace zarnek::app
