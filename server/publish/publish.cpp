#include "server/publish/publish.h"

#include <algorithm>
#include <thread>

#include "platform/unique_fd.h"
#include "server/publish/payload_preparer.h"
#include "server/publish/release_writer.h"
#include "server/publish/source_walk.h"
#include "server/publish/updater_note.h"
#include "server/store/prune.h"
#include "server/store/store.h"
#include "server/store/store_owner.h"

namespace updater::server {
namespace {

// What the new release costs the channel's players, against what they hold now; a release they
// hold that cannot be read is warned of, and the release costs what a first install does.
UpdateCost CostForPlayers(const Store& store, std::string_view channel,
                          const std::vector<PreparedFile>& prepared,
                          std::vector<std::string>& warnings) {
  std::vector<ManifestEntry> entries;
  entries.reserve(prepared.size());
  for (const PreparedFile& file : prepared) entries.push_back(file.entry);
  std::optional<HeldRelease> held;
  try {
    held = HeldByPlayers(store, channel, store.Current(channel));
  } catch (const StoreError& error) {
    warnings.push_back(std::string("no update cost: ") + error.what());
  }
  UpdateCost cost = CostOfUpdate(std::move(held), entries);
  if (auto warning = OneFileWarning(cost)) warnings.push_back(std::move(*warning));
  return cost;
}

}  // namespace

PublishSummary Publish(const PublishOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  if (options.level < 1 || options.level > 9) throw PublishError("--level takes 1 to 9");
  const Store store(options.store);
  // A bad channel name stops the publish before it starts.
  store.RefuseNewChannelClash(options.channel);
  platform::UniqueFd lock;
  if (!options.dry_run) {
    RefuseAnotherUsersStore(store, "publish");
    store.Create();
    lock = store.LockForWriting();
  }

  PublishSummary summary;
  const SourceFolder source(options, summary.warnings);
  const std::vector<SourceFile>& files = source.Files();
  NoteTheUpdater(files, summary.notes, summary.warnings);
  const unsigned threads =
      options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  const std::vector<PreparedFile> prepared =
      PreparePayloads(store, source, options.level, threads, !options.dry_run);
  summary.cost = CostForPlayers(store, options.channel, prepared, summary.warnings);
  if (!options.dry_run) {
    summary.release = WriteRelease(store, prepared, options.label);
    store.MakeCurrent(summary.release, options.channel);
  }

  summary.files = files.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    summary.bytes += files[i].size;
    summary.payload_bytes += prepared[i].entry.payload_size;
    if (prepared[i].entry.packed) {
      ++summary.packed_files;
      summary.packed_bytes += prepared[i].entry.payload_size;
    }
    summary.packed_now += prepared[i].packed_now ? 1 : 0;
    summary.stored_now += prepared[i].stored_now;
  }
  if (options.keep && !options.dry_run) {
    for (auto& warning : PruneWhileLocked(store, *options.keep).warnings) {
      summary.warnings.push_back(std::move(warning));
    }
  }
  summary.time = std::chrono::steady_clock::now() - start;
  return summary;
}

}  // namespace updater::server
