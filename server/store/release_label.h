// A release's label: the studio's own name for the build (its build number, "1.7.3 (build 4512)"),
// given at publish and kept in STORE/releases/ID/label. A release without one has no file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace updater::server {

inline constexpr std::size_t kLongestLabel = 100;

// Why `text` cannot be a label (empty, longer than kLongestLabel, or a byte that is no printable
// ASCII character: a line break, a control character, a byte of another encoding); empty when it
// can. A label goes to terminals, JSON and metrics as it is, so nothing in it may steer them.
std::string LabelProblem(std::string_view text);

// The label of the release whose folder is open as `release_folder`; empty when it has none.
// Throws StoreError when the file cannot be read or holds no label that publish would write.
std::string ReadReleaseLabel(int release_folder);

// Writes the label into a release folder that is still being made. Throws StoreError for text that
// is no label, or when the file cannot be written.
void WriteReleaseLabel(const std::filesystem::path& release_folder, std::string_view label);

}  // namespace updater::server
