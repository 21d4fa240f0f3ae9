// The letter-case oracle, a Windows program run under Wine: prints every UTF-16 unit that Windows'
// case table (RtlUpcaseUnicodeChar, the table Wine's file name lookup uses) changes, as
// "UNIT UPPER" in hexadecimal, one a line.
#include <windows.h>

#include <cstdio>

int main() {
  using Upcase = WCHAR(WINAPI*)(WCHAR);
  const auto upcase = reinterpret_cast<Upcase>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "RtlUpcaseUnicodeChar")));
  if (upcase == nullptr) return 1;
  for (unsigned unit = 0; unit < 0x10000; ++unit) {
    const unsigned upper = upcase(static_cast<WCHAR>(unit));
    if (upper != unit) std::printf("%04X %04X\n", unit, upper);
  }
  return 0;
}
