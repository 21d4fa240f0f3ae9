// The channels' links and their histories: what each channel points at, and pointing it
// elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "server/store/release_id.h"
#include "server/store/store.h"
#include "server/store/whole_file.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using platform::RetryOnEintr;
using platform::UniqueFd;

constexpr std::string_view kHistoryEnd = ".log";

// Makes a rename in the folder outlive a power cut.
void FsyncFolder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::fsync(fd.Get());
}

// Appends `text` to the file whole or not at all: a write cut short (a full disk) is cut off
// again, so that the next line does not join a half one.
void AppendWhole(const fs::path& file, const std::string& text) {
  UniqueFd fd(RetryOnEintr([&] {
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  }));
  struct stat info {};
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) {
    throw StoreError(SystemError("cannot note the release in " + file.string()));
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t wrote = RetryOnEintr(
        [&] { return ::write(fd.Get(), text.data() + written, text.size() - written); });
    if (wrote < 0) break;
    if (wrote == 0) {
      errno = ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(wrote);
  }
  if (written < text.size() || ::fsync(fd.Get()) != 0) {
    const int reason = errno;
    if (::ftruncate(fd.Get(), info.st_size) == 0) ::fsync(fd.Get());
    errno = reason;
    throw StoreError(SystemError("cannot note the release in " + file.string()));
  }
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

void Store::RefuseNewChannelClash(std::string_view channel) const {
  const fs::path link = ChannelLink(channel);
  std::error_code none;
  if (fs::is_symlink(link, none)) return;  // the channel is there already: any name it has holds
  const auto lower = [](std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return folded;
  };
  const std::string name(channel);
  if (channel.starts_with('-')) {
    throw StoreError("\"" + name + "\" is no name for a new channel: it starts with '-'");
  }
  // STORE/current is live's link: a channel of that name would read as live to a person.
  if (lower(channel) == "current") {
    throw StoreError("\"" + name + "\" is no name for a new channel: " +
                     (root_ / "current").string() + " is live's link");
  }
  std::vector<std::string> others{std::string(kLiveChannel)};
  std::error_code error;
  for (fs::directory_iterator entry(root_ / "channels", error);
       !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const std::string other = entry->path().filename().string();
    if (IsChannelName(other) && entry->is_symlink(none)) others.push_back(other);
  }
  for (const auto& other : others) {
    if (other != name && lower(other) == lower(channel)) {
      throw StoreError("channel " + name + " would differ from channel " + other +
                       " only in letter case; name that one, or one that is not so alike");
    }
  }
}

fs::path Store::HistoryFile(std::string_view channel) const {
  ChannelLink(channel);  // refuses a name that is not a channel's
  return root_ / "channels" / (std::string(channel) + std::string(kHistoryEnd));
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

void Store::MakeCurrent(std::string_view id, std::string_view channel,
                        const std::optional<std::string>& rolled_back_from) const {
  RefuseNewChannelClash(channel);
  const fs::path link = ChannelLink(channel);
  const fs::path log = HistoryFile(channel);
  // A store from before channels kept histories had only the live channel: its history is made
  // from what it can have served, so that a rollback after this change still has it.
  std::string earlier;
  if (channel == kLiveChannel && !fs::exists(log)) {
    try {
      for (const HistoryEntry& entry : History(channel).entries) earlier += HistoryLine(entry);
    } catch (const StoreError&) {
    }
  }

  const fs::path folder = link.parent_path();
  fs::create_directories(folder);
  const fs::path target =
      fs::path(channel == kLiveChannel ? "" : "..") / "releases" / std::string(id);
  const std::string staged_name =
      "." + link.filename().string() + ".new-" + std::to_string(::getpid());
  const auto staged = folder / staged_name;
  // The link back to what the channel served, made before the move so that undoing the move
  // needs no room the disk may no longer have.
  const auto undo = folder / (staged_name + "-was");
  fs::remove(staged);
  fs::remove(undo);
  std::error_code none;
  const fs::path before = fs::read_symlink(link, none);
  if (!before.empty()) fs::create_directory_symlink(before, undo);
  fs::create_directory_symlink(target, staged);
  fs::rename(staged, link);
  FsyncFolder(folder);

  // After the rename: a change cut short between the two leaves a history without its last line,
  // which FindRollbackTarget reads right, never one naming a release the channel did not serve.
  // A history that cannot be written undoes the move, so that a change that failed changed
  // nothing.
  try {
    fs::create_directories(log.parent_path());
    AppendWhole(log, earlier + HistoryLine({std::string(id), rolled_back_from}));
  } catch (const std::exception& error) {
    const std::string reason = error.what();
    std::error_code undone;
    if (before.empty()) {
      fs::remove(link, undone);
    } else {
      fs::rename(undo, link, undone);
    }
    FsyncFolder(folder);
    throw StoreError(reason + (undone ? "; the channel stays moved to release " + std::string(id)
                                      : "; the channel is left as it was"));
  }
  fs::remove(undo, none);
}

ChannelHistory Store::History(std::string_view channel) const {
  const fs::path log = HistoryFile(channel);
  UniqueFd folder(::open(log.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string text;
  bool kept = folder.Valid();
  if (kept) {
    try {
      text = ReadWholeFile(folder.Get(), log.filename().string());
    } catch (const StoreError& error) {
      if (errno != ENOENT) throw StoreError(log.string() + ": " + error.what());
      kept = false;
    }
  } else if (errno != ENOENT) {
    throw StoreError(SystemError("cannot open " + log.parent_path().string()));
  }
  if (kept || channel != kLiveChannel) return ParseHistory(text);
  ChannelHistory made;
  const std::optional<std::string> current = Current(channel);
  if (!current) return made;
  for (const auto& id : ReleaseIds()) {
    if (id <= *current) made.entries.push_back({id, std::nullopt});
  }
  return made;
}

}  // namespace updater::server
