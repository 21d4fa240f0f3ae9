/*
 * Finds how a name is really spelt in a folder when only its letter case key matches, using
 * listings cached by device and inode. SpellingOf tries the exact name first, then OtherSpelling
 * searches the listing from Current, which reads the folder again when its times have changed.
 * Made adds a new name to a cached listing instead. Both lock mutex_ before they touch listings_.
 */
#include "platform/folder_listing_posix.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>

#include "codecs/letter_case.h"
#include "platform/unique_fd.h"

namespace updater::platform {
namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool ExistsAsSpelt(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

// Key and name lie back to back in pool: with at 10 and both sizes 4, the key is bytes 10 to 13
// and the name 14 to 17.
std::string_view FolderListings::Listing::KeyOf(const Entry& entry) const {
  return std::string_view(pool).substr(entry.at, entry.key_size);
}

std::string_view FolderListings::Listing::NameOf(const Entry& entry) const {
  return std::string_view(pool).substr(entry.at + entry.key_size, entry.name_size);
}

// Needs entries sorted by key. Without a match the range is empty and stands where the key
// belongs, which Add uses to insert.
std::pair<std::vector<FolderListings::Entry>::const_iterator,
          std::vector<FolderListings::Entry>::const_iterator>
FolderListings::Listing::Matching(std::string_view key) const {
  const auto first =
      std::lower_bound(entries.begin(), entries.end(), key,
                       [this](const Entry& entry, std::string_view k) { return KeyOf(entry) < k; });
  auto last = first;
  while (last != entries.end() && KeyOf(*last) == key) ++last;
  return {first, last};
}

void FolderListings::Listing::Add(std::string_view name) {
  const std::string key = codecs::LetterCaseKey(name);
  const auto [first, last] = Matching(key);
  if (std::any_of(first, last, [&](const Entry& entry) { return NameOf(entry) == name; })) return;
  const Entry entry{static_cast<std::uint32_t>(pool.size()), static_cast<std::uint16_t>(key.size()),
                    static_cast<std::uint16_t>(name.size())};
  pool += key;
  pool += name;
  entries.insert(entries.begin() + (last - entries.begin()), entry);
}

FolderListings::Listing* FolderListings::Current(int folder, const struct stat& info) {
  Listing& listing = listings_[{info.st_dev, info.st_ino}];
  if (listing.read && SameTime(listing.modified, info.st_mtim) &&
      SameTime(listing.changed, info.st_ctim)) {
    return &listing;
  }
  // Cleared before the read, so that a failure below leaves read false and the next call tries
  // again.
  listing = Listing{};
  // Opened anew rather than duplicated, as a duplicate would share its read position with the
  // caller's descriptor.
  UniqueFd fd(
      RetryOnEintr([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.Valid()) return nullptr;
  DIR* entries = ::fdopendir(fd.Get());
  if (entries == nullptr) return nullptr;
  fd.Release();                                            // owned by `entries` now
  std::vector<std::pair<std::string, std::string>> names;  // key, name
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(codecs::LetterCaseKey(name), name);
  }
  ::closedir(entries);
  std::sort(names.begin(), names.end());
  listing.entries.reserve(names.size());
  for (const auto& [key, name] : names) {
    listing.entries.push_back({static_cast<std::uint32_t>(listing.pool.size()),
                               static_cast<std::uint16_t>(key.size()),
                               static_cast<std::uint16_t>(name.size())});
    listing.pool += key;
    listing.pool += name;
  }
  // These times were taken before the read: if a change during it moves them, the next call reads
  // again. Times taken afterwards could hide that change.
  listing.modified = info.st_mtim;
  listing.changed = info.st_ctim;
  listing.read = true;
  return &listing;
}

std::optional<std::string> FolderListings::OtherSpelling(int folder, std::string_view name) {
  struct stat info {};
  if (::fstatat(folder, ".", &info, 0) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const Listing* listing = Current(folder, info);
  if (listing == nullptr) return std::nullopt;
  const auto [first, last] = listing->Matching(codecs::LetterCaseKey(name));
  // Two spellings such as "Map.dat" and "MAP.dat" leave no single answer for "map.dat", so
  // SpellingOf then keeps the name as asked.
  if (last - first != 1 || listing->NameOf(*first) == name) return std::nullopt;
  return std::string(listing->NameOf(*first));
}

std::string FolderListings::SpellingOf(int folder, const std::string& name) {
  if (ExistsAsSpelt(folder, name)) return name;
  return OtherSpelling(folder, name).value_or(name);
}

void FolderListings::Made(int folder, std::string_view name) {
  struct stat info {};
  if (::fstatat(folder, ".", &info, 0) != 0) return;
  std::lock_guard lock(mutex_);
  const auto found = listings_.find({info.st_dev, info.st_ino});
  if (found == listings_.end() || !found->second.read) return;
  found->second.Add(name);
  // Taking over the times that making the entry moved spares the next Current a full read; so Made
  // must be called after the entry exists.
  found->second.modified = info.st_mtim;
  found->second.changed = info.st_ctim;
}

}  // namespace updater::platform
