/*
 * Spots a player being sent the same file again. Sent hashes player, release and name into a key,
 * looks it up in one slot of the table under that slot's stripe lock, and notes a repeat in the
 * stripe's own map. A map that has grown full is swapped out and folded into the shared counts
 * once the stripe lock is released. ByRelease and TopFiles fold every stripe first, then copy the
 * counts under their lock and sort the copy outside it.
 */
#include "server/serve/repeat_fetches.h"

#include <algorithm>
#include <functional>

namespace updater::server {
namespace {

constexpr std::size_t kWays = 4;

std::uint64_t Mix(std::uint64_t hash, std::string_view part) {
  // Each part's hash folded in with the boost-style combination, so order and boundaries count.
  const std::uint64_t h = std::hash<std::string_view>{}(part);
  return hash ^ (h + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2));
}

}  // namespace

// Rounds up to whole slots: 5 remembered gives (5 + 3) / 4 = 2 slots, room for 8 fetches. There is
// at least one, since Sent takes a remainder by slots_.
RepeatFetches::RepeatFetches(std::chrono::seconds window, std::size_t remembered)
    : window_(window), slots_(std::max<std::size_t>(1, (remembered + kWays - 1) / kWays)) {}

bool RepeatFetches::Sent(std::string_view player, std::string_view release, std::string_view name,
                         Clock::time_point now) {
  std::uint64_t key = Mix(Mix(Mix(0, player), release), name);
  key |= 1;  // never the empty key
  const std::int64_t at =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::call_once(table_made_, [this] { fetches_.resize(slots_ * kWays); });
  // Bit 0 is set in every key, so it is shifted out: with an even slot count, key % slots_ would
  // reach the odd slots alone.
  const std::size_t slot_index = (key >> 1) % slots_;
  Stripe& stripe = stripes_[slot_index % kStripes];
  Gathered full;
  bool repeat = false;
  {
    const std::lock_guard lock(stripe.mutex);
    Fetch* const slot = &fetches_[slot_index * kWays];
    Fetch* oldest = slot;
    Fetch* found = nullptr;
    for (Fetch* fetch = slot; fetch != slot + kWays; ++fetch) {
      if (fetch->key == key) {
        found = fetch;
        break;
      }
      // An empty entry beats the oldest and then keeps its place: with times 50, 20, empty, 10 the
      // pick moves from 50 to 20 to the empty one and stays there.
      if (fetch->key == 0 || (oldest->key != 0 && fetch->at < oldest->at)) oldest = fetch;
    }
    if (found == nullptr) {
      *oldest = {key, at};
      return false;
    }
    repeat = at - found->at < window_.count();
    // Stored for a fetch outside the window too, so the window runs from the latest fetch, not the
    // first.
    found->at = at;
    if (!repeat) return false;
    // One buffer a thread for the look-up: a repeat of a file already gathered allocates nothing.
    thread_local std::string file;
    file.assign(release).append(1, '\0').append(name);
    auto gathered = stripe.gathered.find(file);
    if (gathered == stripe.gathered.end())
      gathered = stripe.gathered.emplace(file, Counted{}).first;
    ++gathered->second.repeats;
    // One counter for all stripes, so that Fold can order releases whose repeats came through
    // different ones.
    gathered->second.touched = ++touches_;
    if (stripe.gathered.size() >= kGatheredAtMost) full.swap(stripe.gathered);
  }
  if (!full.empty()) Fold(std::move(full));
  return true;
}

void RepeatFetches::FoldAll() const {
  for (Stripe& stripe : stripes_) {
    Gathered gathered;
    {
      const std::lock_guard lock(stripe.mutex);
      gathered.swap(stripe.gathered);
    }
    if (!gathered.empty()) Fold(std::move(gathered));
  }
}

// Adds the gathered repeats, then keeps the releases touched last and the files fetched again
// most, as many as are counted.
void RepeatFetches::Fold(Gathered&& gathered) const {
  const std::lock_guard lock(counts_mutex_);
  for (auto& [file, counted] : gathered) {
    const std::string release = file.substr(0, file.find('\0'));
    Counted& by_release = releases_[release];
    by_release.repeats += counted.repeats;
    // Maps swapped out by different threads may be folded out of order; the maximum keeps an older
    // one from moving a release back.
    by_release.touched = std::max(by_release.touched, counted.touched);
    files_[file] += counted.repeats;
  }
  // A release dropped here loses its count and starts from zero at its next repeat.
  while (releases_.size() > kReleasesCounted) {
    releases_.erase(std::min_element(releases_.begin(), releases_.end(), [](auto& a, auto& b) {
      return a.second.touched < b.second.touched;
    }));
  }
  if (files_.size() > kFilesCounted) {
    std::vector<std::pair<std::string, std::uint64_t>> kept(files_.begin(), files_.end());
    // Splitting at the cut is enough, as the map keeps no order; which files tied there stay is
    // unspecified.
    std::nth_element(kept.begin(), kept.begin() + kFilesCounted, kept.end(),
                     [](auto& a, auto& b) { return a.second > b.second; });
    kept.resize(kFilesCounted);
    files_ = {kept.begin(), kept.end()};
  }
}

std::vector<RepeatFetches::ReleaseRepeats> RepeatFetches::ByRelease() const {
  FoldAll();
  std::vector<ReleaseRepeats> counts;
  {
    const std::lock_guard lock(counts_mutex_);
    for (const auto& [release, counted] : releases_) counts.push_back({release, counted.repeats});
  }
  std::sort(counts.begin(), counts.end(),
            [](const auto& a, const auto& b) { return a.release < b.release; });
  return counts;
}

std::vector<RepeatFetches::FileRepeats> RepeatFetches::TopFiles() const {
  FoldAll();
  std::vector<FileRepeats> files;
  {
    const std::lock_guard lock(counts_mutex_);
    for (const auto& [key, repeats] : files_) {
      const auto nul = key.find('\0');
      files.push_back({key.substr(0, nul), key.substr(nul + 1), repeats});
    }
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    if (a.repeats != b.repeats) return a.repeats > b.repeats;
    return std::tie(a.release, a.name) < std::tie(b.release, b.name);
  });
  if (files.size() > kFilesShown) files.resize(kFilesShown);
  return files;
}

}  // namespace updater::server
