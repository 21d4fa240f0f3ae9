/*
 * Maps releases to the builds they serve, so that rollback decisions compare builds rather than
 * ids. The history is translated to builds, the general rollback search runs on that, and its
 * answer is translated back to release ids. A release without a usable origin file counts as its
 * own build.
 */
#include "server/store/release_origin.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "server/store/release_id.h"
#include "server/store/whole_file.h"

namespace updater::server {

std::string BuildOf(const Store& store, std::string_view id) {
  try {
    const platform::UniqueFd folder = store.OpenRelease(id);
    std::string text = ReadWholeFile(folder.Get(), std::string(kResignedFromFile));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Text that could not be a release id, or that spans lines or holds a space, is ignored, and
    // the id itself is the answer.
    if (IsReleaseId(text) && text.find_first_of(" \n\r") == std::string::npos) return text;
  } catch (const StoreError&) {
  }
  return std::string(id);
}

ChannelHistory HistoryByBuild(const Store& store, const ChannelHistory& history) {
  // Remembers each lookup, so a release that appears many times in the history has its file read
  // once.
  std::map<std::string, std::string, std::less<>> builds;
  const auto build = [&](const std::string& id) -> const std::string& {
    auto found = builds.find(id);
    if (found == builds.end()) found = builds.emplace(id, BuildOf(store, id)).first;
    return found->second;
  };
  ChannelHistory by_build;
  // Keeps the order and number of entries, which lets release_of below use one index for both
  // histories.
  for (const HistoryEntry& entry : history.entries) {
    HistoryEntry read{build(entry.release), std::nullopt};
    if (entry.rolled_back_from) read.rolled_back_from = build(*entry.rolled_back_from);
    by_build.entries.push_back(std::move(read));
  }
  return by_build;
}

RollbackTarget FindRollbackTargetByBuild(const Store& store, const ChannelHistory& history,
                                         const std::optional<std::string>& current,
                                         bool even_if_rolled_back) {
  const ChannelHistory by_build = HistoryByBuild(store, history);
  RollbackTarget target =
      FindRollbackTarget(by_build, current ? std::optional(BuildOf(store, *current)) : std::nullopt,
                         even_if_rolled_back);
  // Each build named by the newest release of it the history holds, as status shows the history.
  const std::vector<std::string> held = store.ReleaseIds();
  // For history A, B, C with C re-signed from A, the builds are A, B, A. Build A then becomes C,
  // or A if C must be held and is gone.
  const auto release_of = [&](const std::string& build, bool must_be_held) {
    // Counts down from the last entry; testing before the decrement ends the loop at 0 without
    // wrapping, also for an empty history.
    for (std::size_t i = history.entries.size(); i-- > 0;) {
      const std::string& id = history.entries[i].release;
      if (by_build.entries[i].release == build &&
          (!must_be_held || std::binary_search(held.begin(), held.end(), id))) {
        return id;
      }
    }
    return build;
  };
  // Releases passed over are only named, so they need not exist any more; the target must, if one
  // of its build does.
  for (std::string& passed : target.passed_over) passed = release_of(passed, false);
  if (target.release) target.release = release_of(*target.release, true);
  return target;
}

void WriteResignedFrom(const std::filesystem::path& staged_release, std::string_view build) {
  const std::filesystem::path path = staged_release / std::string(kResignedFromFile);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << build << '\n';
  // Flushed before the test, so that a failed write of buffered text shows in the stream's state.
  out.flush();
  if (!out) throw StoreError("cannot write " + path.string());
}

}  // namespace updater::server
