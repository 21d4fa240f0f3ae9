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

RepeatFetches::RepeatFetches(std::chrono::seconds window, std::size_t remembered)
    : window_(window), slots_(std::max<std::size_t>(1, (remembered + kWays - 1) / kWays)) {}

bool RepeatFetches::Sent(std::string_view player, std::string_view release, std::string_view name,
                         Clock::time_point now) {
  std::uint64_t key = Mix(Mix(Mix(0, player), release), name);
  key |= 1;  // never the empty key
  const std::int64_t at =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::lock_guard lock(mutex_);
  if (fetches_.empty()) fetches_.resize(slots_ * kWays);
  Fetch* const slot = &fetches_[(key >> 1) % slots_ * kWays];
  Fetch* oldest = slot;
  for (Fetch* fetch = slot; fetch != slot + kWays; ++fetch) {
    if (fetch->key == key) {
      const bool repeat = at - fetch->at < window_.count();
      fetch->at = at;
      if (repeat) CountRepeat(release, name);
      return repeat;
    }
    if (fetch->key == 0 || (oldest->key != 0 && fetch->at < oldest->at)) oldest = fetch;
  }
  *oldest = {key, at};
  return false;
}

void RepeatFetches::CountRepeat(std::string_view release, std::string_view name) {
  ++touches_;
  auto found = releases_.find(std::string(release));
  if (found == releases_.end()) {
    if (releases_.size() >= kReleasesCounted) {
      releases_.erase(std::min_element(releases_.begin(), releases_.end(), [](auto& a, auto& b) {
        return a.second.touched < b.second.touched;
      }));
    }
    found = releases_.emplace(std::string(release), Counted{}).first;
  }
  ++found->second.repeats;
  found->second.touched = touches_;

  std::string file = std::string(release).append(1, '\0').append(name);
  auto counted = files_.find(file);
  if (counted == files_.end()) {
    // Full: the file fetched again least makes room.
    if (files_.size() >= kFilesCounted) {
      files_.erase(std::min_element(files_.begin(), files_.end(),
                                    [](auto& a, auto& b) { return a.second < b.second; }));
    }
    counted = files_.emplace(std::move(file), 0).first;
  }
  ++counted->second;
}

std::vector<RepeatFetches::ReleaseRepeats> RepeatFetches::ByRelease() const {
  std::vector<ReleaseRepeats> counts;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [release, counted] : releases_) counts.push_back({release, counted.repeats});
  }
  std::sort(counts.begin(), counts.end(),
            [](const auto& a, const auto& b) { return a.release < b.release; });
  return counts;
}

std::vector<RepeatFetches::FileRepeats> RepeatFetches::TopFiles() const {
  std::vector<FileRepeats> files;
  {
    const std::lock_guard lock(mutex_);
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
