#include "server/connection.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace updater::server {
namespace {

// At most this much is sent for one connection before others get their turn on the thread.
constexpr std::uint64_t kTurn = 4 * 1024 * 1024;

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, std::string client,
                       std::shared_ptr<const ServedRelease> release,
                       std::chrono::milliseconds idle_timeout, ConnectionOwner& owner)
    : socket_(std::move(socket)),
      idle_timer_(socket_.get_executor()),
      client_(std::move(client)),
      handler_(std::move(release)),
      idle_timeout_(idle_timeout),
      owner_(owner),
      started_(std::chrono::steady_clock::now()),
      last_progress_(started_) {}

void Connection::Start() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    std::error_code ignored;
    self->socket_.native_non_blocking(true, ignored);
    self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    self->WatchIdle();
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

// Writes as much as the socket takes. True when everything went; false when it waits for room
// (and carries on by itself) or the connection ended.
bool Connection::Pump() {
  const int fd = socket_.native_handle();
  std::uint64_t this_turn = 0;
  while (!out_.empty()) {
    const int more = payload_left_ > 0 ? MSG_MORE : 0;
    const ssize_t sent = ::send(fd, out_.data(), out_.size(), MSG_NOSIGNAL | more);
    if (sent < 0) {
      if (errno == EINTR) continue;
      WaitOrFail();
      return false;
    }
    out_.remove_prefix(static_cast<std::size_t>(sent));
    bytes_sent_ += static_cast<std::uint64_t>(sent);
    owner_.Stats().bytes_sent += static_cast<std::uint64_t>(sent);
    this_turn += static_cast<std::uint64_t>(sent);
    Moved();
  }
  while (payload_left_ > 0) {
    if (this_turn >= kTurn) {
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Continue(); });
      return false;
    }
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, kTurn));
    const ssize_t sent = ::sendfile(fd, payload_.Get(), &payload_offset_, chunk);
    if (sent < 0) {
      if (errno == EINTR) continue;
      WaitOrFail();
      return false;
    }
    if (sent == 0) {
      Finish(Ending::StoreDamaged);  // the payload file ended early
      return false;
    }
    payload_left_ -= static_cast<std::uint64_t>(sent);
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

void Connection::ReadMore() {
  socket_.async_read_some(
      asio::buffer(handler_.Room().data(), handler_.Room().size()),
      [self = shared_from_this()](const std::error_code& error, std::size_t count) {
        if (self->ended_) return;
        if (error) return self->Finish(Ending::ClientClosed);
        self->handler_.Received(count);
        self->Moved();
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

// One timer per connection, moved on only when it fires: progress just notes the time.
void Connection::WatchIdle() {
  idle_timer_.expires_at(last_progress_ + idle_timeout_);
  idle_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->ended_) return;
    if (std::chrono::steady_clock::now() - self->last_progress_ >= self->idle_timeout_) {
      return self->Finish(Ending::IdleTimeout);
    }
    self->WatchIdle();
  });
}

void Connection::Finish(Ending ending) {
  if (ended_) return;
  ended_ = true;
  std::error_code ignored;
  idle_timer_.cancel();
  // After "Bye" the client waits for the server's close: end the stream cleanly.
  if (ending == Ending::Bye) socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
  payload_.Reset();
  owner_.Stats().ended[static_cast<std::size_t>(ending)]++;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  char line[512];
  std::snprintf(line, sizeof line,
                "%s release %s files %llu bytes %llu in %.3f s: ", client_.c_str(),
                handler_.Release().Id().c_str(), static_cast<unsigned long long>(files_sent_),
                static_cast<unsigned long long>(bytes_sent_), seconds);
  owner_.ConnectionEnded(*this, std::string(line).append(EndingText(ending)));
}

}  // namespace updater::server
