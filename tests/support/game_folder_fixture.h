// A fresh game folder for the tests of the platform's game folder, on either system.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/game_folder.h"
#include "tests/support/temp_folder.h"

namespace updater::test {

using Entries = std::vector<std::string>;

inline std::span<const std::byte> Bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

class GameFolderFixture : public ::testing::Test {
 protected:
  TempFolder folder;
  std::shared_ptr<const platform::GameFolder> game = folder.Game();
};

}  // namespace updater::test
