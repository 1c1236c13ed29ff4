// The pty pair that the program opens as its serial port, and the optional symlink to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarnek::termsim {

class PtyLine {
  public:
    PtyLine() = default;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;
    ~PtyLine() { close(); }

    // Opens the pair in raw mode and keeps a slave fd open for good: without it the master
    // reads EIO whenever the program has the port closed, and the program's line settings
    // would be reset between its opens.
    bool open(std::string& error);
    void close();
    bool is_open() const { return master_ >= 0; }

    int master() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }

    // The output rate in bit/s that the program set (both ends share one termios on Linux).
    std::uint64_t rate() const;
    // Bytes written by the terminal that the program has not read yet.
    std::size_t unread_by_program() const;

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

// Points `link` at `target`, replacing a file or symlink already there.
bool make_link(const std::string& link, const std::string& target, std::string& error);
// Removes `link` only if it still points at `target`.
void remove_link(const std::string& link, const std::string& target);

}  // namespace zarnek::termsim
