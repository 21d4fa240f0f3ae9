// How the log shows a line: whole, or, when it is longer than any real file name makes it, its
// start and end around an ellipsis (the copy on standard output keeps it whole).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace updater::form {

// Lines longer than this many bytes are shown cut.
inline constexpr std::size_t kLongestShownLine = 1024;

// The line as the log shows it, cut only between whole characters. `utf8` is UTF-8.
std::string ShownLine(std::string_view utf8);

// `utf8` cut to `head` bytes of its start and `tail` bytes of its end around `mark`, moved to the
// nearest whole characters; whole when it is no longer than head + tail.
std::string CutInTheMiddle(std::string_view utf8, std::size_t head, std::size_t tail,
                           std::string_view mark);

}  // namespace updater::form
