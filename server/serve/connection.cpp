#include "server/serve/connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/serve/address_limit.h"

namespace updater::server {
namespace {

// At most this much is sent for one connection before others get their turn on the thread.
constexpr std::uint64_t kTurn = 4 * 1024 * 1024;

}  // namespace

std::string ClientName(const asio::ip::tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

Connection::Connection(asio::ip::tcp::socket socket, std::string client, std::string address_key,
                       std::shared_ptr<const ServedRelease> release, const ConnectionLimits& limits,
                       ConnectionOwner& owner, bool from_balancer)
    : socket_(std::move(socket)),
      idle_timer_(socket_.get_executor()),
      line_timer_(socket_.get_executor()),
      rate_timer_(socket_.get_executor()),
      pause_timer_(socket_.get_executor()),
      client_(std::move(client)),
      address_key_(std::move(address_key)),
      handler_(std::move(release)),
      proxy_header_(from_balancer ? std::make_unique<ProxyHeaderParser>() : nullptr),
      dialogue_(!from_balancer),
      limits_(limits),
      owner_(owner),
      pacer_(owner.ServerBudget(), limits.max_rate_per_connection),
      started_(std::chrono::steady_clock::now()),
      last_progress_(started_) {}

void Connection::Start() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    std::error_code ignored;
    self->socket_.native_non_blocking(true, ignored);
    self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    self->WatchIdle();
    if (self->limits_.rate_floor > 0) self->WatchRate();
    if (self->proxy_header_) self->WatchProxyHeader();
    self->Continue();
  });
}

void Connection::Stop() {
  asio::post(socket_.get_executor(),
             [self = shared_from_this()] { self->Finish(Ending::ServerStopped); });
}

// Sends what is pending and answers the lines that have come, until it must wait for the socket.
void Connection::Continue() {
  while (!ended_) {
    if (!out_.empty() || payload_left_ > 0) {
      if (!Pump()) return;
      continue;
    }
    RequestHandler::Step step = handler_.Next();
    switch (step.kind) {
      case RequestHandler::Step::Kind::Receive:
        WatchLine();
        return ReadMore();
      case RequestHandler::Step::Kind::End:
        return Finish(step.ending);
      case RequestHandler::Step::Kind::Send:
        out_ = step.bytes;
        if (step.payload.Valid()) {
          payload_ = std::move(step.payload);
          payload_offset_ = 0;
          payload_left_ = step.payload_size;
          payload_packed_ = step.packed;
          sending_file_ = true;
        }
        break;
    }
  }
}

// Writes as much as the socket and the rate caps take. True when everything went; false when it
// waits for room or budget (and carries on by itself) or the connection ended.
bool Connection::Pump() {
  const int fd = socket_.native_handle();
  std::uint64_t this_turn = 0;
  while (!out_.empty() || payload_left_ > 0) {
    // Under a cap, one turn of its budget: connections that ask at once then share a full bucket.
    if (this_turn >= (pacer_.Capped() ? pacer_.Quantum() : kTurn)) {
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Continue(); });
      return false;
    }
    std::uint64_t allowed = out_.size() + payload_left_;
    // Under a cap, a word or a header goes at once and is charged after.
    const bool small = pacer_.Capped() && !out_.empty() && out_.size() <= kSmallSend;
    if (small) {
      allowed = out_.size();
    } else if (pacer_.Capped()) {
      const SendPacer::Answer answer = pacer_.Ask(allowed, std::chrono::steady_clock::now());
      if (answer.bytes == 0) {
        PauseUntil(answer);
        return false;
      }
      allowed = answer.bytes;
    }
    ssize_t sent = 0;
    if (!out_.empty()) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(out_.size(), allowed));
      // More follows at once only when the budget allows it already.
      const int more = payload_left_ > 0 && allowed > piece ? MSG_MORE : 0;
      sent = ::send(fd, out_.data(), piece, MSG_NOSIGNAL | more);
      if (sent > 0) out_.remove_prefix(static_cast<std::size_t>(sent));
    } else {
      const auto chunk = static_cast<std::size_t>(std::min({payload_left_, kTurn, allowed}));
      sent = ::sendfile(fd, payload_.Get(), &payload_offset_, chunk);
      if (sent == 0) {
        Finish(Ending::StoreDamaged);  // the payload file ended early
        return false;
      }
      if (sent > 0) payload_left_ -= static_cast<std::uint64_t>(sent);
    }
    if (sent < 0) {
      if (errno == EINTR) continue;
      // What the caps allowed stays allowed, to go as soon as the socket has room.
      WaitOrFail();
      return false;
    }
    if (small) {
      pacer_.Charge(static_cast<std::uint64_t>(sent), std::chrono::steady_clock::now());
    } else {
      pacer_.Sent(static_cast<std::uint64_t>(sent));
    }
    bytes_sent_ += static_cast<std::uint64_t>(sent);
    owner_.Stats().bytes_sent += static_cast<std::uint64_t>(sent);
    this_turn += static_cast<std::uint64_t>(sent);
    Moved();
  }
  if (sending_file_) {
    sending_file_ = false;
    payload_.Reset();
    ++files_sent_;
    auto& stats = owner_.Stats();
    (payload_packed_ ? stats.files_packed : stats.files_plain)++;
    (payload_packed_ ? stats.bytes_packed : stats.bytes_plain) +=
        static_cast<std::uint64_t>(payload_offset_);
  }
  return true;
}

