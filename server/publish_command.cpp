// update-server publish: a build folder into the store, with the cost of the update.
#include <cstdio>

#include "server/commands.h"
#include "server/publish/publish.h"
#include "server/store/release_label.h"

namespace updater::server {

// Reads the arguments in one pass, then checks those that depend on each other, and only then
// calls Publish, so a usage error leaves as UsageError before any publishing begins. A dry run
// goes through the same Publish call as a real one and differs here just in its closing line; both
// return 0.
int RunPublish(Arguments& arguments) {
  PublishOptions options;
  while (!arguments.Done()) {
    const std::string item = arguments.Take();
    if (item == "--store") {
      options.store = arguments.ValueOf(item);
    } else if (item == "--cp1251-names") {
      options.names = NameBytes::Windows1251;
    } else if (item == "--exclude") {
      options.excludes.push_back(arguments.ValueOf(item));
    } else if (item == "--allow-unstorable-names") {
      options.allow_unstorable_names = true;
    } else if (item == "--dry-run") {
      options.dry_run = true;
    } else if (item == "--level") {
      options.level = static_cast<int>(arguments.NumberOf(item, 9));
    } else if (item == "--keep") {
      options.keep = arguments.NumberOf(item, 1'000'000);
    } else if (item == "--threads") {
      options.threads = static_cast<unsigned>(arguments.NumberOf(item, 1024));
    } else if (item == "--channel") {
      options.channel = arguments.ValueOf(item);
    } else if (item == "--label") {
      options.label = arguments.ValueOf(item);
      // An empty answer means the label will do. A bad label is refused as soon as it is read,
      // before later arguments are looked at.
      const std::string problem = LabelProblem(options.label);
      if (!problem.empty()) throw UsageError("--label: " + problem);
    } else if (item == "--sign") {
      options.signing.key = arguments.ValueOf(item);
    } else if (item == "--endorsement") {
      options.signing.endorsements.push_back(arguments.ValueOf(item));
    } else if (item.starts_with("--") || !options.source.empty()) {
      // Reached by an unknown option and by a second plain argument: for "build other", build
      // becomes the source and other is refused here.
      throw UsageError("publish does not take " + item);
    } else {
      options.source = item;
    }
  }
  if (options.store.empty() || options.source.empty())
    throw UsageError("publish needs --store and SOURCE");
  // An unset keep passes; a 0 is refused.
  if (options.keep && *options.keep == 0) throw UsageError("--keep takes 1 or more");
  // Waits until the loop is over because --endorsement may come before --sign.
  if (options.signing.key.empty() && !options.signing.endorsements.empty())
    throw UsageError("--endorsement goes with --sign KEYFILE");
  const PublishSummary summary = Publish(options);
  // Warnings go to stderr, apart from the cost, notes and summary on stdout, so redirecting the
  // report does not hide them.
  for (const auto& warning : summary.warnings)
    std::fprintf(stderr, "warning: %s\n", warning.c_str());
  std::fputs(DescribeCost(summary.cost).c_str(), stdout);
  for (const auto& note : summary.notes) std::printf("note: %s\n", note.c_str());
  if (options.dry_run) {
    // The casts give %llu the exact type it needs, whatever integer type the summary uses.
    std::printf(
        "dry run: nothing published, the store is unchanged; %zu files, %llu bytes to send "
        "in all; %.2f s\n",
        summary.files, static_cast<unsigned long long>(summary.payload_bytes),
        summary.time.count());
    return 0;
  }
  std::printf(
      "published release %s: %zu files, %llu bytes; %zu packed into %llu bytes; %llu bytes to "
      "send in all; %zu packed now, %llu bytes stored now; %.2f s\n",
      summary.release.c_str(), summary.files, static_cast<unsigned long long>(summary.bytes),
      summary.packed_files, static_cast<unsigned long long>(summary.packed_bytes),
      static_cast<unsigned long long>(summary.payload_bytes), summary.packed_now,
      static_cast<unsigned long long>(summary.stored_now), summary.time.count());
  return 0;
}

}  // namespace updater::server
