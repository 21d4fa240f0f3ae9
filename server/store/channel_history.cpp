/*
 * Turns a channel's log text into entries and an entry back into its line, and picks from the
 * entries the release a rollback goes to. Parsing and writing share one marker text, so a line
 * written from valid ids reads back as the same entry. Nothing here touches the disk or the links:
 * the caller passes in both the text and the current release.
 */
#include "server/store/channel_history.h"

#include <algorithm>

#include "server/store/release_id.h"

namespace updater::server {
namespace {

constexpr std::string_view kRolledBackFrom = " rolled back from ";

}  // namespace

bool ChannelHistory::RolledBackFrom(std::string_view id) const {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const HistoryEntry& entry) { return entry.rolled_back_from == id; });
}

bool ChannelHistory::Served(std::string_view id) const {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const HistoryEntry& entry) { return entry.release == id; });
}

ChannelHistory ParseHistory(std::string_view text) {
  ChannelHistory history;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // A last line without a line break is still read; `start` then lands past the end of the text
    // and ends the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    HistoryEntry entry;
    if (const auto mark = line.find(kRolledBackFrom); mark != std::string_view::npos) {
      entry.release = line.substr(0, mark);
      entry.rolled_back_from = std::string(line.substr(mark + kRolledBackFrom.size()));
      if (!IsReleaseId(*entry.rolled_back_from) ||
          entry.rolled_back_from->find(' ') != std::string::npos) {
        continue;
      }
    } else {
      entry.release = line;
    }
    // A mark cut short, such as "ID rolled ba", does not match the marker, so the whole line lands
    // in `release` and its spaces get it dropped here.
    if (!IsReleaseId(entry.release) || entry.release.find(' ') != std::string::npos) continue;
    history.entries.push_back(std::move(entry));
  }
  return history;
}

std::string HistoryLine(const HistoryEntry& entry) {
  std::string line = entry.release;
  if (entry.rolled_back_from) line += std::string(kRolledBackFrom) + *entry.rolled_back_from;
  return line + "\n";
}

RollbackTarget FindRollbackTarget(const ChannelHistory& history,
                                  const std::optional<std::string>& current,
                                  bool even_if_rolled_back) {
  std::vector<std::string> served;
  for (const HistoryEntry& entry : history.entries) served.push_back(entry.release);
  // With entries A, B and a link to C this gives A, B, C, so the walk below starts at B.
  if (current && (served.empty() || served.back() != *current)) served.push_back(*current);
  RollbackTarget target;
  // Back from the entry before the one served now; the release served now may stand earlier too
  // (it was served, left and returned to), and going to it is no change.
  for (std::size_t i = served.size() - std::min<std::size_t>(served.size(), 1); i-- > 0;) {
    // Example: A, B, C, then B again after a rollback from C. The walk starts at C, passes it over
    // as rolled back from, skips B as current and settles on A.
    const std::string& id = served[i];
    if (id == current) continue;
    if (!even_if_rolled_back && history.RolledBackFrom(id)) {
      if (std::find(target.passed_over.begin(), target.passed_over.end(), id) ==
          target.passed_over.end()) {
        target.passed_over.push_back(id);
      }
      continue;
    }
    target.release = id;
    break;
  }
  return target;
}

}  // namespace updater::server
