/*
 * Moves a channel to a release and reads where the channels point. A promote and a rollback both
 * take the store's writing lock first, then decide, and end in one shared step that checks the
 * release, lets the caller swap in another, and moves the link. The survey of links takes no lock
 * and sorts what it finds into usable, skipped and unreadable, so one bad link does not hide the
 * others.
 */
#include "server/store/channels.h"

#include <algorithm>
#include <system_error>

#include "server/store/release_files.h"
#include "server/store/release_origin.h"
#include "server/store/store_owner.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

// The caller must hold the store's writing lock. All checks come before MakeCurrent, so a release
// that fails them leaves the link as it was.
ChannelChange PointWhileLocked(const Store& store, std::string_view channel, std::string_view id,
                               const std::optional<std::string>& rolled_back_from,
                               const ReleaseStandIn& stand_in) {
  const UniqueFd folder = store.OpenRelease(id);
  ReadReleaseCheckingPayloads(folder.Get(), id);
  // `from` is read before the move; afterwards the link would already name the new release.
  ChannelChange change{store.Current(channel), std::string(id), {}};
  if (stand_in) {
    change.to = stand_in(id, channel);
    // The release that takes the place of `id` is checked as `id` was, since it is the one the
    // channel will point at.
    const UniqueFd made = store.OpenRelease(change.to);
    ReadReleaseCheckingPayloads(made.Get(), change.to);
  }
  store.MakeCurrent(change.to, channel, rolled_back_from);
  return change;
}

// `ids` must be sorted, as ReleaseIds returns them, for the binary search below. A problem is
// noted in `links` instead of thrown, so that the caller goes on to the next channel.
void ReadLink(const Store& store, const std::vector<std::string>& ids, const std::string& channel,
              ChannelLinks& links) {
  const fs::path link = store.ChannelLink(channel);
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  if (error == std::errc::no_such_file_or_directory) return;  // the channel points nowhere yet
  // Reading a link reports an invalid argument when the path exists but is something else, such as
  // a plain file.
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
  // The live channel's link lies outside the channels folder, so the listing below would not find
  // it.
  ReadLink(store, ids, std::string(kLiveChannel), links);
  const fs::path folder = store.Root() / "channels";
  std::error_code error;
  fs::directory_iterator entry(folder, error);
  // A store made before channels has no folder for them.
  if (error == std::errc::no_such_file_or_directory) return links;
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    // An entry named like the live channel is passed over because ChannelLink would turn that name
    // into the live link again, already read above.
    const std::string name = entry->path().filename().string();
    // Logs and links a killed change left are no channels.
    if (name != kLiveChannel && IsChannelName(name)) ReadLink(store, ids, name, links);
  }
  // Reached for a folder that did not open and for a listing that broke off midway; the links read
  // until then are kept.
  if (error) {
    links.unreadable.push_back("cannot read the channels in " + folder.string() + ": " +
                               error.message());
  }
  return links;
}

ChannelChange PointChannel(const Store& store, std::string_view channel, std::string_view id,
                           const ReleaseStandIn& stand_in) {
  // MakeCurrent makes the same check again under the lock, when another process may have added a
  // channel in the meantime.
  store.RefuseNewChannelClash(channel);  // a bad name is refused before waiting for the lock
  RefuseAnotherUsersStore(store, "promote");
  const UniqueFd lock = store.LockForWriting();
  return PointWhileLocked(store, channel, id, std::nullopt, stand_in);
}

ChannelChange Rollback(const Store& store, std::string_view channel,
                       const RollbackOptions& options) {
  const std::string name(channel);
  // Called only to throw on a bad name before waiting for the lock.
  store.ChannelLink(channel);
  RefuseAnotherUsersStore(store, "rollback");
  const UniqueFd lock = store.LockForWriting();
  // Read under the lock, so that the release chosen below is weighed against the link that will
  // really be replaced.
  const auto current = store.Current(channel);
  if (!current) throw StoreError("channel " + name + " points at no release");
  const ChannelHistory raw = store.History(channel);
  // Both forms are needed: the checks on `to` compare builds, while the search for a target starts
  // from the ids as logged.
  const ChannelHistory history = HistoryByBuild(store, raw);
  const std::string current_build = BuildOf(store, *current);
  if (options.to) {
    const std::string& to = *options.to;
    const std::string to_build = BuildOf(store, to);
    // Two ids can share a build. If the channel points at B, a re-signed A, then asking for A is
    // refused too, and the message names B.
    if (to == *current || to_build == current_build) {
      throw StoreError("channel " + name + " points at " + to + " already" +
                       (to == *current ? "" : " (re-signed as " + *current + ")"));
    }
    if (!options.any_release && !history.Served(to_build)) {
      throw StoreError("channel " + name + " never served release " + to +
                       "; --any-release points it there all the same");
    }
    if (!options.even_if_rolled_back && history.RolledBackFrom(to_build)) {
      throw StoreError("channel " + name + " was rolled back from release " + to +
                       " before; --even-if-rolled-back returns to it all the same");
    }
    // The release being left is logged under its own id, not its build. `passed_over` stays empty,
    // as a named release involves no search.
    return PointWhileLocked(store, channel, to, *current, options.stand_in);
  }
  const RollbackTarget target =
      FindRollbackTargetByBuild(store, raw, current, options.even_if_rolled_back);
  if (!target.release) {
    // An empty list means there was nothing earlier to return to; otherwise the option to override
    // the marks would help, and the message says so.
    std::string passed;
    for (const auto& id : target.passed_over) passed += (passed.empty() ? "" : ", ") + id;
    throw StoreError("channel " + name + " has no release to go back to from " + *current +
                     (passed.empty() ? ": it served none before"
                                     : ": it was rolled back from each it served before (" +
                                           passed + "); --even-if-rolled-back returns to one"));
  }
  // The log outlives the releases it names, so the target found may be gone. Checking here gives a
  // message that points to --to.
  const std::vector<std::string> held = store.ReleaseIds();
  if (!std::binary_search(held.begin(), held.end(), *target.release)) {
    throw StoreError("channel " + name + " served release " + *target.release + " before " +
                     *current + ", but the store no longer holds it; --to ID names another");
  }
  ChannelChange change =
      PointWhileLocked(store, channel, *target.release, *current, options.stand_in);
  change.passed_over = target.passed_over;
  return change;
}

}  // namespace updater::server
