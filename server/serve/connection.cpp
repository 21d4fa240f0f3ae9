#include "server/serve/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace updater::server {

std::string ClientName(const asio::ip::tcp::endpoint& endpoint) {
  return AddressAndPort(endpoint.address().to_string(), endpoint.port());
}

Connection::Connection(ConnectionSocket socket, std::string client, std::string address_key,
                       std::shared_ptr<const ServedRelease> release, const ConnectionLimits& limits,
                       ConnectionOwner& owner, bool from_balancer)
    : socket_(std::move(socket)),
      watch_queue_(asio::use_service<WatchQueue>(socket_.get_executor().context())),
      client_(std::move(client)),
      address_key_(std::move(address_key)),
      handler_(std::move(release)),
      proxy_header_(from_balancer ? std::make_unique<ProxyHeaderParser>() : nullptr),
      owner_(owner),
      pacer_(owner.ServerBudget() != nullptr || limits.max_rate_per_connection > 0
                 ? std::make_unique<SendPacer>(owner.ServerBudget(), limits.max_rate_per_connection)
                 : nullptr),
      watch_(limits, std::chrono::steady_clock::now(), [this] { return Unsent(); }),
      started_(std::chrono::steady_clock::now()) {
  // A balancer's connection is counted once it is known to be a player's.
  if (!from_balancer) CountAs(Kind::Dialogue);
}

// Out of the watch, should it end while queued (its loop let go of its handlers at the end).
Connection::~Connection() {
  watch_queue_.Remove(*this);
}

void Connection::CountAs(Kind kind) {
  if (kind_ != Kind::Undecided) return;
  kind_ = kind;
  (kind == Kind::Dialogue ? owner_.Stats().accepted : owner_.Stats().health_checks)++;
}

namespace {

// Plain heap memory for a hand-off to another thread. Asio's own recycles each thread's blocks:
// one freed on the loop's thread stays there as the block of the connection's next wait, however
// large, while the accepting thread takes a new one for its next accept.
template <typename T>
struct HandOffAllocator {
  using value_type = T;
  HandOffAllocator() = default;
  template <typename U>
  explicit HandOffAllocator(const HandOffAllocator<U>& /*other*/) {}
  T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* block, std::size_t count) { std::allocator<T>().deallocate(block, count); }
  bool operator==(const HandOffAllocator& /*other*/) const = default;
};

}  // namespace

void Connection::Start() {
  asio::dispatch(socket_.get_executor(),
                 asio::bind_allocator(HandOffAllocator<void>(), [self = shared_from_this()] {
                   std::error_code ignored;
                   self->socket_.native_non_blocking(true, ignored);
                   self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
                   // A player's own connection shares its address's budget from the start; a
                   // balancer's, once its header names the player.
                   if (!self->address_key_.empty()) {
                     self->SharePlayerBudget();
                   }
                   self->ArmWatch();
                   self->Continue();
                 }));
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
          // The first file tells the log a transfer is under way, long before its end does.
          if (files_sent_ == 0 && !sending_file_) {
            owner_.Log(client_ + " release " + handler_.Release().Id() + ": transfer begun");
          }
          payload_ = std::move(step.payload);
          payload_offset_ = 0;
          payload_left_ = step.payload_size;
          payload_packed_ = step.packed;
          payload_name_ = step.name;
          sending_file_ = true;
        }
        break;
    }
  }
}

// Reads what has come into the handler's room: its byte count, 0 when the client closed, -1 when
// nothing has come (errno EAGAIN) or the read failed.
ssize_t Connection::ReadNow() {
  const std::span<char> room = handler_.Room();
  for (;;) {
    const ssize_t count = ::recv(socket_.native_handle(), room.data(), room.size(), 0);
    if (count >= 0 || errno != EINTR) return count;
  }
}

// Bytes that have come already are taken on a turn of their own, as asio's own read would: a
// client that sends everything at once gets no longer turn, and no deeper stack, than one that
// waits. Otherwise the connection waits for the socket to be readable, holding no read of asio's
// and its buffer while the client is silent.
void Connection::ReadMore() {
  reading_ = true;
  const ssize_t count = ReadNow();
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WaitReadable();
  asio::post(socket_.get_executor(), [self = shared_from_this(), count] { self->TakeRead(count); });
}

void Connection::WaitReadable() {
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     [self = shared_from_this()](const std::error_code& error) {
                       if (self->ended_ || error) return self->TakeRead(-1);
                       const ssize_t count = self->ReadNow();
                       if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                         return self->WaitReadable();
                       }
                       self->TakeRead(count);
                     });
}

void Connection::TakeRead(ssize_t count) {
  reading_ = false;
  if (ended_) return;
  if (count <= 0) return Finish(Ending::ClientClosed);
  const auto bytes = static_cast<std::size_t>(count);
  watch_.NoteReceived(bytes, std::chrono::steady_clock::now());
  if (proxy_header_) {
    if (!TakeProxyHeader(bytes)) return;
  } else {
    handler_.Received(bytes);
  }
  // A PROXY header from an address that is no trusted balancer, or a second one after the
  // balancer's, is no greeting.
  if (handler_.LinesTaken() == 0 && StartsWithProxySignature(handler_.Buffered())) {
    return Finish(Ending::BadRequest);
  }
  Continue();
}

void Connection::StopWatching() {
  ended_ = true;
  watch_queue_.Remove(*this);
  if (pause_timer_) pause_timer_->cancel();
  EndPause();
  if (pacer_) pacer_->Close();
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
  if (ending == Ending::ClientClosed && proxy_header_ && watch_.Received() == 0) {
    CountAs(Kind::HealthCheck);
  }
  StopWatching();
  if (kind_ == Kind::HealthCheck) {
    handler_.Close();
    owner_.ConnectionEnded(*this, {});
    return CloseSocket(ending);
  }
  // A balancer's connection that ends without naming a player is counted under its own address.
  CountAs(Kind::Dialogue);
  owner_.Stats().ended[static_cast<std::size_t>(ending)]++;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // What the player took: what was sent, less what still sits in the kernel's send queue.
  const std::uint64_t taken = watch_.Sent() - std::min(watch_.Sent(), Unsent());
  char line[512];
  std::snprintf(line, sizeof line,
                "%s release %s files %llu bytes %llu in %.3f s: ", client_.c_str(),
                handler_.Release().Id().c_str(), static_cast<unsigned long long>(files_sent_),
                static_cast<unsigned long long>(taken), seconds);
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
