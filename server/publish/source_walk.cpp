/*
 * Collects the publishable files below a source folder and later reads them back through the same
 * open root descriptor. Constructing a SourceFolder opens the root, lets Walk recurse through it,
 * sorts the result by listed name and then checks the whole set of names against Windows' rules.
 * Walk appends to one file list and one warnings list shared by its methods: an entry of an
 * unsuitable kind is left out with a warning, an excluded one without, and whatever must not be
 * published silently throws PublishError. Read and ReadWhole take entries of that list and refuse
 * a file whose type or size no longer matches the walk.
 */
#include "server/publish/source_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/open_beneath_posix.h"
#include "server/publish/listed_name.h"
#include "server/publish/windows_names.h"
#include "update/protocol.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using platform::RetryOnEintr;
using platform::UniqueFd;

using protocol::kLargestPayload;

// A name for a message on one line: a line break or another control character in it is written
// as an escape, so the message names the file unambiguously.
std::string Shown(std::string_view name) {
  std::string shown;
  // Bytes from 0x80 up pass through, so UTF-8 names stay readable; the unsigned casts below keep
  // them from comparing as negative numbers. The byte 0x1B becomes the four characters \x1B.
  for (const char c : name) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

bool Excluded(const std::vector<std::string>& patterns, const std::string& relative) {
  const std::string last = fs::path(relative).filename().string();
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return pattern.find('/') == std::string::npos
               ? ::fnmatch(pattern.c_str(), last.c_str(), 0) == 0
               : ::fnmatch(pattern.c_str(), relative.c_str(), FNM_PATHNAME) == 0;
  });
}

std::string Errno() {
  return std::strerror(errno);
}

// Device and inode together, since inode numbers are unique only within one file system. This
// recognises the store however its path is spelled.
struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

// closedir also closes the descriptor that fdopendir took over, so the listing needs no separate
// close.
struct CloseFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

