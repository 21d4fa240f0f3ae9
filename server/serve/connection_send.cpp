// A connection's sending: the bytes the handler holds, then the payload by sendfile, paced by
// the rate caps' budget and waiting for room in the socket.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "server/serve/connection.h"

namespace updater::server {
namespace {

// At most this much is sent for one connection before others get their turn on the thread.
constexpr std::uint64_t kTurn = 4 * 1024 * 1024;

}  // namespace

// Writes as much as the socket and the rate caps take. True when everything went; false when it
// waits for room or budget (and carries on by itself) or the connection ended.
bool Connection::Pump() {
  const int fd = socket_.native_handle();
  std::uint64_t this_turn = 0;  // payload bytes
  std::uint64_t words = 0;      // the protocol's own bytes
  while (!out_.empty() || payload_left_ > 0) {
    // Under a cap, one turn of its budget: connections that ask at once then share a full bucket.
    if (this_turn >= (Capped() ? pacer_->Quantum() : kTurn) || words >= kTurn) {
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Continue(); });
      return false;
    }
    ssize_t sent = 0;
    if (!out_.empty()) {
      // Words, the list and a file's header go at once and cost no budget: a check never waits
      // behind downloads, and a download's header never waits for its turn. Under a cap the
      // payload may have to wait, so the header is not held back for it.
      const int more = payload_left_ > 0 && !Capped() ? MSG_MORE : 0;
      sent = ::send(fd, out_.data(), out_.size(), MSG_NOSIGNAL | more);
      if (sent > 0) {
        out_.remove_prefix(static_cast<std::size_t>(sent));
        words += static_cast<std::uint64_t>(sent);
      }
    } else {
      std::uint64_t allowed = payload_left_;
      if (Capped()) {
        const SendPacer::Answer answer = pacer_->Ask(allowed, std::chrono::steady_clock::now());
        if (answer.bytes == 0) {
          PauseUntil(answer);
          return false;
        }
        allowed = answer.bytes;
      }
      const auto chunk = static_cast<std::size_t>(std::min({payload_left_, kTurn, allowed}));
      sent = ::sendfile(fd, payload_.Get(), &payload_offset_, chunk);
      if (sent == 0) {
        Finish(Ending::StoreDamaged);  // the payload file ended early
        return false;
      }
      if (sent > 0) {
        payload_left_ -= static_cast<std::uint64_t>(sent);
        if (pacer_) pacer_->Sent(static_cast<std::uint64_t>(sent));
        this_turn += static_cast<std::uint64_t>(sent);
      }
    }
    if (sent < 0) {
      if (errno == EINTR) continue;
      // What the caps allowed stays allowed, to go as soon as the socket has room.
      WaitOrFail();
      return false;
    }
    NoteSent(static_cast<std::uint64_t>(sent));
  }
  if (sending_file_) {
    sending_file_ = false;
    payload_.Reset();
    ++files_sent_;
    auto& stats = owner_.Stats();
    (payload_packed_ ? stats.files_packed : stats.files_plain)++;
    (payload_packed_ ? stats.bytes_packed : stats.bytes_plain) +=
        static_cast<std::uint64_t>(payload_offset_);
    // A client of no known address is nobody's to count.
    if (!address_key_.empty()) {
      stats.repeat_fetches.Sent(address_key_, handler_.Release().Id(), payload_name_,
                                std::chrono::steady_clock::now());
    }
  }
  return true;
}

void Connection::SharePlayerBudget() {
  std::shared_ptr<RateBudget> budget = owner_.PlayerBudget(address_key_);
  if (!pacer_ && !budget) return;
  // No other cap applies, or the pacer would be there already.
  if (!pacer_) pacer_ = std::make_unique<SendPacer>(nullptr, 0);
  pacer_->SharePlayers(std::move(budget));
}

// After a send that failed with errno set: a full socket waits for room, anything else ends.
void Connection::WaitOrFail() {
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    WaitWritable();
  } else {
    Finish(Ending::SendFailed);
  }
}

void Connection::WaitWritable() {
  socket_.async_wait(asio::ip::tcp::socket::wait_write,
                     [self = shared_from_this()](const std::error_code& error) {
                       if (self->ended_) return;
                       if (error) return self->Finish(Ending::SendFailed);
                       self->Continue();
                     });
}

// Waits for the budget on a timer of its own; the pause is counted where the cap is shown.
void Connection::PauseUntil(const SendPacer::Answer& answer) {
  watch_.NotePauseBegun();
  paused_at_ = std::chrono::steady_clock::now();
  paused_cap_ = answer.cap;
  owner_.Stats().rate_pauses[static_cast<std::size_t>(answer.cap)]++;
  if (!pause_timer_) pause_timer_ = std::make_unique<ConnectionTimer>(socket_.get_executor());
  pause_timer_->expires_at(answer.until);
  pause_timer_->async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->ended_) return;
    self->EndPause();
    self->Continue();
  });
}

void Connection::EndPause() {
  if (!watch_.Paused()) return;
  watch_.NotePauseEnded();
  const auto paused = std::chrono::steady_clock::now() - paused_at_;
  owner_.Stats().rate_paused_ns[static_cast<std::size_t>(paused_cap_)] +=
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(paused).count());
}

// Bytes sent that still sit in the socket's send queue: not yet taken by the client.
std::uint64_t Connection::Unsent() {
  int unsent = 0;
  if (::ioctl(socket_.native_handle(), SIOCOUTQ, &unsent) != 0 || unsent < 0) return 0;
  return static_cast<std::uint64_t>(unsent);
}

}  // namespace updater::server
