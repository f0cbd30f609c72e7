// Writing a whole file in one go, every step checked.
//
// The engine's page files and PDFs are built in memory and written here. A
// full disk can show at any write or only when the file is closed; either
// way the caller gets a failed Status, never a file cut short that looks
// whole.
#pragma once

#include <string>
#include <string_view>

#include "report/status.h"

namespace report {

// Writes `bytes` to `path` (replaced if present) and closes it. On failure
// the partly written file is removed and the Status says "No se pudo
// escribir `what` `path` (the system's reason)", with the errno kept.
Status write_whole_file(const std::string& path, std::string_view bytes, std::string_view what);

// The same into `fd`, the file `path` already open for writing and empty
// (made new by the caller); closes it, and removes it on failure.
Status write_whole_file(int fd, const std::string& path, std::string_view bytes,
                        std::string_view what);

}  // namespace report
