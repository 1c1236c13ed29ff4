// The system's words for an errno value.
#include <cstring>

#include "sys/error_text.h"

namespace zarnek::sys {

std::string ErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }

}  // namespace zarnek::sys
