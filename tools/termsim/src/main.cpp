// Entry point of zarnek-termsim, the pty stand-in for the data-collection terminal.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "clock.h"
#include "options.h"

// Parses the command line and either prints the help, reports bad usage with status 2, or hands
// the options to run_termsim, whose result becomes the exit status.
int main(int argc, char** argv) {
    namespace ts = zarnek::termsim;
    // Read before the options are parsed, so the start time includes that work.
    const std::int64_t start_ns = ts::monotonic_ns();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    ts::Options options;
    std::string error;
    switch (ts::parse_options(args, options, error)) {
        case ts::ParseStatus::kHelp:
            // Written by length, because a string_view promises no terminating zero.
            std::fwrite(ts::usage_text().data(), 1, ts::usage_text().size(), stdout);
            return 0;
        case ts::ParseStatus::kBadUsage:
            std::fprintf(stderr, "zarnek-termsim: %s\n", error.c_str());
            return 2;
        case ts::ParseStatus::kRun:
            break;
    }
    return ts::run_termsim(options, start_ns);
}
