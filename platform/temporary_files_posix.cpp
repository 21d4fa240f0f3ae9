#include "platform/temporary_files_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>

#include "platform/unique_fd.h"

namespace updater::platform {
namespace {

// The generated part: a random 64-bit number as 16 lower-case hexadecimal digits.
constexpr std::size_t kDigits = 16;

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string NewTemporaryName() {
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      static_cast<std::uint64_t>(::getpid()) << 32};
  char name[64];
  std::snprintf(name, sizeof name, "%.*s%016llx%.*s", static_cast<int>(kTemporaryPrefix.size()),
                kTemporaryPrefix.data(), static_cast<unsigned long long>(random()),
                static_cast<int>(kTemporarySuffix.size()), kTemporarySuffix.data());
  return name;
}

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kDigits + kTemporarySuffix.size() ||
      !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  const std::string_view digits = name.substr(kTemporaryPrefix.size(), kDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void SweepLeftoverTemporaries(int folder, const std::vector<std::string>& listed) {
  UniqueFd listing(
      RetryOnEintr([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!listing.Valid()) return;
  DIR* entries = ::fdopendir(listing.Get());
  if (entries == nullptr) return;
  listing.Release();  // owned by `entries` now
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (!IsTemporaryName(name) ||
        std::any_of(listed.begin(), listed.end(),
                    [&](const std::string& leaf) { return SameLetters(leaf, name); })) {
      continue;
    }
    UniqueFd stale(RetryOnEintr([&] {
      return ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }));
    struct stat info {};
    if (stale.Valid() && ::flock(stale.Get(), LOCK_EX | LOCK_NB) == 0 &&
        ::fstat(stale.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
      ::unlinkat(folder, entry->d_name, 0);
    }
  }
  ::closedir(entries);
}

}  // namespace updater::platform
