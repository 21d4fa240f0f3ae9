// The answer to a load balancer's agent check (HAProxy's agent-check): each connection gets one
// line, "up ready" while the server takes new players or "drain" while it drains, and is closed.
// The balancer then sends a draining server no new players but leaves its sessions alone.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "server/serve/address_range.h"
#include "server/serve/bounded_acceptor.h"

namespace updater::server {

// The line an agent check gets, with its line end.
std::string_view AgentAnswer(bool draining);

class AgentEndpoint {
 public:
  // Listens at once, on the io_context's threads, with at most `most_open` connections at once
  // from `trusted` checkers, each answered from `draining` and closed within `answer_time`, the
  // wait for the checker's close included; a connection from any other address is closed
  // unanswered as it is accepted. Throws std::system_error when the address cannot be bound.
  AgentEndpoint(asio::io_context& io, const std::string& address, std::uint16_t port,
                std::vector<AddressRange> trusted, std::size_t most_open,
                std::chrono::milliseconds answer_time, std::function<bool()> draining);
  ~AgentEndpoint();
  AgentEndpoint(const AgentEndpoint&) = delete;
  AgentEndpoint& operator=(const AgentEndpoint&) = delete;

  std::uint16_t Port() const { return acceptor_.Port(); }

 private:
  BoundedAcceptor acceptor_;
};

}  // namespace updater::server
