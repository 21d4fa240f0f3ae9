// update-server prune, rollback, promote, status and verify: the commands that steer and check a
// store.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "server/commands.h"
#include "server/publish/signed_release.h"
#include "server/publish/update_cost.h"
#include "server/store/channels.h"
#include "server/store/prune.h"
#include "server/store/release_origin.h"
#include "server/store/store_status.h"
#include "server/store/verify.h"

namespace updater::server {
namespace {

// Warnings go to stderr and results to stdout, so a script reading the output gets only what was
// removed or kept.
void PrintPrune(const PruneSummary& summary) {
  for (const auto& warning : summary.warnings)
    std::fprintf(stderr, "warning: %s\n", warning.c_str());
  for (const auto& id : summary.removed) std::printf("removed release %s\n", id.c_str());
  for (const auto& name : summary.leftovers) {
    std::printf("removed %s, left by a publish that did not finish\n", name.c_str());
  }
  for (const auto& id : summary.in_use) {
    std::printf("kept release %s: a server still serves it\n", id.c_str());
  }
  for (const auto& [id, channels] : summary.kept_for_rollback) {
    std::string names;
    // The separator goes before every name but the first: channels a, b and c give "a, b, c".
    for (const auto& channel : channels) names += (names.empty() ? "" : ", ") + channel;
    std::printf("kept release %s: a rollback of %s goes back to it\n", id.c_str(), names.c_str());
  }
  std::printf("removed %zu payloads, %llu bytes\n", summary.payloads_removed,
              static_cast<unsigned long long>(summary.bytes_freed));
}

}  // namespace

int RunPrune(Arguments& arguments) {
  std::filesystem::path store;
  // There is no default: a missing --keep and a --keep of 0 are both refused below, so a prune
  // runs only with a number the operator typed.
  std::optional<std::size_t> keep;
  while (!arguments.Done()) {
    const std::string item = arguments.Take();
    if (item == "--store") {
      store = arguments.ValueOf(item);
    } else if (item == "--keep") {
      keep = arguments.NumberOf(item, 1'000'000);
    } else {
      throw UsageError("prune does not take " + item);
    }
  }
  if (store.empty() || !keep || *keep == 0)
    throw UsageError("prune needs --store and --keep N (1 or more)");
  PrintPrune(Prune(Store(store), *keep));
  return 0;
}

namespace {

// Called once the channel has moved, so everything here reports and nothing can stop the change.
// `signed_change` says whether --sign was given; only without it is UnsignedChangeWarning asked
// about the move.
void PrintChange(const Store& store, std::string_view channel, const ChannelChange& change,
                 bool signed_change) {
  if (!signed_change) {
    if (auto warning = UnsignedChangeWarning(store, channel, change.from, change.to)) {
      std::fprintf(stderr, "warning: %s\n", warning->c_str());
    }
  }
  // A string_view need not end in a null character, which %s relies on, so the name is copied into
  // a string that lives until the call returns.
  std::printf("channel %s: release %s (was %s)\n", std::string(channel).c_str(), change.to.c_str(),
              change.from ? change.from->c_str() : "none");
  // The two ids differ when the channel points at a re-signed release; the operator is then told
  // which release its files come from.
  if (const std::string build = BuildOf(store, change.to); build != change.to) {
    std::printf("release %s serves the files of release %s, signed for channel %s\n",
                change.to.c_str(), build.c_str(), std::string(channel).c_str());
  }
  for (const auto& id : change.passed_over) {
    std::printf("passed over release %s: the channel was rolled back from it before\n", id.c_str());
  }
}

// What the channel's move from `from` to `to` costs its players, and what they keep of `from`;
// a manifest that cannot be read is warned of, since the channel has changed all the same.
void PrintCost(const Store& store, std::string_view channel, const std::optional<std::string>& from,
               const std::string& to) {
  try {
    std::fputs(DescribeCost(CostOfMove(store, channel, from, to)).c_str(), stdout);
  } catch (const StoreError& error) {
    std::fprintf(stderr, "warning: no update cost: %s\n", error.what());
  }
}

// Reads the flags a command that steers or checks the store takes; each takes only its own.
struct StoreFlags {
  std::filesystem::path store;
  // A command run without --channel acts on this one, so rollback and promote change the live
  // channel unless told otherwise.
  std::string channel{kLiveChannel};
  std::string to;
  std::string from;
  bool json = false;
  bool dry_run = false;
  unsigned threads = 0;
  bool even_if_rolled_back = false;
  bool any_release = false;
  SigningFiles signing;
};

// One parser serves four commands, and `takes` decides which flags each accepts beside --store. A
// new flag needs both an entry in its command's list and a branch below: with the entry alone it
// would be accepted and do nothing, and a value after it would be read as the next flag.
StoreFlags TakeStoreFlags(Arguments& arguments, std::string_view command,
                          std::initializer_list<std::string_view> takes) {
  StoreFlags flags;
  while (!arguments.Done()) {
    const std::string item = arguments.Take();
    if (std::find(takes.begin(), takes.end(), item) == takes.end() && item != "--store") {
      throw UsageError(std::string(command) + " does not take " + item);
    }
    if (item == "--store") flags.store = arguments.ValueOf(item);
    if (item == "--channel") flags.channel = arguments.ValueOf(item);
    if (item == "--to") flags.to = arguments.ValueOf(item);
    if (item == "--from") flags.from = arguments.ValueOf(item);
    if (item == "--json") flags.json = true;
    if (item == "--even-if-rolled-back") flags.even_if_rolled_back = true;
    if (item == "--any-release") flags.any_release = true;
    if (item == "--dry-run") flags.dry_run = true;
    if (item == "--threads") flags.threads = static_cast<unsigned>(arguments.NumberOf(item, 1024));
    if (item == "--sign") flags.signing.key = arguments.ValueOf(item);
    // Each --endorsement adds to the list, in the order given; for the other flags that take a
    // value, the last one given wins.
    if (item == "--endorsement") flags.signing.endorsements.push_back(arguments.ValueOf(item));
  }
  // Checked after the loop, so that the flags may come in any order: --endorsement before --sign
  // is fine.
  if (flags.signing.key.empty() && !flags.signing.endorsements.empty())
    throw UsageError("--endorsement goes with --sign KEYFILE");
  if (flags.store.empty()) throw UsageError(std::string(command) + " needs --store");
  if (!IsChannelName(flags.channel)) throw UsageError("no channel is called " + flags.channel);
  return flags;
}

// Re-signs the release a change points the channel at (see ResignRelease); nothing without --sign.
// The key is read here, before the change waits for the store's lock.
ReleaseStandIn SignedStandIn(const Store& store, const SigningFiles& signing) {
  if (signing.key.empty()) return {};
  // The lambda outlives this function, so it shares ownership of the signer, and copies of it use
  // the same one. The store is held by reference only: the caller's Store must live until the
  // change is done.
  auto signer = std::make_shared<ReleaseSigner>(ReleaseSigner::FromFiles(signing));
  return [&store, signer](std::string_view id, std::string_view channel) {
    return ResignRelease(store, *signer, id, channel);
  };
}

}  // namespace

int RunRollback(Arguments& arguments) {
  const StoreFlags flags = TakeStoreFlags(
      arguments, "rollback",
      {"--channel", "--to", "--even-if-rolled-back", "--any-release", "--sign", "--endorsement"});
  if (flags.any_release && flags.to.empty()) throw UsageError("--any-release goes with --to ID");
  RollbackOptions options;
  // Without --to the option keeps its default, and the choice of release is left to Rollback.
  if (!flags.to.empty()) options.to = flags.to;
  options.even_if_rolled_back = flags.even_if_rolled_back;
  options.any_release = flags.any_release;
  const Store store(flags.store);
  options.stand_in = SignedStandIn(store, flags.signing);
  const ChannelChange change = Rollback(store, flags.channel, options);
  // The reports use the ids in `change`, not the one asked for: with --sign the channel may end at
  // a re-signed release with an id of its own.
  PrintChange(store, flags.channel, change, !flags.signing.key.empty());
  PrintCost(store, flags.channel, change.from, change.to);
  return 0;
}

// Points --channel at the release that --from points at now. With --dry-run it returns before
// PointChannel is reached, having printed only the cost and the move it would make.
int RunPromote(Arguments& arguments) {
  const StoreFlags flags = TakeStoreFlags(
      arguments, "promote", {"--channel", "--from", "--dry-run", "--sign", "--endorsement"});
  if (flags.from.empty()) throw UsageError("promote needs --from CHANNEL");
  if (flags.dry_run && !flags.signing.key.empty())
    throw UsageError("--dry-run signs nothing: it does not take --sign");
  const Store store(flags.store);
  // Read once: the dry run and the change both work from this id, even if the source channel moves
  // meanwhile.
  const auto id = store.Current(flags.from);
  if (!id) throw StoreError("channel " + flags.from + " points at no release");
  if (flags.dry_run) {
    // An empty value means the channel points at nothing yet; it is passed on as such to the cost
    // and printed as "none".
    const auto now = store.Current(flags.channel);
    PrintCost(store, flags.channel, now, *id);
    std::printf("dry run: channel %s would point at release %s (now %s); nothing changed\n",
                flags.channel.c_str(), id->c_str(), now ? now->c_str() : "none");
    return 0;
  }
  const ChannelChange change =
      PointChannel(store, flags.channel, *id, SignedStandIn(store, flags.signing));
  PrintChange(store, flags.channel, change, !flags.signing.key.empty());
  PrintCost(store, flags.channel, change.from, change.to);
  return 0;
}

// Warnings go to stderr, so that with --json the standard output holds the JSON text alone.
int RunStatus(Arguments& arguments) {
  const StoreFlags flags = TakeStoreFlags(arguments, "status", {"--json"});
  const StoreOverview status = StoreStatus(Store(flags.store));
  for (const auto& warning : status.warnings)
    std::fprintf(stderr, "warning: %s\n", warning.c_str());
  const std::string text = flags.json ? StatusJson(status) : StatusText(status);
  // Written by length, not as a format: a '%' in the text is printed as it stands.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// The exit code carries the verdict for scripts: 0 when no problem was found, 1 when there was at
// least one. Problems go to stdout, since they are this command's result.
int RunVerify(Arguments& arguments) {
  const StoreFlags flags = TakeStoreFlags(arguments, "verify", {"--threads"});
  const VerifyReport report = Verify(Store(flags.store), flags.threads);
  for (const auto& problem : report.problems) std::printf("%s\n", problem.c_str());
  // The summary comes last, after one line for each problem: with two problems it starts with
  // "DAMAGED" and ends with "2 problems".
  std::printf("%s: %zu objects, %zu releases, %llu bytes read; %zu problems\n",
              report.problems.empty() ? "intact" : "DAMAGED", report.objects, report.releases,
              static_cast<unsigned long long>(report.bytes_read), report.problems.size());
  return report.problems.empty() ? 0 : 1;
}

}  // namespace updater::server
