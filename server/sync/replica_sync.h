// Copying a store to its replicas: every replica gets the objects and releases first, and only
// when all of them hold those whole are their channels switched, each replica then reloaded by the
// operator's command. The store's writing lock is held from start to end, so no publish, prune or
// channel change runs meanwhile (they wait), and two syncs of one store take turns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace updater::server {

struct SyncRequest {
  std::filesystem::path store;
  std::vector<std::string> destinations;  // as rsync takes them: host:path, rsync://…, a path
  // Run by /bin/sh once for each replica whose channels were switched, with UPDATE_SERVER_REPLICA
  // (the destination) and UPDATE_SERVER_REPLICA_HOST (its host; empty for a local path) in its
  // environment. Nothing from the store is ever put into it. Empty: no reload.
  std::string reload;
};

struct ReplicaOutcome {
  std::string destination;
  std::optional<std::uint64_t> content_bytes;  // what rsync sent for objects and releases
  std::optional<std::uint64_t> channel_bytes;  // and for the channels
  bool switched = false;
  bool reloaded = false;
  std::string failure;  // empty when every step went well
};

// Throws StoreError, with nothing copied, when the store cannot be read, a channel's link names no
// release it holds whole, or the store belongs to another user (its lock is the owner's to make:
// see store_owner.h). Otherwise says each step through `say` as it ends and returns
// each replica's outcome.
std::vector<ReplicaOutcome> SyncReplicas(const SyncRequest& request,
                                         const std::function<void(const std::string&)>& say);

}  // namespace updater::server
