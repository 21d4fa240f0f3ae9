// A listener for the server's small side endpoints (metrics, agent checks): it listens on an
// address, keeps at most a given number of connections open, waits a moment after a failed
// accept, and hands each accepted connection, with a deadline of its own, to its owner's handler.
// The acceptor, its sockets and whatever the handler does with them share one strand, so neither
// a flood nor a lack of descriptors makes it spin and nothing it holds needs a lock.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace updater::server {

// "ADDRESS:PORT" as the log and URLs write it: an IPv6 address in brackets.
std::string AddressAndPort(std::string_view address, std::uint16_t port);

// Opens, binds and listens `acceptor` on `address`:`port`; a failure throws std::system_error
// that names the address and what it is for ("cannot listen for players on 0.0.0.0:4040: Address
// already in use"), so that a studio with two units on one port knows which one.
void ListenOn(asio::ip::tcp::acceptor& acceptor, std::string_view what, const std::string& address,
              std::uint16_t port, int backlog = asio::socket_base::max_listen_connections);

class BoundedAcceptor {
 private:
  struct State;

 public:
  // One accepted connection: its socket (whose executor is the acceptor's strand), its deadline
  // and its place among the open ones. Use it on the strand only, and do not move it once
  // CloseAfter has been called.
  class Connection {
   public:
    Connection(asio::ip::tcp::socket socket, std::shared_ptr<State> state);
    Connection(Connection&&) = default;
    Connection& operator=(Connection&&) = default;

    asio::ip::tcp::socket& Socket() { return socket_; }
    // Closes the connection when `time` has passed, unless it was closed before; keeps `owner`
    // (what holds this connection) alive until then.
    void CloseAfter(std::chrono::steady_clock::duration time, std::shared_ptr<void> owner);
    // Closes the socket and gives the place back, so that another connection can be taken;
    // calls after the first do nothing.
    void Close();

   private:
    asio::ip::tcp::socket socket_;
    asio::steady_timer deadline_;
    std::shared_ptr<State> state_;
  };

  // Called on the strand with each accepted connection.
  using Handler = std::function<void(Connection)>;

  // Listens at once, on the io_context's threads, with at most `most_open` (at least 1)
  // connections at once; throws std::system_error naming `what` and the address when it cannot
  // listen there.
  BoundedAcceptor(asio::io_context& io, std::string_view what, const std::string& address,
                  std::uint16_t port, std::size_t most_open, Handler handler);

  std::uint16_t Port() const { return port_; }

 private:
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace updater::server
