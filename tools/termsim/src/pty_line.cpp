// The pty pair that the program opens as its serial port, and the optional symlink to it.
#include "pty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "line_rate.h"
#include "termios2_rate.h"

namespace zarnek::termsim {

namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool PtyLine::open(std::string& error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) {
        error = errno_text("posix_openpt");
        return false;
    }
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = errno_text("grantpt/unlockpt");
        close();
        return false;
    }
    std::array<char, 128> name{};
    if (ptsname_r(master_, name.data(), name.size()) != 0) {
        error = errno_text("ptsname_r");
        close();
        return false;
    }
    slave_path_ = name.data();
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = errno_text(("open " + slave_path_).c_str());
        close();
        return false;
    }
    termios t{};
    if (tcgetattr(slave_, &t) != 0) {
        error = errno_text("tcgetattr");
        close();
        return false;
    }
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(slave_, TCSANOW, &t) != 0) {
        error = errno_text("tcsetattr");
        close();
        return false;
    }
    const int flags = fcntl(master_, F_GETFL);
    // Reads only follow a poll, but a write must never block: if the program stops reading,
    // the terminal's output is what gets lost, as on a real line.
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(master_, F_SETFD, FD_CLOEXEC) != 0) {
        error = errno_text("fcntl");
        close();
        return false;
    }
    return true;
}

void PtyLine::close() {
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

std::uint64_t PtyLine::rate() const {
    termios t{};
    if (master_ < 0 || tcgetattr(master_, &t) != 0) {
        return 0;
    }
    const speed_t speed = cfgetospeed(&t);
    const std::uint64_t bps = speed_to_bps(speed);
    if (bps == 0 && speed != B0) {
        return termios2_output_rate(master_);
    }
    return bps;
}

std::size_t PtyLine::unread_by_program() const {
    int pending = 0;
    if (slave_ < 0 || ioctl(slave_, FIONREAD, &pending) != 0 || pending < 0) {
        return 0;
    }
    return static_cast<std::size_t>(pending);
}

bool make_link(const std::string& link, const std::string& target, std::string& error) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "--link " + link + " is a directory";
        return false;
    }
    // Link under a temporary name and rename over the old entry, so that the program never
    // finds the path missing or pointing at a stale pty.
    const std::string temp = link + ".termsim-" + std::to_string(getpid());
    ::unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0) {
        error = errno_text(("symlink " + link).c_str());
        return false;
    }
    if (rename(temp.c_str(), link.c_str()) != 0) {
        error = errno_text(("rename to " + link).c_str());
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void remove_link(const std::string& link, const std::string& target) {
    std::array<char, 4096> buf{};
    const ssize_t n = readlink(link.c_str(), buf.data(), buf.size() - 1);
    if (n > 0 && std::string(buf.data(), static_cast<std::size_t>(n)) == target) {
        ::unlink(link.c_str());
    }
}

}  // namespace zarnek::termsim
