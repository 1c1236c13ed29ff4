// A directory of one test's own under /tmp: made when the test's fixture is, and removed with
// everything in it when the fixture goes, after its TearDown has closed what it opened there.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zarnek::fake {

class ScratchDir : public std::filesystem::path {
  public:
    // /tmp/zarnek-<what>-XXXXXX, by its real path (without links on the way).
    explicit ScratchDir(const std::string& what) {
        std::string pattern = "/tmp/zarnek-" + what + "-XXXXXX";
        // Without it every path of the test would lead into the working directory.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "cannot make %s\n", pattern.c_str());
            std::abort();
        }
        std::filesystem::path::operator=(std::filesystem::canonical(pattern));
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(*this, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace zarnek::fake
