// Which entry of a folder a name means when letter case does not count, as Wine finds files (the
// game runs under Wine on Linux): the exact spelling when it exists, else the one entry that
// matches without letter case (codecs/letter_case.h); with several such entries, none.
//
// Each folder is read once and its listing kept for the run, so that a check of many files reads
// a folder once rather than once per name. A listing is read again when the folder has changed
// since (its modification and change times); the run's own new names are added as it makes them.
// A listing only ever picks a spelling: every name is still opened beneath the game folder with
// all the usual checks, so a stale listing can never lead outside it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace updater::platform {

class FolderListings {
 public:
  // The one entry of `folder` (a descriptor, O_PATH will do) whose name matches `name` without
  // letter case, when it is another spelling than `name`; nothing when `name` has no such entry,
  // more than one, or exists as it is spelt.
  std::optional<std::string> OtherSpelling(int folder, std::string_view name);

  // The spelling through which `name` in `folder` is read and written: its other spelling where
  // it has one and does not exist as it is spelt, else `name` itself.
  std::string SpellingOf(int folder, const std::string& name);

  // The run has just made `name` in `folder`: the kept listing learns it without a new reading.
  void Made(int folder, std::string_view name);

 private:
  struct Entry {
    std::uint32_t at;        // where its key, then its name, start in the pool
    std::uint16_t key_size;  // a key is at most 3/2 of the name's 255 bytes
    std::uint16_t name_size;
  };
  struct Listing {
    bool read = false;
    timespec modified{};
    timespec changed{};
    std::string pool;            // keys and names, one after another
    std::vector<Entry> entries;  // ordered by key
    std::string_view KeyOf(const Entry& entry) const;
    std::string_view NameOf(const Entry& entry) const;
    std::pair<std::vector<Entry>::const_iterator, std::vector<Entry>::const_iterator> Matching(
        std::string_view key) const;
    void Add(std::string_view name);
  };
  using FolderId = std::pair<dev_t, ino_t>;

  // The listing of `folder` as it is now; null when the folder cannot be read.
  Listing* Current(int folder, const struct stat& info);

  std::mutex mutex_;
  std::map<FolderId, Listing> listings_;
};

}  // namespace updater::platform
