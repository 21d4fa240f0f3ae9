// The system code page of the game's Russian clients, Windows-1251, as the Windows text
// conversions use it: every byte has a code unit (0x98 too), and a code unit with no byte of its
// own is written as its nearest look-alike ("é" as "e") or else as "?".
#pragma once

namespace updater::codecs {

char16_t Windows1251ToUtf16(unsigned char byte);
unsigned char Utf16ToWindows1251(char16_t unit);

}  // namespace updater::codecs
