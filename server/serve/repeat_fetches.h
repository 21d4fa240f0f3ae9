// Players who are sent the same file of the same release again within a window (a day by
// default): the usual cause is a player whose updater cannot save the file (a read-only file, a
// full disk) and who fetches it on every start while the update looks done to them. A player is
// its address (players behind one NAT address count as one).
//
// Memory stays bounded: the fetches are remembered in a fixed-size table (by a 64-bit hash,
// evicting the oldest of each slot's four), repeats are counted for the last few releases, and
// for a bounded number of (release, file) pairs, of which the most fetched again are shown.
// Thread-safe, and built for many io threads at once: the table is locked by stripes of its
// slots, and a stripe gathers its repeats until they are folded into the counts (when it holds
// many, and before the counts are read), so that no lock is taken by every file sent.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace updater::server {

class RepeatFetches {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::hours kWindow{24};
  static constexpr std::size_t kRemembered = 65'536;  // fetches, 16 bytes each
  static constexpr std::size_t kReleasesCounted = 8;
  static constexpr std::size_t kFilesCounted = 1024;
  static constexpr std::size_t kFilesShown = 10;

  RepeatFetches() : RepeatFetches(kWindow, kRemembered) {}
  RepeatFetches(std::chrono::seconds window, std::size_t remembered);

  // `player` was sent file `name` of `release` whole at `now`. True when it had been sent that
  // file of that release within the window before: a repeat, counted.
  bool Sent(std::string_view player, std::string_view release, std::string_view name,
            Clock::time_point now);

  struct ReleaseRepeats {
    std::string release;
    std::uint64_t repeats = 0;
  };
  // For the last releases that had a repeat, by release.
  std::vector<ReleaseRepeats> ByRelease() const;

  struct FileRepeats {
    std::string release;
    std::string name;
    std::uint64_t repeats = 0;
  };
  // The files fetched again most, most first (ties by release and name), at most kFilesShown.
  std::vector<FileRepeats> TopFiles() const;

 private:
  struct Fetch {
    std::uint64_t key = 0;  // 0: empty
    std::int64_t at = 0;    // seconds on the clock
  };
  struct Counted {
    std::uint64_t repeats = 0;
    std::uint64_t touched = 0;
  };
  // Repeats by release, a NUL, and the name, not yet in the counts.
  using Gathered = std::unordered_map<std::string, Counted>;
  static constexpr std::size_t kStripes = 64;
  static constexpr std::size_t kGatheredAtMost = 256;  // distinct files a stripe holds back
  struct Stripe {
    std::mutex mutex;  // guards its slots of the table, and what it gathered
    Gathered gathered;
  };

  // Folds what every stripe gathered into the counts.
  void FoldAll() const;
  void Fold(Gathered&& gathered) const;

  const std::chrono::seconds window_;
  const std::size_t slots_;
  mutable std::once_flag table_made_;
  std::vector<Fetch> fetches_;                    // made on the first fetch: slots_ of 4 each
  mutable std::array<Stripe, kStripes> stripes_;  // slot n is stripe n % kStripes's
  std::atomic<std::uint64_t> touches_{0};
  mutable std::mutex counts_mutex_;  // guards the counts below; never held with a stripe's
  mutable std::unordered_map<std::string, Counted> releases_;
  mutable std::unordered_map<std::string, std::uint64_t> files_;  // as Gathered's keys
};

}  // namespace updater::server
