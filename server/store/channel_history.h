// A channel's history: the releases it served, oldest first, kept in STORE/channels/C.log (also
// for live). One line for each time the channel was pointed at a release: the id alone, or
// "ID rolled back from FROM" when a rollback pointed it there. A release a rollback left is thereby
// marked: no later rollback returns to it unless the studio says so. A log written before marks
// existed is ids alone and reads as a history without marks; a tool that knows ids only skips a
// rollback's line as an id the store does not hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater::server {

struct HistoryEntry {
  std::string release;
  std::optional<std::string> rolled_back_from;  // set when a rollback pointed the channel here

  bool operator==(const HistoryEntry&) const = default;
};

struct ChannelHistory {
  std::vector<HistoryEntry> entries;  // oldest first

  // A rollback left this release.
  bool RolledBackFrom(std::string_view id) const;
  // The channel pointed at this release at some time.
  bool Served(std::string_view id) const;
};

// The log's text; a line that is neither form (one cut short by a power cut) is skipped.
ChannelHistory ParseHistory(std::string_view text);
// The entry's line in the log, line break included.
std::string HistoryLine(const HistoryEntry& entry);

// Where a rollback of the channel would go: the release it served immediately before the one it
// serves now, passing over releases that rollbacks left unless `even_if_rolled_back`.
struct RollbackTarget {
  std::optional<std::string> release;    // nothing when there is none
  std::vector<std::string> passed_over;  // releases rolled back from before, newest first
};
// `current` is what the channel's link names now; a history whose last entry is another release
// (a change cut short before its line was written) is read as if `current` came last.
RollbackTarget FindRollbackTarget(const ChannelHistory& history,
                                  const std::optional<std::string>& current,
                                  bool even_if_rolled_back);

}  // namespace updater::server