// Waits for the budget on a timer of its own; the pause is counted where the cap is shown.
void Connection::PauseUntil(const SendPacer::Answer& answer) {
  paused_ = true;
  ++pauses_;
  paused_at_ = std::chrono::steady_clock::now();
  paused_cap_ = answer.cap;
  owner_.Stats().rate_pauses[static_cast<std::size_t>(answer.cap)]++;
  pause_timer_.expires_at(answer.until);
  pause_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->ended_) return;
    self->EndPause();
    self->Continue();
  });
}

void Connection::EndPause() {
  if (!paused_) return;
  paused_ = false;
  const auto paused = std::chrono::steady_clock::now() - paused_at_;
  owner_.Stats().rate_paused_ns[static_cast<std::size_t>(paused_cap_)] +=
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(paused).count());
}

void Connection::ReadMore() {
  reading_ = true;
  socket_.async_read_some(
      asio::buffer(handler_.Room().data(), handler_.Room().size()),
      [self = shared_from_this()](const std::error_code& error, std::size_t count) {
        self->reading_ = false;
        if (self->ended_) return;
        if (error) return self->Finish(Ending::ClientClosed);
        self->bytes_received_ += count;
        self->Moved();
        if (self->proxy_header_) {
          if (!self->TakeProxyHeader(count)) return;
        } else {
          self->handler_.Received(count);
        }
        // A PROXY header from an address that is no trusted balancer, or a second one after the
        // balancer's, is no greeting.
        if (self->handler_.LinesTaken() == 0 && StartsWithProxySignature(self->handler_.Buffered()))
          return self->Finish(Ending::BadRequest);
        self->Continue();
      });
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

// One timer per connection, moved on only when it fires: progress just notes the time. A pause for
// the rate caps is the server's own wait, not the client's silence, as long as the client has
// taken what was sent before it.
void Connection::WatchIdle() {
  idle_timer_.expires_at(last_progress_ + limits_.idle_timeout);
  idle_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->ended_) return;
    if (std::chrono::steady_clock::now() - self->last_progress_ >= self->limits_.idle_timeout) {
      if (!self->paused_ || self->Unsent() > 0) return self->Finish(Ending::IdleTimeout);
      self->Moved();
    }
    self->WatchIdle();
  });
}

// Armed when the server starts waiting for the rest of a line; a line that is still not whole at
// the deadline ends the connection, however often its bytes trickle in.
void Connection::WatchLine() {
  if (!handler_.MidLine() || watched_line_ == handler_.LinesTaken() + 1) return;
  watched_line_ = handler_.LinesTaken() + 1;
  line_timer_.expires_after(limits_.line_deadline);
  line_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->ended_) return;
    if (self->handler_.MidLine() && self->handler_.LinesTaken() + 1 == self->watched_line_) {
      self->Finish(Ending::LineTimeout);
    }
  });
}

// A balancer sends its header as soon as it connects: one not whole by the line deadline is
// missing.
void Connection::WatchProxyHeader() {
  line_timer_.expires_after(limits_.line_deadline);
  line_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->ended_ || !self->proxy_header_) return;
    self->Finish(Ending::NoProxyHeader);
  });
}

