// Reads keys of profile files through the Windows profile call and prints what arrives, so that
// the project's own reader can be compared with it. Built for Windows; run under Wine.
//
// Usage: profile_oracle --code-page prints the system code page's conversions, one a line:
// "D byte unit" for every byte and "E unit byte" for every UTF-16 code unit but 0, in hex.
//
// Usage: profile_oracle BATCH. Each line of BATCH is one read, its fields split by tabs:
//   file  section  key  default  buffer-size
// with section, key and default in hex (so that any byte can be asked for). Each read prints one
// line: the call's result, a tab, and the buffer's text in hex up to its zero byte, followed by
// "!" when the call wrote past the buffer.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1]));
  return bytes;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == '\t')
      fields.emplace_back();
    else if (c != '\r')
      fields.back() += c;
  }
  return fields;
}

}  // namespace

void PrintCodePage() {
  for (unsigned code = 0; code < 256; ++code) {
    const char in = static_cast<char>(code);
    wchar_t unit = 0;
    MultiByteToWideChar(CP_ACP, 0, &in, 1, &unit, 1);
    std::printf("D %02x %04x\n", code, static_cast<unsigned>(unit));
  }
  for (unsigned code = 1; code < 0x10000; ++code) {
    const wchar_t unit = static_cast<wchar_t>(code);
    char out[8] = {};
    WideCharToMultiByte(CP_ACP, 0, &unit, 1, out, sizeof out, nullptr, nullptr);
    std::printf("E %04x %02x\n", code, static_cast<unsigned char>(out[0]));
  }
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--code-page") {
    PrintCodePage();
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: profile_oracle BATCH\n");
    return 2;
  }
  FILE* batch = std::fopen(argv[1], "rb");
  if (batch == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  constexpr std::size_t kGuard = 64;
  std::string line;
  for (int c = std::fgetc(batch);; c = std::fgetc(batch)) {
    if (c != '\n' && c != EOF) {
      line += static_cast<char>(c);
      continue;
    }
    if (!line.empty()) {
      const std::vector<std::string> f = Fields(line);
      if (f.size() != 5) {
        std::fprintf(stderr, "bad batch line: %s\n", line.c_str());
        return 2;
      }
      const std::string section = FromHex(f[1]), key = FromHex(f[2]), fallback = FromHex(f[3]);
      const DWORD size = static_cast<DWORD>(std::strtoul(f[4].c_str(), nullptr, 10));
      std::vector<char> buffer(size + kGuard, '\x5A');
      const DWORD got = GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback.c_str(),
                                                 buffer.data(), size, f[0].c_str());
      std::printf("%lu\t", static_cast<unsigned long>(got));
      for (std::size_t i = 0; i < size && buffer[i] != '\0'; ++i)
        std::printf("%02x", static_cast<unsigned char>(buffer[i]));
      bool overrun = false;
      for (std::size_t i = size; i < buffer.size(); ++i) overrun |= buffer[i] != '\x5A';
      std::printf("%s\n", overrun ? "!" : "");
    }
    line.clear();
    if (c == EOF) break;
  }
  std::fclose(batch);
  return 0;
}
