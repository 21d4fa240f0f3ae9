// update-server sync: the store copied to its replicas, their channels switched, each reloaded.
#include <cstdio>

#include "server/commands.h"
#include "server/sync/replica_sync.h"

namespace updater::server {

// Options and destinations may come in any order, and a repeated --store or --reload overwrites
// the earlier value.
int RunSync(Arguments& arguments) {
  SyncRequest request;
  while (!arguments.Done()) {
    const std::string item = arguments.Take();
    if (item == "--store") {
      request.store = arguments.ValueOf(item);
    } else if (item == "--reload") {
      request.reload = arguments.ValueOf(item);
    } else if (item.starts_with("-")) {
      // A destination can't begin with a dash: anything such that isn't a known option ends the
      // run here.
      throw UsageError("sync does not take " + item);
    } else {
      request.destinations.push_back(item);
    }
  }
  if (request.store.empty() || request.destinations.empty())
    throw UsageError("sync needs --store and at least one DEST");
  // Flushing after each line shows progress at once even when stdout is a pipe.
  const auto outcomes = SyncReplicas(request, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  // With three outcomes and one failure this prints "2 of 3 replicas synced" and returns 1.
  int failed = 0;
  for (const auto& replica : outcomes) {
    if (replica.failure.empty()) continue;
    std::fprintf(stderr, "replica %s: %s\n", replica.destination.c_str(), replica.failure.c_str());
    ++failed;
  }
  std::printf("%zu of %zu replicas synced\n", outcomes.size() - failed, outcomes.size());
  return failed == 0 ? 0 : 1;
}

}  // namespace updater::server
