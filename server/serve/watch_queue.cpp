#include "server/serve/watch_queue.h"

#include <utility>

#include "server/serve/connection.h"

namespace updater::server {

WatchQueue::WatchQueue(asio::execution_context& context)
    : asio::execution_context::service(context),
      timer_(static_cast<asio::io_context&>(context).get_executor()) {}

WatchQueue::Place& WatchQueue::PlaceOf(Connection& connection) {
  return connection.watch_place_;
}

void WatchQueue::Queue(Connection& connection, Clock::time_point due) {
  Place& place = PlaceOf(connection);
  const bool sooner = place.index == Place::kNone || due < place.due;
  place.due = due;
  if (place.index == Place::kNone) {
    place.index = static_cast<std::uint32_t>(heap_.size());
    heap_.push_back(&connection);
  }
  if (sooner) {
    MoveUp(place.index);
  } else {
    MoveDown(place.index);
  }
  if (heap_.front()->watch_place_.due < armed_at_) ArmTimer();
}

void WatchQueue::Remove(Connection& connection) {
  Place& place = PlaceOf(connection);
  // An ended connection is out already: its last owner may let it go on any thread.
  if (place.index == Place::kNone) return;
  const std::uint32_t index = place.index;
  const auto last = static_cast<std::uint32_t>(heap_.size() - 1);
  if (index != last) Swap(index, last);
  heap_.pop_back();
  place.index = Place::kNone;
  if (index != last) {
    MoveUp(index);
    MoveDown(index);
  }
  // A wait for a time nobody is due at any more only wakes the loop once, to find nothing.
}

void WatchQueue::shutdown() {
  // The connections that are left go with the io_context's handlers; none is looked at again.
  for (Connection* connection : heap_) PlaceOf(*connection).index = Place::kNone;
  heap_.clear();
}

// Runs the timer to the earliest due; a wait it replaces ends cancelled.
void WatchQueue::ArmTimer() {
  armed_at_ = heap_.front()->watch_place_.due;
  timer_.expires_at(armed_at_);
  timer_.async_wait([this](const std::error_code& error) {
    if (error) return;
    armed_at_ = Clock::time_point::max();
    LookAtDue();
  });
}

void WatchQueue::LookAtDue() {
  const auto now = Clock::now();
  // Each connection at most once: one that queues itself again for now waits for the next turn.
  for (std::size_t left = heap_.size(); left > 0 && !heap_.empty(); --left) {
    Connection& connection = *heap_.front();
    if (PlaceOf(connection).due > now) break;
    Remove(connection);
    // What it does may end it; it stays until it is done.
    const auto keep = connection.shared_from_this();
    connection.LookAtClient();
  }
  if (!heap_.empty() && heap_.front()->watch_place_.due < armed_at_) ArmTimer();
}

void WatchQueue::MoveUp(std::uint32_t index) {
  while (index > 0) {
    const std::uint32_t parent = (index - 1) / 2;
    if (!(PlaceOf(*heap_[index]).due < PlaceOf(*heap_[parent]).due)) return;
    Swap(index, parent);
    index = parent;
  }
}

void WatchQueue::MoveDown(std::uint32_t index) {
  for (;;) {
    const std::size_t left = 2 * static_cast<std::size_t>(index) + 1;
    if (left >= heap_.size()) return;
    std::size_t earliest = left;
    if (left + 1 < heap_.size() && PlaceOf(*heap_[left + 1]).due < PlaceOf(*heap_[left]).due) {
      earliest = left + 1;
    }
    if (!(PlaceOf(*heap_[earliest]).due < PlaceOf(*heap_[index]).due)) return;
    Swap(index, static_cast<std::uint32_t>(earliest));
    index = static_cast<std::uint32_t>(earliest);
  }
}

void WatchQueue::Swap(std::uint32_t a, std::uint32_t b) {
  std::swap(heap_[a], heap_[b]);
  PlaceOf(*heap_[a]).index = a;
  PlaceOf(*heap_[b]).index = b;
}

}  // namespace updater::server
