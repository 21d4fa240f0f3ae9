#include "server/publish.h"

#include <algorithm>
#include <thread>

#include "platform/unique_fd.h"
#include "server/object_store.h"
#include "server/prune.h"
#include "server/release_writer.h"
#include "server/source_walk.h"
#include "server/store.h"

namespace updater::server {

PublishSummary Publish(const PublishOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  if (options.level < 1 || options.level > 9) throw PublishError("--level takes 1 to 9");
  const Store store(options.store);
  store.Create();
  const platform::UniqueFd lock = store.LockForWriting();

  PublishSummary summary;
  const SourceFolder source(options, summary.warnings);
  const std::vector<SourceFile>& files = source.Files();
  const unsigned threads =
      options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  const std::vector<PreparedFile> prepared = PrepareAll(store, source, options.level, threads);
  summary.release = WriteRelease(store, prepared);
  store.MakeCurrent(summary.release);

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
  if (options.keep) PruneWhileLocked(store, *options.keep);
  summary.time = std::chrono::steady_clock::now() - start;
  return summary;
}

}  // namespace updater::server
