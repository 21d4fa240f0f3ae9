/*
 * Reads and writes the one-line label file in a release's folder. Both directions go through the
 * same check, so text that could not be written is not accepted when read either.
 */
#include "server/store/release_label.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"
#include "server/store/store_error.h"
#include "server/store/whole_file.h"

namespace updater::server {
namespace {

constexpr const char* kLabelFile = "label";

}  // namespace

std::string LabelProblem(std::string_view text) {
  if (text.empty()) return "empty";
  if (text.size() > kLongestLabel) {
    return std::to_string(text.size()) + " characters, more than " + std::to_string(kLongestLabel);
  }
  for (const char c : text) {
    // Where char is signed, bytes above 127 are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c < 0x20 || c > 0x7E) {
      return "a byte that is no printable ASCII character (a line break, a control character, a "
             "byte above 127)";
    }
  }
  return {};
}

std::string ReadReleaseLabel(int release_folder) {
  std::string text;
  try {
    text = ReadWholeFile(release_folder, kLabelFile);
  } catch (const StoreError& error) {
    // A missing file just means no label. This relies on errno still being that of the failed open
    // when the exception arrives.
    if (errno == ENOENT) return {};
    throw;
  }
  // Written with one line break after it, as a person would.
  if (text.ends_with('\n')) text.pop_back();
  // An empty file, or one with just a line break, is refused here as "empty".
  if (const std::string problem = LabelProblem(text); !problem.empty()) {
    throw StoreError(std::string(kLabelFile) + " is no label a publish writes: " + problem);
  }
  return text;
}

void WriteReleaseLabel(const std::filesystem::path& release_folder, std::string_view label) {
  if (const std::string problem = LabelProblem(label); !problem.empty()) throw StoreError(problem);
  const std::filesystem::path path = release_folder / kLabelFile;
  platform::UniqueFd file(platform::RetryOnEintr([&] {
    // O_EXCL makes a label that already exists an error instead of overwriting it.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }));
  const std::string line = std::string(label) + "\n";
  // A short write counts as a failure too.
  if (!file.Valid() ||
      ::write(file.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw SystemStoreError("cannot write " + path.string());
  }
}

}  // namespace updater::server
