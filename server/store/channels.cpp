#include "server/store/channels.h"

#include <algorithm>
#include <system_error>

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

ChannelChange PointWhileLocked(const Store& store, std::string_view channel, std::string_view id) {
  const UniqueFd folder = store.OpenRelease(id);
  ReadRelease(folder.Get(), id);
  ChannelChange change{store.Current(channel), std::string(id)};
  store.MakeCurrent(id, channel);
  return change;
}

void ReadLink(const Store& store, const std::vector<std::string>& ids, const std::string& channel,
              ChannelLinks& links) {
  const fs::path link = store.ChannelLink(channel);
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  if (error == std::errc::no_such_file_or_directory) return;  // the channel points nowhere yet
  if (error == std::errc::invalid_argument) {
    links.skipped.push_back("channel " + channel + ": " + link.string() +
                            " is no symbolic link; skipped");
    return;
  }
  if (error) {
    links.unreadable.push_back("channel " + channel + ": cannot read the link " + link.string() +
                               ": " + error.message());
    return;
  }
  const std::string text = target.string();
  const auto id = Store::ReleaseOfLink(channel, text);
  if (!id) {
    links.skipped.push_back("channel " + channel + ": " + link.string() + " leads to \"" + text +
                            "\", not to a release in " + store.Releases().string() + "; skipped");
  } else if (!std::binary_search(ids.begin(), ids.end(), *id)) {
    links.skipped.push_back("channel " + channel + ": " + link.string() + " leads to release " +
                            *id + ", which the store does not hold; skipped");
  } else {
    links.releases.emplace(channel, *id);
  }
}

}  // namespace

ChannelLinks ReadChannelLinks(const Store& store) {
  ChannelLinks links;
  const auto ids = store.ReleaseIds();
  ReadLink(store, ids, std::string(kLiveChannel), links);
  const fs::path folder = store.Root() / "channels";
  std::error_code error;
  fs::directory_iterator entry(folder, error);
  // A store made before channels has no folder for them.
  if (error == std::errc::no_such_file_or_directory) return links;
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // Logs and links a killed change left are no channels.
    if (name != kLiveChannel && IsChannelName(name)) ReadLink(store, ids, name, links);
  }
  if (error) {
    links.unreadable.push_back("cannot read the channels in " + folder.string() + ": " +
                               error.message());
  }
  return links;
}

ChannelChange PointChannel(const Store& store, std::string_view channel, std::string_view id) {
  store.ChannelLink(channel);  // a bad name is refused before waiting for the lock
  const UniqueFd lock = store.LockForWriting();
  return PointWhileLocked(store, channel, id);
}

ChannelChange Rollback(const Store& store, std::string_view channel) {
  store.ChannelLink(channel);
  const UniqueFd lock = store.LockForWriting();
  const auto current = store.Current(channel);
  if (!current) throw StoreError("channel " + std::string(channel) + " points at no release");
  const auto existing = store.ReleaseIds();
  std::vector<std::string> candidates = store.History(channel);
  if (candidates.empty()) candidates = existing;
  std::optional<std::string> previous;
  for (const auto& id : candidates) {
    if (id < *current && std::binary_search(existing.begin(), existing.end(), id) &&
        (!previous || id > *previous)) {
      previous = id;
    }
  }
  if (!previous) {
    throw StoreError("channel " + std::string(channel) + " has no release older than " + *current +
                     " to go back to");
  }
  return PointWhileLocked(store, channel, *previous);
}

}  // namespace updater::server
