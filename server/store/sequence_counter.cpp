/*
 * Keeps a rising number in a small text file. Both entry points compute the next number the same
 * way, but only taking it stores it: a staged file is written and synced, renamed over the
 * counter, and the folder is synced before the number is handed out. Nothing here locks, so two
 * takers without the store's lock could read the same last number.
 */
#include "server/store/sequence_counter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

#include "platform/unique_fd.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using platform::RetryOnEintr;
using platform::UniqueFd;

// 2^63-1, the largest value a signed 64-bit integer holds.
constexpr std::uint64_t kLargest = (std::uint64_t{1} << 63) - 1;

fs::path CounterFile(const Store& store) {
  return store.Root() / "sequence";
}

std::uint64_t ReadCounter(const Store& store) {
  const fs::path path = CounterFile(store);
  UniqueFd file(RetryOnEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
  if (!file.Valid()) {
    if (errno == ENOENT) return 0;  // no index signed yet
    throw StoreError(SystemError("cannot open " + path.string()));
  }
  // The largest number has 19 digits, so with its line break it fits with room to spare.
  char text[32];
  std::size_t size = 0;
  for (;;) {
    const ssize_t got =
        RetryOnEintr([&] { return ::read(file.Get(), text + size, sizeof text - size); });
    if (got < 0) throw StoreError(SystemError("cannot read " + path.string()));
    // A full buffer must end the loop as well, since the next read would have no room left.
    if (got == 0 || size + static_cast<std::size_t>(got) == sizeof text) {
      size += static_cast<std::size_t>(got);
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  std::uint64_t last = 0;
  const auto [end, error] = std::from_chars(text, text + size, last);
  // Exactly one line break must follow the digits: "41\n" passes, while "41", "41\n\n" and an
  // empty file do not. The position of end is tested before *end is read, which keeps that read
  // inside the text.
  if (error != std::errc() || end == text || end + 1 != text + size || *end != '\n' ||
      last > kLargest) {
    throw StoreError(path.string() +
                     " holds no sequence number (one line, decimal): signing stops rather than "
                     "start again from a number players' updaters would refuse");
  }
  return last;
}

std::uint64_t Next(const Store& store, std::uint64_t at_least) {
  // With a counter of 41 and an at_least of 57, the next number is 58.
  const std::uint64_t last = std::max(ReadCounter(store), at_least);
  // Tested before adding, so the result never exceeds kLargest.
  if (last >= kLargest) throw StoreError("the store's sequence has reached its end (2^63-1)");
  return last + 1;
}

}  // namespace

std::uint64_t PeekSequence(const Store& store, std::uint64_t at_least) {
  return Next(store, at_least);
}

std::uint64_t TakeSequence(const Store& store, std::uint64_t at_least) {
  const std::uint64_t next = Next(store, at_least);
  const fs::path path = CounterFile(store);
  // Staged in the counter's own folder, so the rename stays within one file system and replaces
  // the old number in one step.
  const fs::path staged = store.Root() / (".sequence.new-" + std::to_string(::getpid()));
  const std::string text = std::to_string(next) + "\n";
  {
    UniqueFd file(RetryOnEintr([&] {
      return ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    }));
    // Synced before the rename; otherwise a power cut could leave the new name with no content.
    if (!file.Valid() ||
        ::write(file.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(file.Get()) != 0) {
      // The message is built before the unlink, which may change errno.
      const StoreError error(SystemError("cannot write " + staged.string()));
      ::unlink(staged.c_str());
      throw error;
    }
  }
  if (::rename(staged.c_str(), path.c_str()) != 0) {
    const StoreError error(
        SystemError("cannot rename " + staged.string() + " to " + path.string()));
    ::unlink(staged.c_str());
    throw error;
  }
  // The number is taken only once the rename outlives a power cut: an index signed with it and
  // a counter that forgot it would let the next index repeat it.
  UniqueFd folder(::open(store.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here comes after the rename, so the counter may already have moved on; the number is
  // then skipped, not given out twice.
  if (!folder.Valid() || ::fsync(folder.Get()) != 0) {
    throw StoreError(SystemError("cannot sync " + store.Root().string()));
  }
  return next;
}

}  // namespace updater::server
