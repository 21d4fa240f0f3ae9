#include "server/source_walk.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/unique_fd.h"
#include "server/listed_name.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using platform::RetryOnEintr;
using platform::UniqueFd;

// The protocol sends sizes as signed 32-bit numbers.
constexpr std::uint64_t kLargestPayload = 0x7FFFFFFF;

// A name for a message on one line: a line break or another control character in it is written
// as an escape, so the message names the file unambiguously.
std::string Shown(std::string_view name) {
  // The casts to unsigned char matter: where char is signed, the bytes of a UTF-8 letter are
  // negative and would count as control characters. They pass unchanged, while byte 0x1B becomes
  // the four characters \x1B.
  std::string shown;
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

}  // namespace

std::vector<SourceFile> CollectFiles(const PublishOptions& options,
                                     std::vector<std::string>& warnings) {
  std::error_code error;
  if (!fs::is_directory(options.source, error)) {
    throw PublishError(options.source.string() + " is not a folder");
  }
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator walk(options.source, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::directory_entry& entry = *walk;
    SourceFile file;
    file.path = entry.path();
    file.relative = entry.path().lexically_relative(options.source).generic_string();
    file.shown = Shown(file.relative);
    if (Excluded(options.excludes, file.relative)) {
      if (entry.is_directory(error)) walk.disable_recursion_pending();
      continue;
    }
    const auto status = entry.status(error);
    if (fs::is_directory(status)) {
      if (entry.is_symlink(error))
        warnings.push_back(file.shown + ": a link to a folder, left out");
      continue;
    }
    if (!fs::is_regular_file(status)) {
      warnings.push_back(file.shown + ": not a regular file, left out");
      continue;
    }
    file.size = entry.file_size(error);
    if (error) break;
    if (file.size > kLargestPayload) {
      throw PublishError("cannot publish " + file.shown +
                         ": it is 2 GiB or larger, and the protocol's sizes stop below 2 GiB");
    }
    ListedName listed = MakeListedName(file.relative, options.names);
    if (listed.name.empty())
      throw PublishError("cannot publish " + file.shown + ": " + listed.problem);
    file.listed = std::move(listed.name);
    if (IsGameConfiguration(file.listed)) {
      warnings.push_back(file.shown +
                         ": every player's updater would overwrite their own language and server "
                         "list with it");
    }
    file.try_packing = file.size > 0 && !IsPackedAlready(file.path);
    files.push_back(std::move(file));
  }
  if (error) throw PublishError("cannot read " + options.source.string() + ": " + error.message());
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.listed < b.listed; });
  return files;
}

void ReadSource(const SourceFile& file, std::vector<std::byte>& buffer,
                const std::function<void(std::span<const std::byte>)>& each) {
  UniqueFd source(RetryOnEintr([&] { return ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!source.Valid())
    throw PublishError("cannot open " + file.shown + ": " + std::strerror(errno));
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got =
        RetryOnEintr([&] { return ::read(source.Get(), buffer.data(), buffer.size()); });
    if (got < 0) throw PublishError("cannot read " + file.shown + ": " + std::strerror(errno));
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    each(std::span(buffer).first(static_cast<std::size_t>(got)));
  }
  if (total != file.size) throw PublishError(file.shown + " changed while it was published");
}

// Judges by the last extension alone, without regard to case: "a.tar.GZ" counts as packed through
// ".gz". A file named just ".zip" has no extension for std::filesystem and does not count.
bool IsPackedAlready(const fs::path& file) {
  static constexpr std::array<std::string_view, 28> kPacked = {
      ".7z",   ".aac",  ".avi", ".bik", ".bz2", ".cab",  ".flac", ".gif",  ".gz",  ".jpeg",
      ".jpg",  ".m4a",  ".mkv", ".mp3", ".mp4", ".ogg",  ".ogv",  ".opus", ".png", ".rar",
      ".webm", ".webp", ".xz",  ".zip", ".zst", ".lzma", ".tgz",  ".wma"};
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kPacked.begin(), kPacked.end(), extension) != kPacked.end();
}

}  // namespace updater::server
