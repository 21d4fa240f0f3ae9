// A fresh folder under the system's temporary folder (or under `base`), removed with everything in
// it at the end.
#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/game_folder.h"
#include "platform/profile.h"

namespace updater::test {

class TempFolder {
 public:
  TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}
  explicit TempFolder(const std::filesystem::path& base) {
    static std::atomic<unsigned> serial{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto candidate =
          base / ("updater-test-" + std::to_string(random()) + "-" + std::to_string(serial++));
      if (std::filesystem::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot make a temporary folder");
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // The folder as a check sees it.
  std::shared_ptr<const platform::GameFolder> Game() const {
    return std::make_shared<const platform::GameFolder>(platform::GameFolder::At(path_.string()));
  }

  // A profile read from `text`, through a file of this folder as the program reads one.
  platform::Profile ProfileOf(std::string_view text,
                              const std::string& name = "profile.ini") const {
    Write(name, text);
    return platform::Profile((path_ / name).string());
  }

  void Write(const std::string& name, std::string_view content) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  std::optional<std::string> Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every entry below the folder, as relative paths, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
      entries.push_back(entry.path().lexically_relative(path_).generic_string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace updater::test
