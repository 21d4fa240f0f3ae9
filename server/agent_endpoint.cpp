#include "server/agent_endpoint.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace updater::server {
namespace {

// All of one answer, the wait for the checker's close included, must fit in this.
constexpr std::chrono::seconds kAnswerTime{5};
// What a checker may send (HAProxy's agent-send, a PROXY header) is read and dropped, up to this;
// a close with unread bytes would reset the connection and could lose the answer.
constexpr std::size_t kMostDropped = 4 * 1024;
// After a failed accept (no descriptor left, most likely), wait this long before the next one.
constexpr std::chrono::milliseconds kAcceptPause{100};

class AgentAnswerer : public std::enable_shared_from_this<AgentAnswerer> {
 public:
  AgentAnswerer(asio::ip::tcp::socket socket, std::shared_ptr<AgentEndpoint::State> endpoint,
                bool draining)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        endpoint_(std::move(endpoint)),
        answer_(AgentAnswer(draining)) {}

  void Start() {
    timer_.expires_after(kAnswerTime);
    timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error) self->Close();
    });
    asio::async_write(socket_, asio::buffer(answer_),
                      [self = shared_from_this()](const std::error_code& error, std::size_t) {
                        if (error) return self->Close();
                        std::error_code ignored;
                        self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                        self->DropUntilClosed();
                      });
  }

 private:
  void DropUntilClosed() {
    socket_.async_read_some(
        asio::buffer(block_),
        [self = shared_from_this()](const std::error_code& error, std::size_t count) {
          self->dropped_ += count;
          if (error || self->dropped_ > kMostDropped) return self->Close();
          self->DropUntilClosed();
        });
  }
  void Close();

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<AgentEndpoint::State> endpoint_;
  std::string_view answer_;
  std::array<char, 512> block_{};
  std::size_t dropped_ = 0;
  bool closed_ = false;
};

}  // namespace

std::string_view AgentAnswer(bool draining) {
  return draining ? "drain\n" : "up ready\n";
}

// The acceptor and every answer share one strand; the acceptor takes no more connections while
// `most` are open, and waits after a failed accept, so that neither a flood nor a lack of
// descriptors makes it spin.
struct AgentEndpoint::State {
  State(asio::io_context& io, std::size_t most_open, std::function<bool()> is_draining)
      : strand(asio::make_strand(io)),
        acceptor(strand),
        pause(strand),
        most(most_open),
        draining(std::move(is_draining)) {}

  void Accept(const std::shared_ptr<State>& self) {
    accepting = true;
    acceptor.async_accept([self](const std::error_code& error, asio::ip::tcp::socket socket) {
      self->accepting = false;
      if (error == asio::error::operation_aborted || !self->acceptor.is_open()) return;
      if (error) {
        self->pause.expires_after(kAcceptPause);
        self->pause.async_wait([self](const std::error_code& paused) {
          if (!paused) self->AcceptWhileRoom(self);
        });
        return;
      }
      ++self->open;
      std::make_shared<AgentAnswerer>(std::move(socket), self, self->draining())->Start();
      self->AcceptWhileRoom(self);
    });
  }
  void AcceptWhileRoom(const std::shared_ptr<State>& self) {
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
  std::function<bool()> draining;
};

void AgentAnswerer::Close() {
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  std::error_code ignored;
  socket_.close(ignored);
  // Answers run on the endpoint's strand (their sockets were accepted on it).
  endpoint_->Ended(endpoint_);
}

AgentEndpoint::AgentEndpoint(asio::io_context& io, const std::string& address, std::uint16_t port,
                             std::size_t most_open, std::function<bool()> draining)
    : state_(
          std::make_shared<State>(io, std::max<std::size_t>(1, most_open), std::move(draining))) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
  auto& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  port_ = acceptor.local_endpoint().port();
  asio::dispatch(state_->strand, [state = state_] { state->AcceptWhileRoom(state); });
}

AgentEndpoint::~AgentEndpoint() = default;

}  // namespace updater::server
