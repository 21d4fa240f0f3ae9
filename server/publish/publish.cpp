#include "server/publish/publish.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "platform/unique_fd.h"
#include "server/publish/payload_preparer.h"
#include "server/publish/release_writer.h"
#include "server/publish/signed_release.h"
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

// What the index vouches for: every file of the build, its content's size and SHA-256 (the name
// of its payload's object begins with it) and its checksum text.
std::vector<IndexedFile> IndexedFiles(const std::vector<SourceFile>& files,
                                      const std::vector<PreparedFile>& prepared) {
  std::vector<IndexedFile> indexed;
  indexed.reserve(prepared.size());
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (IsReleaseIndexName(prepared[i].entry.name)) {
      throw PublishError(files[i].shown + ": a file named as the index (" +
                         std::string(kReleaseIndexName) +
                         ") cannot be in a signed release: the index would overwrite it in the "
                         "players' folders, or it the index; rename it");
    }
    indexed.push_back({prepared[i].entry.name, files[i].size, prepared[i].object.substr(0, 64),
                       prepared[i].entry.checksum_text});
  }
  return indexed;
}

}  // namespace

PublishSummary Publish(const PublishOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  if (options.level < 1 || options.level > 9) throw PublishError("--level takes 1 to 9");
  const Store store(options.store);
  // A bad channel name stops the publish before it starts.
  store.RefuseNewChannelClash(options.channel);
  // A key that cannot sign stops the publish before it reads a file.
  std::optional<ReleaseSigner> signer;
  if (!options.signing.key.empty()) signer = ReleaseSigner::FromFiles(options.signing);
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
  // A signed release lists its index first; its id is chosen now, since the index names it.
  std::optional<PreparedFile> index;
  std::optional<std::string> id;
  if (signer) {
    const std::vector<IndexedFile> indexed = IndexedFiles(files, prepared);
    const std::int64_t now = std::time(nullptr);
    id = NextIdOf(store, now);
    index = MakeIndexPayload(store, *signer, *id, options.channel, now, indexed, !options.dry_run);
  }
  std::vector<PreparedFile> listed;
  listed.reserve(prepared.size() + 1);
  if (index) listed.push_back(*index);
  listed.insert(listed.end(), prepared.begin(), prepared.end());
  summary.cost = CostForPlayers(store, options.channel, listed, summary.warnings);
  if (!options.dry_run) {
    std::optional<std::string> before;
    try {
      if (!signer) before = store.Current(options.channel);
    } catch (const StoreError&) {
      // Warned of with the cost; a channel that leads nowhere held no signed release.
    }
    summary.release = WriteRelease(store, listed, options.label, id);
    store.MakeCurrent(summary.release, options.channel);
    if (!signer) {
      if (auto warning = UnsignedChangeWarning(store, options.channel, before, summary.release)) {
        summary.warnings.push_back(std::move(*warning));
      }
    }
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
  if (index) {
    ++summary.files;
    summary.bytes += index->entry.payload_size;
    summary.payload_bytes += index->entry.payload_size;
    summary.stored_now += index->stored_now;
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
