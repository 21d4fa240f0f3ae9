// Paths on Windows as the ANSI file calls read them, in the form that no length limit applies
// to: "\\?\C:\..." (or "\\?\UNC\server\..."). The ANSI calls, relative paths and the making of
// folders stop at 260 characters or less; the wide calls given this form do not. Windows
// implementation files only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace updater::platform {

// The bytes as the system's ANSI code page reads them (as the ANSI file calls do).
std::wstring Widen(std::string_view text);

// The full path that the file calls make of `path` (empty: the working folder), in the form
// without a length limit; empty, with the system's error, when it cannot be had.
std::wstring UnlimitedPathOf(std::string_view path);

// The full path in the form that the ANSI calls take ("C:\..." or "\\server\...").
std::wstring WithoutUnlimitedPrefix(std::wstring_view unlimited);

// How many bytes the system's code page takes for the path as the ANSI calls spell it.
std::size_t CodePageLength(std::wstring_view unlimited);

}  // namespace updater::platform
