// A release made by re-signing another (a signed rollback or promote) serves that release's files
// under a new index: releases stay immutable, so the new index makes a new release, its payloads
// links of the same objects. Its file `resigned-from` names the release it serves the files of
// (the first of a chain: re-signing a re-signed release names the original), so that a channel's
// history is read by build: a rollback from a re-signed release never goes "back" to the build
// it serves, and a release rolled back from marks its build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/store/store.h"

namespace updater::server {

inline constexpr std::string_view kResignedFromFile = "resigned-from";

// The release whose files release `id` serves: the one its `resigned-from` names, or `id` itself
// (a release published from a build, one whose folder is gone, or whose file no store wrote).
std::string BuildOf(const Store& store, std::string_view id);
// The history with every release read as its build (see above).
ChannelHistory HistoryByBuild(const Store& store, const ChannelHistory& history);
// Where a rollback of the channel goes (FindRollbackTarget), the history read by build: the
// release it names is the newest one of the history of that build that the store holds (the
// build itself when it holds none).
RollbackTarget FindRollbackTargetByBuild(const Store& store, const ChannelHistory& history,
                                         const std::optional<std::string>& current,
                                         bool even_if_rolled_back);
// Writes `resigned-from` naming `build` into a release folder being staged.
void WriteResignedFrom(const std::filesystem::path& staged_release, std::string_view build);

}  // namespace updater::server
