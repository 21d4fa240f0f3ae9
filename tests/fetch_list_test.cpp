// The packed fetch list: every name back exactly, in order, whatever its length or bytes.
#include "update/fetch_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace updater {
namespace {

std::vector<std::string> Names(const FetchList& list) {
  std::vector<std::string> names;
  for (const std::string& name : list) names.push_back(name);
  return names;
}

TEST(FetchListTest, GivesEveryNameBackExactlyInOrder) {
  // Lengths around the one- and two-byte length marks, around the limit of packed names, and
  // longer than a block; bytes of every value.
  std::vector<std::string> names;
  for (const std::size_t length : {0u, 1u, 63u, 64u, 127u, 128u, 8191u, 8192u, 16383u, 16384u,
                                   65535u, 65536u, 65537u, 1048575u, 1048576u, 3000000u}) {
    std::string name(length, '\0');
    for (std::size_t i = 0; i < length; ++i) name[i] = static_cast<char>(i * 7 + length);
    names.push_back(name);
  }
  names.push_back(std::string("\0\r\n\xFF", 4));
  // Enough small names to fill several shared blocks.
  for (int i = 0; i < 200000; ++i) names.push_back("maps\\tile-" + std::to_string(i) + ".dat");
  names.push_back("maps\\tile-7.dat");  // names may repeat

  FetchList list;
  EXPECT_TRUE(list.Empty());
  for (const auto& name : names) list.Append(name);
  EXPECT_FALSE(list.Empty());
  EXPECT_EQ(list.Size(), names.size());
  EXPECT_EQ(Names(list), names);

  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Size(), 0u);
  EXPECT_EQ(list.begin(), list.end());
  list.Append("again");
  EXPECT_EQ(Names(list), std::vector<std::string>{"again"});
}

}  // namespace
}  // namespace updater
