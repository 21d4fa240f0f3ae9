#include "server/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

namespace updater::server {
namespace {

using platform::RetryOnEintr;
using platform::UniqueFd;

// Reads errno, so it has to be called before anything else can change it.
std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool IsReleaseId(std::string_view name) {
  return !name.empty() && name.front() != '.';
}

}  // namespace

void Store::Create() const {
  std::filesystem::create_directories(Objects());
  std::filesystem::create_directories(Releases());
}

std::vector<std::string> Store::ReleaseIds() const {
  std::vector<std::string> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(Releases(), error)) {
    const std::string name = entry.path().filename().string();
    if (IsReleaseId(name)) ids.push_back(name);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<std::string> Store::Current() const {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(root_ / "current", error);
  if (error) return std::nullopt;
  return target.filename().string();
}

void Store::MakeCurrent(std::string_view id) const {
  const auto staged = root_ / ("current.new-" + std::to_string(::getpid()));
  std::filesystem::remove(staged);
  std::filesystem::create_directory_symlink(std::filesystem::path("releases") / std::string(id),
                                            staged);
  std::filesystem::rename(staged, root_ / "current");
  // The rename is what readers see; make it outlive a power cut too.
  UniqueFd folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid()) ::fsync(folder.Get());
}

// Waits until the current holder is done. The lock belongs to the returned descriptor and ends
// when that is closed, so the caller must keep it for the whole change.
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

// Counts on from the digits that start the previous id: "000041-..." gives 42, and an id without
// leading digits starts again at 1. With no previous id and time 0 the result is
// "000001-19700101T000000Z".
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

// Reads back the stamp after the first dash as UTC, so "000042-19700102T000000Z" gives 86400.
// Without a dash or all six numbers there is no time.
std::optional<std::int64_t> ReleaseTime(std::string_view id) {
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::tm parts{};
  const std::string stamp(id.substr(dash + 1));
  if (std::sscanf(stamp.c_str(), "%4d%2d%2dT%2d%2d%2dZ", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<std::int64_t>(::timegm(&parts));
}

std::string EncodeManifest(const std::vector<ManifestEntry>& entries) {
  std::string text(kManifestHeader);
  text += '\n';
  for (const auto& entry : entries) {
    text += entry.packed ? 'Z' : 'P';
    text += ' ';
    text += std::to_string(entry.payload_size);
    text += ' ';
    text += entry.checksum_text;
    text += ' ';
    text += entry.name;
    text += '\n';
  }
  return text;
}

std::vector<ManifestEntry> DecodeManifest(std::string_view text) {
  const auto bad = [] { return StoreError("the release's manifest is damaged"); };
  const auto header_end = text.find('\n');
  if (header_end == std::string_view::npos || text.substr(0, header_end) != kManifestHeader) {
    throw bad();
  }
  text.remove_prefix(header_end + 1);
  std::vector<ManifestEntry> entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) throw bad();
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ManifestEntry entry;
    if (line.size() < 2 || (line[0] != 'P' && line[0] != 'Z') || line[1] != ' ') throw bad();
    entry.packed = line[0] == 'Z';
    line.remove_prefix(2);
    const auto [size_end, size_error] =
        std::from_chars(line.data(), line.data() + line.size(), entry.payload_size);
    if (size_error != std::errc() || size_end == line.data() || entry.payload_size > 0x7FFFFFFFu) {
      throw bad();
    }
    line.remove_prefix(static_cast<std::size_t>(size_end - line.data()));
    if (line.empty() || line[0] != ' ') throw bad();
    line.remove_prefix(1);
    const auto space = line.find(' ');
    if (space == 0 || space == std::string_view::npos) throw bad();
    entry.checksum_text = line.substr(0, space);
    entry.name = line.substr(space + 1);
    if (entry.name.empty() || entry.name.find('\r') != std::string::npos) throw bad();
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string ReadWholeFile(int directory_fd, const std::string& name) {
  UniqueFd file(
      RetryOnEintr([&] { return ::openat(directory_fd, name.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file.Valid()) throw StoreError(SystemError("cannot open " + name));
  std::string text;
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = RetryOnEintr([&] { return ::read(file.Get(), block, sizeof block); });
    if (got < 0) throw StoreError(SystemError("cannot read " + name));
    if (got == 0) return text;
    text.append(block, static_cast<std::size_t>(got));
  }
}

}  // namespace updater::server
