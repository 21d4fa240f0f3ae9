/*
 * Runs one accept at a time while there is room, and stops when the open connections fill their
 * places; closing a connection frees its place and starts accepting again. The listener, its
 * pending handlers and each open connection share State, so it outlives whichever goes first.
 * After the constructor has set up the listener, the counters are touched on the strand alone.
 */
#include "server/serve/bounded_acceptor.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "server/serve/accept_failures.h"

namespace updater::server {

struct BoundedAcceptor::State {
  State(asio::io_context& io, std::size_t most_open, Handler on_accept)
      : strand(asio::make_strand(io)),
        acceptor(strand),
        pause(strand),
        most(most_open),
        handler(std::move(on_accept)) {}

  void Accept(const std::shared_ptr<State>& self) {
    accepting = true;
    acceptor.async_accept([self](const std::error_code& error, asio::ip::tcp::socket socket) {
      self->accepting = false;
      // An aborted accept or a closed acceptor means the listener is finished, so nothing is
      // retried.
      if (error == asio::error::operation_aborted || !self->acceptor.is_open()) return;
      if (error) {
        self->pause.expires_after(kAcceptPause);
        self->pause.async_wait([self](const std::error_code& paused) {
          if (!paused) self->AcceptWhileRoom(self);
        });
        return;
      }
      // Counted before the handler runs, because the handler may close the connection at once and
      // Ended then takes this one off again.
      ++self->open;
      self->handler(Connection(std::move(socket), self));
      self->AcceptWhileRoom(self);
    });
  }
  void AcceptWhileRoom(const std::shared_ptr<State>& self) {
    // The handler's Close, the pause timer and the accept itself can each lead here; the accepting
    // flag keeps a second accept from starting beside a pending one.
    if (!accepting && open < most && acceptor.is_open()) Accept(self);
  }
  void Ended(const std::shared_ptr<State>& self) {
    --open;
    AcceptWhileRoom(self);
  }

  asio::strand<asio::io_context::executor_type> strand;
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer pause;
  std::size_t most;
  std::size_t open = 0;
  bool accepting = false;
  Handler handler;
};

BoundedAcceptor::Connection::Connection(asio::ip::tcp::socket socket, std::shared_ptr<State> state)
    : socket_(std::move(socket)), deadline_(socket_.get_executor()), state_(std::move(state)) {}

void BoundedAcceptor::Connection::CloseAfter(std::chrono::steady_clock::duration time,
                                             std::shared_ptr<void> owner) {
  deadline_.expires_after(time);
  // The raw this is why the connection must not move once the wait has begun; owner keeps it alive
  // meanwhile. Cancelling the timer gives an error, so Close is not called again.
  deadline_.async_wait([this, owner = std::move(owner)](const std::error_code& error) {
    if (!error) Close();
  });
}

void BoundedAcceptor::Connection::Close() {
  if (!state_) return;
  deadline_.cancel();
  std::error_code ignored;
  socket_.close(ignored);
  // Moving the pointer out first makes a repeated Close return early, and the local copy keeps
  // State alive through Ended.
  const std::shared_ptr<State> state = std::move(state_);
  state->Ended(state);
}

std::string AddressAndPort(std::string_view address, std::uint16_t port) {
  // Only IPv6 text holds a colon: "::1" with port 80 gives "[::1]:80".
  const bool v6 = address.find(':') != std::string_view::npos;
  std::string text = v6 ? "[" + std::string(address) + "]" : std::string(address);
  return text + ":" + std::to_string(port);
}

void ListenOn(asio::ip::tcp::acceptor& acceptor, std::string_view what, const std::string& address,
              std::uint16_t port, int backlog) {
  try {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
    acceptor.open(endpoint.protocol());
    // Has to be set before bind to have its effect there.
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(backlog);
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "cannot listen for " + std::string(what) + " on " +
                                              AddressAndPort(address, port));
  }
}

BoundedAcceptor::BoundedAcceptor(asio::io_context& io, std::string_view what,
                                 const std::string& address, std::uint16_t port,
                                 std::size_t most_open, Handler handler)
    : state_(std::make_shared<State>(io, std::max<std::size_t>(1, most_open), std::move(handler))) {
  auto& acceptor = state_->acceptor;
  ListenOn(acceptor, what, address, port, asio::socket_base::max_listen_connections);
  // Read back because with port 0 the system picks the port.
  port_ = acceptor.local_endpoint().port();
  asio::dispatch(state_->strand, [state = state_] { state->AcceptWhileRoom(state); });
}

}  // namespace updater::server
