// Which listed names a check may touch, and whether a listed file is fetched: each rejected name
// sits beside a present file of that very name (or the file it would reach) with the right
// checksum, so that a name let through shows as "no fetch" instead of looking like a missing file.
#include "update/work_folder.h"

#include <gtest/gtest.h>

#include <string>

#include "common/checksum.h"
#include "tests/support/temp_folder.h"
#include "update/update_check.h"

namespace updater {
namespace {

std::string ChecksumOf(std::string_view content) {
  return ChecksumText(FileChecksum(std::as_bytes(std::span(content.data(), content.size()))));
}

struct NameCase {
  std::string name;
  bool stays;
};

TEST(StaysInWorkFolder, Names) {
  const NameCase cases[] = {
      {"plain.txt", true},
      {"maps\\town\\big.map", true},
      {"sounds/ui/click.wav", true},
      {"newdir\\", true},
      {"", true},
      {"a..b", true},
      {"..x", true},
      {"x..", true},
      {"dir/...", true},
      {"1:x", true},   // a digit is no drive
      {"ab:x", true},  // nor are two letters
      {"..", false},
      {"../escape", false},
      {"..\\escape", false},
      {"a/../b", false},
      {"a\\..\\b", false},
      {"a/..", false},
      {"/abs", false},
      {"\\abs", false},
      {"C:x", false},
      {"c:\\x", false},
      {"z:", false},
      {"x:", false},
      {std::string("x\0y", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    EXPECT_EQ(StaysInWorkFolder(c.name), c.stays);
  }
}

struct FetchCase {
  const char* what;
  std::string name;
  std::string checksum;
  bool fetch;
};

TEST(NeedsFetch, RejectedNamesAreFetchedEvenWhenAMatchingFileIsThere) {
  test::TempFolder folder;
  folder.Write("x", "x");
  folder.Write("abc", "abc");
  folder.Write("empty", "");
  std::filesystem::create_directory(folder.Path() / "folder");
  std::vector<FetchCase> cases = {
      {"present, matching", "x", ChecksumOf("x"), false},
      {"present file reached through ..", "folder/../x", ChecksumOf("x"), true},
      {"present, other checksum", "abc", ChecksumOf("abd"), true},
      {"empty file, checksum 0", "empty", "0", false},
      {"empty file, checksum 00", "empty", "00", true},
      {"missing", "missing", ChecksumOf(""), true},
      {"a folder", "folder", "0", true},
      {"NUL byte before a present name", std::string("x\0y", 3), ChecksumOf("x"), true},
  };
#ifndef _WIN32
  // Here these are ordinary file names, so the files are really there, with the right checksum:
  // only the name's rule makes them fetched.
  folder.Write("C:x", "x");
  folder.Write("\\x", "x");
  cases.push_back({"present file named C:x", "C:x", ChecksumOf("x"), true});
  cases.push_back({"present file named \\x", "\\x", ChecksumOf("x"), true});
  folder.Write("ab:x", "ab");
  cases.push_back({"present file named /x", "/x", ChecksumOf("x"), true});
  cases.push_back({"a name with a colon that is no drive", "ab:x", ChecksumOf("ab"), false});
#endif
  const auto game = folder.Game();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NeedsFetch(*game, c.name, c.checksum), c.fetch);
  }
}

}  // namespace
}  // namespace updater
