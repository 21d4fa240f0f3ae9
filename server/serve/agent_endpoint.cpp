#include "server/serve/agent_endpoint.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace updater::server {
namespace {

// What a checker may send (HAProxy's agent-send, a PROXY header) is read and dropped, up to this;
// a close with unread bytes would reset the connection and could lose the answer.
constexpr std::size_t kMostDropped = 4 * 1024;

class AgentAnswerer : public std::enable_shared_from_this<AgentAnswerer> {
 public:
  AgentAnswerer(BoundedAcceptor::Connection connection, bool draining)
      : connection_(std::move(connection)), answer_(AgentAnswer(draining)) {}

  void Start(std::chrono::milliseconds answer_time) {
    connection_.CloseAfter(answer_time, shared_from_this());
    asio::async_write(connection_.Socket(), asio::buffer(answer_),
                      [self = shared_from_this()](const std::error_code& error, std::size_t) {
                        if (error) return self->Close();
                        std::error_code ignored;
                        self->connection_.Socket().shutdown(asio::ip::tcp::socket::shutdown_send,
                                                            ignored);
                        self->DropUntilClosed();
                      });
  }

 private:
  void DropUntilClosed() {
    connection_.Socket().async_read_some(
        asio::buffer(block_),
        [self = shared_from_this()](const std::error_code& error, std::size_t count) {
          self->dropped_ += count;
          if (error || self->dropped_ > kMostDropped) return self->Close();
          self->DropUntilClosed();
        });
  }
  void Close() { connection_.Close(); }

  BoundedAcceptor::Connection connection_;
  std::string_view answer_;
  std::array<char, 512> block_{};
  std::size_t dropped_ = 0;
};

}  // namespace

std::string_view AgentAnswer(bool draining) {
  return draining ? "drain\n" : "up ready\n";
}

namespace {

bool Trusted(const std::vector<AddressRange>& trusted, asio::ip::tcp::socket& socket) {
  std::error_code error;
  const auto peer = socket.remote_endpoint(error);
  return !error && std::any_of(trusted.begin(), trusted.end(), [&](const AddressRange& range) {
    return range.Contains(peer.address());
  });
}

}  // namespace

AgentEndpoint::AgentEndpoint(asio::io_context& io, const std::string& address, std::uint16_t port,
                             std::vector<AddressRange> trusted, std::size_t most_open,
                             std::chrono::milliseconds answer_time, std::function<bool()> draining)
    : acceptor_(
          io, "the agent check", address, port, most_open,
          [answer_time, trusted = std::move(trusted),
           draining = std::move(draining)](BoundedAcceptor::Connection connection) {
            // Anyone else is let go before a byte is read or a place is held: however
            // many there are, the balancer's checks find room and are answered at once.
            if (!Trusted(trusted, connection.Socket())) return connection.Close();
            std::make_shared<AgentAnswerer>(std::move(connection), draining())->Start(answer_time);
          }) {}

AgentEndpoint::~AgentEndpoint() = default;

}  // namespace updater::server
