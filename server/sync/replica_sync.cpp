#include "server/sync/replica_sync.h"

#include <filesystem>

#include "server/store/channels.h"
#include "server/store/release_files.h"
#include "server/store/store.h"
#include "server/store/store_owner.h"
#include "server/sync/child_process.h"
#include "server/sync/rsync_runs.h"

namespace updater::server {
namespace {

std::string Bytes(const std::optional<std::uint64_t>& bytes) {
  return bytes ? std::to_string(*bytes) + " bytes sent" : "bytes sent not reported";
}

// What the replicas will point at, each checked whole here first (manifest read, every payload
// there at its size): a store whose channel leads nowhere is not copied at all.
std::string CheckedChannels(const Store& store) {
  const ChannelLinks links = ReadChannelLinks(store);
  if (!links.unreadable.empty()) throw StoreError(links.unreadable.front() + "; nothing synced");
  if (!links.skipped.empty()) throw StoreError(links.skipped.front() + "; nothing synced");
  std::string listed;
  for (const auto& [channel, id] : links.releases) {
    try {
      ReadReleaseCheckingPayloads(store.OpenRelease(id).Get(), id);
    } catch (const StoreError& error) {
      throw StoreError("channel " + channel + " points at a release that cannot be served: " +
                       error.what() + "; nothing synced");
    }
    listed += (listed.empty() ? "" : ", ") + channel + " at " + id;
  }
  return listed.empty() ? "no channel points at a release yet" : listed;
}

// One rsync run; false, with the reason in `failure`, when it did not end well.
bool Copy(const std::vector<std::string>& arguments, std::optional<std::uint64_t>& bytes,
          std::string& failure, const std::string& what) {
  const ChildOutcome outcome = RunChild(arguments, ChildSetup{true, {}});
  bytes = TotalBytesSent(outcome.output);
  if (outcome.Succeeded()) return true;
  failure = what + " failed: rsync " + outcome.Describe();
  return false;
}

}  // namespace

std::vector<ReplicaOutcome> SyncReplicas(const SyncRequest& request,
                                         const std::function<void(const std::string&)>& say) {
  const Store store(request.store);
  // Checked before the lock, which would make a lock file in any folder it is given.
  if (!std::filesystem::is_directory(store.Objects()))
    throw StoreError(store.Root().string() + " is no store: it has no objects/ folder");
  RefuseAnotherUsersStore(store, "sync");
  const auto lock = store.LockForWriting();
  const std::string channels = CheckedChannels(store);
  say("store " + store.Root().string() + ": " + channels);

  std::vector<ReplicaOutcome> outcomes;
  bool all_copied = true;
  for (const auto& destination : request.destinations) {
    ReplicaOutcome& replica = outcomes.emplace_back();
    replica.destination = destination;
    if (Copy(ContentCopy(store.Root(), destination), replica.content_bytes, replica.failure,
             "copying objects and releases")) {
      say("replica " + destination + ": objects and releases copied, " +
          Bytes(replica.content_bytes));
    } else {
      all_copied = false;
    }
  }
  // A replica is switched only when every one holds the releases: players never meet two builds.
  for (auto& replica : outcomes) {
    if (!all_copied) {
      if (replica.failure.empty())
        replica.failure = "channels not switched, as another replica's copy failed";
      continue;
    }
    replica.switched = Copy(ChannelCopy(store.Root(), replica.destination), replica.channel_bytes,
                            replica.failure, "switching channels");
    if (replica.switched) {
      say("replica " + replica.destination + ": channels switched, " +
          Bytes(replica.channel_bytes));
    }
  }
  if (request.reload.empty()) return outcomes;
  for (auto& replica : outcomes) {
    if (!replica.switched) continue;
    const std::vector<std::string> command = {"/bin/sh", "-c", request.reload,
                                              "update-server-sync"};
    const std::vector<std::string> environment = {
        "UPDATE_SERVER_REPLICA=" + replica.destination,
        "UPDATE_SERVER_REPLICA_HOST=" + ReplicaHost(replica.destination)};
    const ChildOutcome outcome = RunChild(command, ChildSetup{false, environment});
    replica.reloaded = outcome.Succeeded();
    if (replica.reloaded) {
      say("replica " + replica.destination + ": reloaded");
    } else {
      replica.failure = "the reload command failed: " + outcome.Describe();
    }
  }
  return outcomes;
}

}  // namespace updater::server
