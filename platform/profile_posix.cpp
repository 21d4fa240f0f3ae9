#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/profile.h"
#include "platform/unique_fd.h"
#include "profile/profile_file.h"

namespace updater::platform {
namespace {

// Larger configuration files are not the game's; what follows this much is ignored.
constexpr std::size_t kMaxProfileSize = 16 * 1024 * 1024;

// The whole file, or nothing when it is missing, unreadable or not a regular file. Opened without
// blocking, so that a named pipe in its place cannot hold the program up.
std::string ReadWholeFile(const std::string& path) {
  UniqueFd fd(
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd.Valid()) return {};
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  std::string text;
  char block[64 * 1024];
  while (text.size() < kMaxProfileSize) {
    const ssize_t got = RetryOnEintr([&] { return ::read(fd.Get(), block, sizeof block); });
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

struct Profile::State {
  profile::ProfileFile file;
};

Profile::Profile() : state_(std::make_unique<State>()) {}
Profile::Profile(std::string path)
    : state_(std::make_unique<State>(State{profile::ProfileFile(ReadWholeFile(path))})) {}
Profile::Profile(Profile&&) noexcept = default;
Profile& Profile::operator=(Profile&&) noexcept = default;
Profile::~Profile() = default;

std::string Profile::GetString(std::string_view section, std::string_view key,
                               std::string_view fallback, std::size_t buffer_size) const {
  return state_->file.GetString(section, key, fallback, buffer_size);
}

}  // namespace updater::platform
