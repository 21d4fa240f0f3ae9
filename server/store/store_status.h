// What a store holds, for `update-server status`: each release with when it was published, its
// label, its size, the channels that point at it and whether a running server holds it; each
// channel's history with the marks of rollbacks and where its next rollback goes; the disk the
// store's payloads take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace updater::server {

struct ReleaseStatus {
  std::string id;
  std::optional<std::int64_t> published_at;  // Unix time, from the id
  std::string label;                         // empty when publish was given none
  std::size_t files = 0;
  std::uint64_t bytes = 0;  // payload bytes: what a player with none of the files downloads
  std::vector<std::string> channels;
  bool in_use = false;  // a running server holds it
  std::string problem;  // why its manifest or label cannot be read; empty when they can
};

struct ChannelStatus {
  std::string name;
  std::string release;      // what it points at now
  ChannelHistory history;   // oldest first
  RollbackTarget rollback;  // where `rollback` would take it
  std::string problem;      // why the history cannot be read; empty when it can
};

// The bytes of the store's payloads, each file counted once however many releases link it.
struct DiskUse {
  std::size_t object_files = 0;  // objects/, marks of payloads not worth packing included
  std::uint64_t object_bytes = 0;
  // Payloads in releases/ that are no link of an object (copied when an object had too many
  // links, or by a copy that did not keep links): each is disk of its own.
  std::size_t copied_payloads = 0;
  std::uint64_t copied_payload_bytes = 0;
};

struct StoreOverview {
  std::vector<ReleaseStatus> releases{};  // oldest first
  std::vector<ChannelStatus> channels{};  // by name
  DiskUse disk{};
  std::vector<std::string> warnings{};  // channel links that name no release, or did not read
};

StoreOverview StoreStatus(const Store& store);

// How many of a channel's newest history entries the text shows; JSON has them all.
inline constexpr std::size_t kHistoryShown = 10;

// One release a line, then each channel's history and the disk use, for a person.
std::string StatusText(const StoreOverview& overview);
// {"releases":[{"id":…,"published":…,"published_unix":…,"label":…,"files":…,"bytes":…,
// "channels":[…],"in_use":…,"problem":…}],"channels":[{"name":…,"release":…,"rollback_to":…,
// "problem":…,"history":[{"release":…,"rolled_back":…,"by_rollback_from":…}]}],
// "disk":{"object_files":…,"object_bytes":…,"copied_payloads":…,"copied_payload_bytes":…}},
// for a script.
std::string StatusJson(const StoreOverview& overview);

}  // namespace updater::server