// The `count` bytes just read into the handler's room, while the header is awaited. Once it is
// whole, the bytes after it are the handler's. False when the connection ended.
bool Connection::TakeProxyHeader(std::size_t count) {
  using Kind = ProxyHeaderParser::Result::Kind;
  const std::span<char> room = handler_.Room();
  const ProxyHeaderParser::Result result = proxy_header_->Feed({room.data(), count});
  switch (result.kind) {
    case Kind::NeedMore:
      return true;
    case Kind::NotAHeader:
      Finish(Ending::NoProxyHeader);
      return false;
    case Kind::Bad:
      Finish(Ending::BadProxyHeader, result.reason);
      return false;
    case Kind::NoAddress:
      health_check_ = true;
      owner_.Stats().health_checks++;
      break;
    case Kind::Proxied: {
      client_ = ClientName(result.source) + " via " + client_;
      std::string key = ClientKey(result.source.address());
      if (!owner_.TakeAddress(key)) {
        Refuse(Refusal::MaxPerAddress);
        return false;
      }
      address_key_ = std::move(key);
      dialogue_ = true;
      owner_.Stats().accepted++;
      break;
    }
  }
  proxy_header_.reset();
  line_timer_.cancel();
  const std::size_t rest = count - result.used;
  std::memmove(room.data(), room.data() + result.used, rest);
  handler_.Received(rest);
  return true;
}

// Waiting on the client: for the rest of a line, for room to send, or for it to take what the
// socket holds already.
bool Connection::Behind() {
  if (!out_.empty() || payload_left_ > 0) return true;
  if (reading_ && handler_.MidLine()) return true;
  return Unsent() > 0;
}

// Bytes sent that still sit in the socket's send queue: not yet taken by the client.
std::uint64_t Connection::Unsent() {
  int unsent = 0;
  if (::ioctl(socket_.native_handle(), SIOCOUTQ, &unsent) != 0 || unsent < 0) return 0;
  return static_cast<std::uint64_t>(unsent);
}

// Bytes the client has moved: those it sent, and those it took of what the server sent.
std::uint64_t Connection::BytesTaken() {
  return bytes_received_ + bytes_sent_ - std::min(bytes_sent_, Unsent());
}

// Looks every window: a client behind at two looks in a row that moved fewer bytes than the
// floor between them holds a slot it does not use. A window in which the connection paused for
// the rate caps is the server's own wait, whatever the client took: it never counts as behind.
void Connection::WatchRate() {
  rate_timer_.expires_after(limits_.rate_window);
  rate_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->ended_) return;
    const std::uint64_t taken = self->BytesTaken();
    const bool behind = self->Behind() && !self->paused_ && self->pauses_ == self->pauses_at_look_;
    if (behind && self->behind_at_look_ &&
        taken - self->taken_at_look_ < self->limits_.rate_floor) {
      return self->Finish(Ending::TooSlow);
    }
    self->taken_at_look_ = taken;
    self->behind_at_look_ = behind;
    self->pauses_at_look_ = self->pauses_;
    self->WatchRate();
  });
}

void Connection::StopWatching() {
  ended_ = true;
  idle_timer_.cancel();
  line_timer_.cancel();
  rate_timer_.cancel();
  pause_timer_.cancel();
  EndPause();
  pacer_.Close();
  payload_.Reset();
}

void Connection::CloseSocket(Ending ending) {
  std::error_code ignored;
  // After "Bye" the client waits for the server's close: end the stream cleanly.
  if (ending == Ending::Bye) socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

void Connection::Finish(Ending ending, std::string_view detail) {
  if (ended_) return;
  // A balancer's connection closed before its first byte checked only that the server listens.
  if (ending == Ending::ClientClosed && proxy_header_ && bytes_received_ == 0) {
    health_check_ = true;
    owner_.Stats().health_checks++;
  }
  StopWatching();
  if (health_check_) {
    handler_.Close();
    owner_.ConnectionEnded(*this, {});
    return CloseSocket(ending);
  }
  if (!dialogue_) {
    dialogue_ = true;
    owner_.Stats().accepted++;
  }
  owner_.Stats().ended[static_cast<std::size_t>(ending)]++;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  char line[512];
  std::snprintf(line, sizeof line,
                "%s release %s files %llu bytes %llu in %.3f s: ", client_.c_str(),
                handler_.Release().Id().c_str(), static_cast<unsigned long long>(files_sent_),
                static_cast<unsigned long long>(bytes_sent_), seconds);
  std::string text = std::string(line).append(EndingText(ending));
  if (!detail.empty()) text.append(": ").append(detail);
  // The release is let go before the end is told, so whoever sees the end may prune it; the
  // client sees it last, once its slots are free.
  handler_.Close();
  owner_.ConnectionEnded(*this, text);
  CloseSocket(ending);
}

// A limit that could only be applied once the balancer named the player.
void Connection::Refuse(Refusal refusal) {
  StopWatching();
  owner_.Stats().refused[static_cast<std::size_t>(refusal)]++;
  handler_.Close();
  owner_.ConnectionEnded(*this, client_ + " refused: " + std::string(RefusalLabel(refusal)));
  CloseSocket(Ending::ServerStopped);
}

}  // namespace updater::server
