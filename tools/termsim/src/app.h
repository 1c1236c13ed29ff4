// Sets up the pty, files and signals around one session and reports on it.
#pragma once

#include <cstdint>

#include "options.h"

namespace zarnek::termsim {

// Returns the process exit status.
int run_termsim(const Options& options, std::int64_t start_ns);

}  // namespace zarnek::termsim
