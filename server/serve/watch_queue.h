// The looks of every connection on one io_context, on one timer: each connection is queued at the
// time its next look is due, and the timer runs to the earliest. A timer of each connection's own,
// with its wait and its place in asio's queue, would cost an idle connection more than the rest of
// what it holds. Used on the io_context's one thread only.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

namespace updater::server {

class Connection;

class WatchQueue : public asio::execution_context::service {
 public:
  using Clock = std::chrono::steady_clock;
  // Where a connection stands in the queue; it holds its own.
  struct Place {
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    Clock::time_point due;
    std::uint32_t index = kNone;
  };

  inline static asio::execution_context::id id;  // asio's key for the service
  explicit WatchQueue(asio::execution_context& context);

  // `connection` looks at its client (LookAtClient) once `due` has come, unless queued again or
  // taken out before; a connection is queued once at most.
  void Queue(Connection& connection, Clock::time_point due);
  // Nothing when it is not queued.
  void Remove(Connection& connection);

 private:
  void shutdown() override;
  void ArmTimer();
  void LookAtDue();
  // The heap's order: the earliest due first.
  void MoveUp(std::uint32_t index);
  void MoveDown(std::uint32_t index);
  void Swap(std::uint32_t a, std::uint32_t b);
  static Place& PlaceOf(Connection& connection);

  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::io_context::executor_type>
      timer_;
  Clock::time_point armed_at_ = Clock::time_point::max();  // max: no wait pending
  std::vector<Connection*> heap_;
};

}  // namespace updater::server
