// A temporary folder that is emptied again after each input, at the cost of two system calls when
// the input left nothing in it. Everything is removed by descriptor and entry type, one
// listing per folder, with no paths built and no look at each entry: the folders an input can
// make are at most as deep as a name of GameFolder::kFullPathLimit bytes allows.
// Linux only, as the fuzz targets are.
//
// The emptying carries no coverage counters: the fuzzer is to be led by what an input does in the
// check, never rewarded for leaving more behind to remove.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/unique_fd.h"
#include "tests/support/temp_folder.h"

namespace updater::fuzz {

class EmptiedFolder {
 public:
  explicit EmptiedFolder(const std::filesystem::path& base)
      : folder_(base), fd_(::open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_.Valid()) Fail("open", ".");
  }

  const test::TempFolder& Folder() const { return folder_; }

  // Removes whatever is in the folder now; aborts when something cannot be removed, as a
  // leftover would change what the next input meets.
  [[clang::no_sanitize("coverage")]] void Empty() const { EmptyBelow(fd_.Get()); }

 private:
  static constexpr std::size_t kListingBytes = 2048;  // room for several entries of 255 bytes

  [[noreturn, clang::no_sanitize("coverage")]] static void Fail(const char* step,
                                                                const char* name) {
    std::fprintf(stderr, "cannot empty the game folder: %s \"%s\": %s\n", step, name,
                 std::strerror(errno));
    std::abort();
  }

  // Lists the folder from its start again after each batch, as removing entries while reading
  // on may skip some.
  [[clang::no_sanitize("coverage")]] static void EmptyBelow(int folder) {
    alignas(dirent64) char listing[kListingBytes];
    for (;;) {
      if (::lseek(folder, 0, SEEK_SET) != 0) Fail("seek", ".");
      const ssize_t got = ::getdents64(folder, listing, sizeof listing);
      if (got < 0) Fail("list", ".");
      // A batch with room left for an entry of the longest name held the whole rest.
      const bool whole = static_cast<std::size_t>(got) + sizeof(dirent64) <= sizeof listing;
      bool removed = false;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(listing + at);
        at += entry->d_reclen;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        Remove(folder, entry->d_name, entry->d_type);
        removed = true;
      }
      if (!removed || whole) return;
    }
  }

  [[clang::no_sanitize("coverage")]] static void Remove(int folder, const char* name,
                                                        unsigned char type) {
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) Fail("stat", name);
      type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
      const platform::UniqueFd inner(
          ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!inner.Valid()) Fail("open", name);
      EmptyBelow(inner.Get());
    }
    if (::unlinkat(folder, name, type == DT_DIR ? AT_REMOVEDIR : 0) != 0) Fail("remove", name);
  }

  test::TempFolder folder_;
  platform::UniqueFd fd_;
};

}  // namespace updater::fuzz
