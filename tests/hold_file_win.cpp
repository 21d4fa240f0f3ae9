// Another program holding a file open, for the game folder's tests on Windows, in a process of its
// own. Usage: hold_file PATH SHARING, SHARING a number of FILE_SHARE_* bits. Opens PATH for reading
// with that sharing, says "holding" on standard output and holds it until its standard input ends.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/windows_api.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold_file PATH SHARING\n");
    return 2;
  }
  const auto sharing = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0));
  const updater::platform::UniqueHandle file(
      ::CreateFileA(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.Valid()) {
    std::fprintf(stderr, "hold_file: cannot open %s (%lu)\n", argv[1], ::GetLastError());
    return 1;
  }
  constexpr std::string_view kHolding = "holding\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), kHolding.data(), kHolding.size(), &written,
              nullptr);
  char byte = 0;
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
  }
  return 0;
}
