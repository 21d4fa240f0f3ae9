// The differential test of the profile reader: writes the generated cases and the list of reads
// for the Windows profile call (run under Wine by run_differential.sh), then compares what that
// call read with what the project's reader reads.
//
//   profile_differential write DIR          the cases as DIR/NNN.cfg, the reads as DIR/reads.txt
//   profile_differential compare FILE       FILE: the oracle's answers to reads.txt
//   profile_differential code-page FILE     FILE: the oracle's code page conversions
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/windows_1251.h"
#include "profile/profile_file.h"
#include "tests/profile_differential/profile_cases.h"

namespace updater::test {
namespace {

using codecs::Utf16ToWindows1251;
using codecs::Windows1251ToUtf16;
using profile::ProfileFile;

constexpr std::uint64_t kSeed = 20240611;
constexpr int kCases = 600;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// Bytes as C text, for the report.
std::string Shown(std::string_view bytes, std::size_t limit = 400) {
  std::string out;
  for (const char c : bytes.substr(0, limit)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

std::string CaseName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "%03d.cfg", number);
  return name;
}

// DIR as the Windows side names it: the Unix root is drive Z: under Wine.
std::string WindowsPath(const std::string& path) {
  std::string out = "Z:";
  for (const char c : path) out += c == '/' ? '\\' : c;
  return out;
}

int Write(const std::string& folder) {
  const std::vector<ProfileCase> cases = MakeProfileCases(kSeed, kCases);
  std::ofstream reads(folder + "/reads.txt", std::ios::binary);
  for (int i = 0; i < kCases; ++i) {
    std::ofstream(folder + "/" + CaseName(i), std::ios::binary) << cases[i].file;
    for (const ProfileRead& read : cases[i].reads) {
      reads << WindowsPath(folder + "/" + CaseName(i)) << '\t' << Hex(read.section) << '\t'
            << Hex(read.key) << '\t' << Hex(read.fallback) << '\t' << read.buffer_size << '\n';
    }
  }
  return reads.good() ? 0 : 1;
}

int Compare(const std::string& answers_path) {
  const std::vector<ProfileCase> cases = MakeProfileCases(kSeed, kCases);
  std::ifstream answers(answers_path, std::ios::binary);
  int reads = 0, differences = 0, files_differing = 0;
  for (int i = 0; i < kCases; ++i) {
    const ProfileFile profile(cases[i].file);
    bool differs = false;
    for (const ProfileRead& read : cases[i].reads) {
      std::string line;
      if (!std::getline(answers, line)) {
        std::cout << "the oracle answered only " << reads << " reads\n";
        return 1;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();  // written in Windows text mode
      ++reads;
      const std::string ours =
          profile.GetString(read.section, read.key, read.fallback, read.buffer_size);
      const std::string expected_line = std::to_string(ours.size()) + '\t' + Hex(ours);
      if (line == expected_line) continue;
      ++differences;
      if (!differs) {
        ++files_differing;
        std::cout << "file " << CaseName(i) << ": \"" << Shown(cases[i].file) << "\"\n";
      }
      differs = true;
      std::cout << "  read [" << Shown(read.section) << "] " << Shown(read.key) << " default \""
                << Shown(read.fallback) << "\" into " << read.buffer_size
                << ": Windows call (count, hex) " << line << ", ours " << expected_line << '\n';
    }
  }
  std::cout << reads << " reads of " << kCases << " files: " << differences << " differ, in "
            << files_differing << " files\n";
  return differences == 0 ? 0 : 1;
}

// The oracle's code page, one line a conversion: "D byte unit" and "E unit byte".
int CompareCodePage(const std::string& table_path) {
  std::ifstream table(table_path);
  std::string kind;
  unsigned from = 0, to = 0;
  int lines = 0, differences = 0;
  while (table >> kind >> std::hex >> from >> to) {
    ++lines;
    const unsigned ours = kind == "D" ? Windows1251ToUtf16(static_cast<unsigned char>(from))
                                      : Utf16ToWindows1251(static_cast<char16_t>(from));
    if (ours != to) {
      ++differences;
      std::cout << kind << std::hex << " " << from << ": Windows " << to << ", ours " << ours
                << std::dec << '\n';
    }
  }
  std::cout << std::dec << lines << " code page conversions: " << differences << " differ\n";
  return lines == 256 + 0xFFFF && differences == 0 ? 0 : 1;
}

}  // namespace
}  // namespace updater::test

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "write") return updater::test::Write(args[1]);
  if (args.size() == 2 && args[0] == "compare") return updater::test::Compare(args[1]);
  if (args.size() == 2 && args[0] == "code-page") return updater::test::CompareCodePage(args[1]);
  std::cerr << "usage: profile_differential write DIR | compare ANSWERS | code-page TABLE\n";
  return 2;
}
