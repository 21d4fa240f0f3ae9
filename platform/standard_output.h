// Standard output as a place to write whole lines: a pipe, a file or (Windows) a console.
#pragma once

#include <optional>
#include <string_view>

namespace updater::platform {

#ifdef _WIN32
using OutputHandle = void*;  // a HANDLE
#else
using OutputHandle = int;  // a file descriptor
#endif

// The process's standard output; nothing when it has none.
std::optional<OutputHandle> ProcessOutput();

// Writes all of `bytes` (UTF-8) to `output`, a console as text; false when the output fails (a
// closed pipe, a full disk). Blocks while a pipe is full.
bool WriteAll(OutputHandle output, std::string_view bytes);

}  // namespace updater::platform
