#include "server/store/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using platform::RetryOnEintr;
using platform::UniqueFd;

constexpr std::string_view kLogEnd = ".log";

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool IsReleaseId(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos;
}

void SyncFolder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::fsync(fd.Get());
}

}  // namespace

bool IsChannelName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

fs::path Store::ChannelLink(std::string_view channel) const {
  if (!IsChannelName(channel)) {
    throw StoreError("\"" + std::string(channel) +
                     "\" is no channel name (letters, digits, '-' and '_')");
  }
  if (channel == kLiveChannel) return root_ / "current";
  return root_ / "channels" / std::string(channel);
}

void Store::Create() const {
  fs::create_directories(Objects());
  fs::create_directories(Releases());
}

std::vector<std::string> Store::ReleaseIds() const {
  std::vector<std::string> ids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(Releases(), error)) {
    const std::string name = entry.path().filename().string();
    if (IsReleaseId(name)) ids.push_back(name);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<std::string> Store::Current(std::string_view channel) const {
  const fs::path link = ChannelLink(channel);
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  if (error == std::errc::no_such_file_or_directory) return std::nullopt;
  if (error) throw StoreError("cannot read the link " + link.string() + ": " + error.message());
  const std::string text = target.string();
  auto id = ReleaseOfLink(channel, text);
  if (!id) {
    throw StoreError(link.string() + " leads to \"" + text + "\", not to a release in " +
                     Releases().string() + " (a link \"" + (channel == kLiveChannel ? "" : "../") +
                     "releases/ID\")");
  }
  return id;
}

std::optional<std::string> Store::ReleaseOfLink(std::string_view channel,
                                                const std::string& target) {
  const std::string_view prefix = channel == kLiveChannel ? "releases/" : "../releases/";
  if (!target.starts_with(prefix)) return std::nullopt;
  std::string id = target.substr(prefix.size());
  if (!IsReleaseId(id)) return std::nullopt;
  return id;
}

void Store::MakeCurrent(std::string_view id, std::string_view channel) const {
  const fs::path link = ChannelLink(channel);
  const fs::path log = root_ / "channels" / (std::string(channel) + std::string(kLogEnd));
  // A store from before channels kept logs had only the live channel: what it served before, as
  // far as can be known, is every release up to the one it serves now.
  std::string earlier;
  if (channel == kLiveChannel && !fs::exists(log)) {
    std::optional<std::string> before;
    try {
      before = Current();
    } catch (const StoreError&) {
    }
    for (const auto& older : ReleaseIds()) {
      if (before && older <= *before) earlier += older + "\n";
    }
  }

  const fs::path folder = link.parent_path();
  fs::create_directories(folder);
  const fs::path target =
      fs::path(channel == kLiveChannel ? "" : "..") / "releases" / std::string(id);
  const auto staged =
      folder / ("." + link.filename().string() + ".new-" + std::to_string(::getpid()));
  fs::remove(staged);
  fs::create_directory_symlink(target, staged);
  fs::rename(staged, link);
  // The rename is what readers see; make it outlive a power cut too.
  SyncFolder(folder);

  fs::create_directories(log.parent_path());
  UniqueFd file(RetryOnEintr([&] {
    return ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  }));
  const std::string line = earlier + std::string(id) + "\n";
  if (!file.Valid() ||
      ::write(file.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw StoreError(SystemError("cannot note the release in " + log.string()));
  }
}

std::vector<std::string> Store::History(std::string_view channel) const {
  ChannelLink(channel);  // refuses a name that is not a channel's
  UniqueFd folder(::open((root_ / "channels").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return {};
  std::string text;
  try {
    text = ReadWholeFile(folder.Get(), std::string(channel) + std::string(kLogEnd));
  } catch (const StoreError&) {
    if (errno == ENOENT) return {};
    throw;
  }
  std::vector<std::string> ids;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string id = text.substr(start, end - start);
    if (IsReleaseId(id)) ids.push_back(id);
    start = end + 1;
  }
  return ids;
}

UniqueFd Store::OpenRelease(std::string_view id) const {
  const auto fail = [&](const std::string& what) {
    const int reason = errno;
    StoreError error(SystemError("release " + std::string(id) + ": cannot open " + what));
    errno = reason;
    return error;
  };
  if (!IsReleaseId(id)) {
    errno = EINVAL;
    throw fail("it: not a release id");
  }
  // The store's own folders are never links; the root may be (where the operator put it).
  UniqueFd releases(RetryOnEintr(
      [&] { return ::open(Releases().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!releases.Valid()) throw fail(Releases().string());
  UniqueFd folder(RetryOnEintr([&] {
    return ::openat(releases.Get(), std::string(id).c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!folder.Valid()) {
    if (errno == ENOTDIR || errno == ELOOP) throw fail("its folder (a link or no folder)");
    throw fail(Release(id).string());
  }
  return folder;
}

UniqueFd Store::LockForWriting() const {
  UniqueFd lock(RetryOnEintr(
      [&] { return ::open((root_ / "store.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }));
  if (!lock.Valid())
    throw StoreError(SystemError("cannot open " + (root_ / "store.lock").string()));
  if (RetryOnEintr([&] { return ::flock(lock.Get(), LOCK_EX); }) != 0) {
    throw StoreError(SystemError("cannot lock " + (root_ / "store.lock").string()));
  }
  return lock;
}

ReleaseFiles OpenReleaseFiles(int release_folder, std::string_view id) {
  const std::string release = "release " + std::string(id) + ": ";
  ReleaseFiles files;
  try {
    files.entries = DecodeManifest(ReadWholeFile(release_folder, "manifest"));
  } catch (const StoreError& error) {
    throw StoreError(release + error.what());
  }
  files.payloads.Reset(RetryOnEintr([&] {
    return ::openat(release_folder, "payloads", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!files.payloads.Valid()) throw StoreError(SystemError(release + "cannot open payloads"));
  return files;
}

std::string PayloadName(std::string_view id, std::size_t index, const ManifestEntry& entry) {
  return "release " + std::string(id) + ": payloads/" + std::to_string(index) + " (" + entry.name +
         ", manifest line " + std::to_string(index + 2) + ")";
}

std::string PayloadProblem(int payloads_folder, std::size_t index, const ManifestEntry& entry,
                           struct stat& info) {
  if (::fstatat(payloads_folder, std::to_string(index).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::strerror(errno);
  }
  if (!S_ISREG(info.st_mode)) return "not a plain file";
  if (static_cast<std::uint64_t>(info.st_size) != entry.payload_size) {
    return std::to_string(info.st_size) + " bytes, listed with " +
           std::to_string(entry.payload_size);
  }
  return {};
}

ReleaseFiles ReadRelease(int release_folder, std::string_view id) {
  ReleaseFiles files = OpenReleaseFiles(release_folder, id);
  for (std::size_t i = 0; i < files.entries.size(); ++i) {
    struct stat info {};
    const std::string problem = PayloadProblem(files.payloads.Get(), i, files.entries[i], info);
    if (!problem.empty()) throw StoreError(PayloadName(id, i, files.entries[i]) + ": " + problem);
  }
  return files;
}

UniqueFd OpenPayload(int payloads_folder, std::size_t index, std::uint64_t size) {
  UniqueFd payload(RetryOnEintr([&] {
    return ::openat(payloads_folder, std::to_string(index).c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  if (!payload.Valid()) return payload;
  struct stat info {};
  if (::fstat(payload.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != size) {
    errno = 0;
    return {};
  }
  return payload;
}

std::string NextReleaseId(const std::optional<std::string>& previous, std::int64_t unix_time) {
  unsigned long long sequence = 1;
  if (previous) {
    unsigned long long last = 0;
    const auto [end, error] =
        std::from_chars(previous->data(), previous->data() + previous->size(), last);
    if (error == std::errc() && end != previous->data()) sequence = last + 1;
  }
  const std::time_t time = static_cast<std::time_t>(unix_time);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char id[64];
  std::snprintf(id, sizeof id, "%06llu-%04d%02d%02dT%02d%02d%02dZ", sequence, parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return id;
}

std::optional<std::int64_t> ReleaseTime(std::string_view id) {
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::tm parts{};
  const std::string stamp(id.substr(dash + 1));
  if (std::sscanf(stamp.c_str(), "%4d%2d%2dT%2d%2d%2dZ", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6) {
    return std::nullopt;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<std::int64_t>(::timegm(&parts));
}

std::string ReadWholeFile(int directory_fd, const std::string& name) {
  UniqueFd file(RetryOnEintr([&] {
    return ::openat(directory_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  const auto fail = [&](const std::string& what) {
    const int reason = errno;
    StoreError error(SystemError(what));
    errno = reason;
    return error;
  };
  if (!file.Valid()) throw fail("cannot open " + name);
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) throw fail("cannot read " + name);
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    throw fail("cannot read " + name + ": not a plain file");
  }
  std::string text;
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = RetryOnEintr([&] { return ::read(file.Get(), block, sizeof block); });
    if (got < 0) throw fail("cannot read " + name);
    if (got == 0) return text;
    text.append(block, static_cast<std::size_t>(got));
  }
}

}  // namespace updater::server
