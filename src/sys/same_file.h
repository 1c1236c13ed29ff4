// Whether two paths name one file, for the outputs that must not overwrite each other or a
// file of the run.
#pragma once

namespace zarnek::sys {

// True when both paths name one file: the same name, or the same device and inode (volume and
// file index), another name, a link or another spelling of the same file included; and when one
// of them does not exist yet, when both name the same directory and the same last name (for a
// link that leads nowhere yet, those of the file that opening it would create).
bool SameFile(const char* a, const char* b);

}  // namespace zarnek::sys