// The names in a folder, "." and ".." left out.
std::vector<std::string> Names(int folder, const std::string& shown) {
  // Opens the folder anew because the listing takes ownership of its descriptor and moves its read
  // position; the caller's `folder` stays usable for fstatat and openat.
  const int copy =
      RetryOnEintr([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (copy < 0) throw PublishError("cannot read the folder " + shown + ": " + Errno());
  const std::unique_ptr<DIR, CloseFolder> listing(::fdopendir(copy));
  if (!listing) {
    ::close(copy);
    throw PublishError("cannot read the folder " + shown + ": " + Errno());
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it before each call lets the check after the loop tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) throw PublishError("cannot read the folder " + shown + ": " + Errno());
  // Makes the order of the walk and of its warnings independent of the file system's own order.
  std::sort(names.begin(), names.end());
  return names;
}

// The walk below the source, one folder at a time, never through a link.
class Walk {
 public:
  Walk(const PublishOptions& options, int root, std::vector<std::string>& warnings)
      : options_(options), root_(root), warnings_(warnings) {
    // A store that does not exist yet leaves `store_` empty, which compares equal to no folder, so
    // nothing is skipped for it.
    struct stat store {};
    if (::stat(options.store.c_str(), &store) == 0) store_ = Identity{store.st_dev, store.st_ino};
  }

  // Moves the list out, so a Walk serves for one call.
  std::vector<SourceFile> Files(const std::string& source_shown) {
    Folder(root_, "", source_shown);
    return std::move(files_);
  }

 private:
  // Recurses with one descriptor held open per level. `prefix` is empty at the root and ends in
  // `/` below it, so `data/` and `a.pak` give `data/a.pak`. An empty folder leaves no trace in the
  // list.
  void Folder(int folder, const std::string& prefix, const std::string& folder_shown) {
    for (const std::string& name : Names(folder, folder_shown)) {
      SourceFile file;
      file.relative = prefix + name;
      file.shown = Shown(file.relative);
      // Comes before the entry is examined, so an excluded one that cannot be read does not stop
      // the publish.
      if (Excluded(options_.excludes, file.relative)) continue;
      struct stat info {};
      // Describes a link itself rather than its target, so that links reach FollowLink below.
      if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        throw PublishError("cannot read " + file.shown + ": " + Errno());
      }
      if (S_ISDIR(info.st_mode)) {
        if (store_ == Identity{info.st_dev, info.st_ino}) {
          warnings_.push_back(file.shown + ": the store itself, left out");
          continue;
        }
        // O_NOFOLLOW makes the open fail if the folder was replaced by a link after fstatat looked
        // at it.
        const UniqueFd inner(RetryOnEintr([&] {
          return ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        if (!inner.Valid())
          throw PublishError("cannot read the folder " + file.shown + ": " + Errno());
        Folder(inner.Get(), file.relative + "/", file.shown);
        continue;
      }
      // FollowLink overwrites `info` with the target's, so the type check and the size below
      // concern the target. A link to a pipe, for one, returns true here and is dropped by the
      // next check.
      if (S_ISLNK(info.st_mode) && !FollowLink(folder, name, file, info)) continue;
      if (!S_ISREG(info.st_mode)) {
        warnings_.push_back(file.shown + ": not a regular file, left out");
        continue;
      }
      file.size = static_cast<std::uint64_t>(info.st_size);
      Add(std::move(file));
    }
  }

  // Takes what a link leads to into `info`: true for what is published in its place, false when
  // it is left out. A link that leads out of the source stops the publish.
  bool FollowLink(int folder, const std::string& name, SourceFile& file, struct stat& info) {
    // The target's text serves the messages only; OpenBeneath does the resolving. readlinkat adds
    // no terminator, so the string is cut to the returned length, or to nothing on failure.
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    // O_PATH gives a descriptor that can be examined without opening the file for reading, so a
    // pipe at the end of the link cannot block here.
    const UniqueFd found = platform::OpenBeneath(root_, file.relative, O_PATH | O_CLOEXEC);
    if (!found.Valid()) {
      if (errno == EXDEV) {
        throw PublishError("cannot publish " + file.shown + ": it is a link leading out of " +
                           options_.source.string() + " (to " + Shown(target) +
                           "); only relative links that stay inside are followed");
      }
      if (errno == ENOENT) {
        warnings_.push_back(file.shown + ": a link to nothing (" + Shown(target) + "), left out");
        return false;
      }
      throw PublishError("cannot follow the link " + file.shown + ": " + Errno());
    }
    if (::fstat(found.Get(), &info) != 0) {
      throw PublishError("cannot follow the link " + file.shown + ": " + Errno());
    }
    // Not entering linked folders also keeps a link to a parent folder from making the walk
    // endless.
    if (S_ISDIR(info.st_mode)) {
      warnings_.push_back(file.shown + ": a link to a folder, left out");
      return false;
    }
    if (S_ISREG(info.st_mode)) {
      warnings_.push_back(file.shown + ": a link to " + Shown(target) +
                          " inside the source, published as that file");
      // Tells Open to leave out O_NOFOLLOW, which would otherwise refuse this file.
      file.through_link = true;
    }
    return true;
  }

  // The last step for a file that will be published: applies the size and name rules, then fills
  // in the fields the walk has not set.
  void Add(SourceFile file) {
    if (file.size > kLargestPayload) {
      throw PublishError("cannot publish " + file.shown +
                         ": it is 2 GiB or larger, and the protocol's sizes stop below 2 GiB");
    }
    ListedName listed = MakeListedName(file.relative, options_.names);
    if (listed.name.empty())
      throw PublishError("cannot publish " + file.shown + ": " + listed.problem);
    file.listed = std::move(listed.name);
    if (IsGameConfiguration(file.listed)) {
      warnings_.push_back(file.shown +
                          ": every player's updater would overwrite their own language and server "
                          "list with it");
    }
    // The extension comes from the name on disk, not from the listed one.
    file.try_packing = file.size > 0 && !IsPackedAlready(file.relative);
    files_.push_back(std::move(file));
  }

  // The options, the warnings and the root descriptor are borrowed and must outlive the walk.
  const PublishOptions& options_;
  int root_;
  std::vector<std::string>& warnings_;
  std::optional<Identity> store_;
  std::vector<SourceFile> files_;
};

// Stops the publish at names a Windows player's disk cannot keep apart, and at names it cannot
// store unless the studio allows them (its players are all on Linux).
void CheckWindowsNames(const std::vector<SourceFile>& files, bool allow_unstorable,
                       std::vector<std::string>& warnings) {
  // Both checks use the paths on disk, not the listed names, and gather every offender first so
  // that one error names them all. Folded names are reported first and have no option that allows
  // them.
  std::vector<std::string> paths;
  std::vector<std::string> unstorable;
  for (const SourceFile& file : files) {
    paths.push_back(file.relative);
    const std::string why = WhyWindowsCannotStore(file.relative);
    if (why.empty()) continue;
    if (allow_unstorable) {
      warnings.push_back(file.shown + ": Windows cannot store this name (" + why +
                         "); published for players on Linux");
    } else {
      unstorable.push_back(file.shown + " (" + why + ")");
    }
  }
  std::string folded;
  // Names in a group are joined by commas and groups by semicolons, as in `A.txt, a.txt; B, b`.
  for (const auto& group : NamesWindowsFolds(paths)) {
    folded += folded.empty() ? "" : "; ";
    for (std::size_t i = 0; i < group.size(); ++i) folded += (i ? ", " : "") + Shown(group[i]);
  }
  if (!folded.empty()) {
    throw PublishError(
        "cannot publish names that Windows takes for one file, since letter case "
        "does not count there: " +
        folded);
  }
  if (!unstorable.empty()) {
    std::string message = "cannot publish names that Windows cannot store";
    for (std::size_t i = 0; i < unstorable.size(); ++i)
      message += (i ? ", " : ": ") + unstorable[i];
    throw PublishError(message + " (--allow-unstorable-names publishes them for players on Linux)");
  }
}

}  // namespace

SourceFolder::SourceFolder(const PublishOptions& options, std::vector<std::string>& warnings) {
  // Kept open for the object's lifetime, so later reads start from this same folder even if its
  // path is renamed.
  root_.Reset(RetryOnEintr(
      [&] { return ::open(options.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!root_.Valid()) {
    throw PublishError(errno == ENOTDIR
                           ? options.source.string() + " is not a folder"
                           : "cannot read " + options.source.string() + ": " + Errno());
  }
  files_ = Walk(options, root_.Get(), warnings).Files(Shown(options.source.string()));
  // Sorted again because the walk's order follows the names on disk, folder by folder, and not the
  // listed names.
  std::sort(files_.begin(), files_.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.listed < b.listed; });
  CheckWindowsNames(files_, options.allow_unstorable_names, warnings);
}

UniqueFd SourceFolder::Open(const SourceFile& file) const {
  // Never blocks on a pipe; a link swapped in for a file is refused, and the link found by the
  // walk is followed again only beneath the source.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (file.through_link ? 0 : O_NOFOLLOW);
  UniqueFd source = platform::OpenBeneath(root_.Get(), file.relative, flags);
  if (!source.Valid()) throw PublishError("cannot open " + file.shown + ": " + Errno());
  struct stat info {};
  // Examines the opened descriptor rather than the path, so the file checked is the file read.
  if (::fstat(source.Get(), &info) != 0)
    throw PublishError("cannot read " + file.shown + ": " + Errno());
  if (!S_ISREG(info.st_mode))
    throw PublishError(file.shown +
                       " is no longer a regular file; it changed while it was published");
  return source;
}

// Each block is a view into `buffer` that the next read overwrites, and may be shorter than the
// buffer. The buffer must not be empty, since a read of zero bytes looks like the end of the file.
// The size is compared only at the end, so `each` may have received data by the time this throws.
void SourceFolder::Read(const SourceFile& file, std::vector<std::byte>& buffer,
                        const std::function<void(std::span<const std::byte>)>& each) const {
  const UniqueFd source = Open(file);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got =
        RetryOnEintr([&] { return ::read(source.Get(), buffer.data(), buffer.size()); });
    if (got < 0) throw PublishError("cannot read " + file.shown + ": " + Errno());
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    each(std::span(buffer).first(static_cast<std::size_t>(got)));
  }
  if (total != file.size) throw PublishError(file.shown + " changed while it was published");
}

void SourceFolder::ReadWhole(const SourceFile& file, std::vector<std::byte>& content) const {
  const UniqueFd source = Open(file);
  // One byte more than the file holds, so that a file that grew is seen.
  content.resize(static_cast<std::size_t>(file.size) + 1);
  std::size_t total = 0;
  for (;;) {
    const ssize_t got = RetryOnEintr(
        [&] { return ::read(source.Get(), content.data() + total, content.size() - total); });
    if (got < 0) throw PublishError("cannot read " + file.shown + ": " + Errno());
    // Stops at the end of the file or once the spare byte is filled. A file found with 10 bytes
    // gets room for 11: unchanged, it ends at 10; grown to 15, it stops at 11 and is refused
    // below.
    if (got == 0 || total + static_cast<std::size_t>(got) == content.size()) {
      total += static_cast<std::size_t>(got);
      break;
    }
    total += static_cast<std::size_t>(got);
  }
  if (total != file.size) throw PublishError(file.shown + " changed while it was published");
  content.resize(total);
}

bool IsPackedAlready(const fs::path& file) {
  static constexpr std::array<std::string_view, 28> kPacked = {
      ".7z",   ".aac",  ".avi", ".bik", ".bz2", ".cab",  ".flac", ".gif",  ".gz",  ".jpeg",
      ".jpg",  ".m4a",  ".mkv", ".mp3", ".mp4", ".ogg",  ".ogv",  ".opus", ".png", ".rar",
      ".webm", ".webp", ".xz",  ".zip", ".zst", ".lzma", ".tgz",  ".wma"};
  // Only the last extension counts: `data.tar.GZ` gives `.gz` and matches, while a file named just
  // `.zip` has no extension and does not.
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kPacked.begin(), kPacked.end(), extension) != kPacked.end();
}

}  // namespace updater::server
