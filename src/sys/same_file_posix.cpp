// Whether two paths name one file on POSIX: device and inode, or where a new file would go.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "sys/same_file.h"

namespace zarnek::sys {

namespace {

bool SameInode(const char* a, const char* b) {
    struct stat sa {};
    struct stat sb {};
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The directory part of a path ("." for none) and its last name.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The file that opening `path` would create: a link that leads nowhere yet is followed to the
// name it would make (a relative target counts from the link's directory).
std::string WouldCreate(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::array<char, 4096> target{};
        const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return path;
        const std::string to(target.data(), static_cast<std::size_t>(n));
        path = to[0] == '/' ? to : DirectoryOf(path) + "/" + to;
    }
    return path;
}

}  // namespace

bool SameFile(const char* a, const char* b) {
    if (std::strcmp(a, b) == 0 || SameInode(a, b)) return true;
    // A file that does not exist yet is the other one when it would be made in the same
    // directory under the same name.
    struct stat st {};
    const bool hasA = stat(a, &st) == 0;
    const bool hasB = stat(b, &st) == 0;
    if (hasA && hasB) return false;
    const std::string pa = hasA ? std::string(a) : WouldCreate(a);
    const std::string pb = hasB ? std::string(b) : WouldCreate(b);
    if (pa == pb) return true;
    return !NameOf(pa).empty() && NameOf(pa) == NameOf(pb) &&
           SameInode(DirectoryOf(pa).c_str(), DirectoryOf(pb).c_str());
}

}  // namespace zarnek::sys
