#include "tests/support/attack_relay.h"

#include <cstring>
#include <optional>
#include <stdexcept>

#include "peer/peer_stream.h"
#include "update/protocol.h"

namespace updater::test {
namespace {

using platform::StreamSocket;

constexpr std::chrono::seconds kPatience{60};

}  // namespace

AttackRelay::AttackRelay(std::uint16_t server_port, Tampering tampering)
    : server_port_(server_port), tampering_(std::move(tampering)) {
  listener_ = platform::ListeningSocket::Listen("127.0.0.1", 0, 16);
  if (!listener_.Valid()) throw std::runtime_error("the relay cannot listen");
  thread_ = std::thread([this] { Serve(); });
}

AttackRelay::~AttackRelay() {
  stopping_ = true;
  // A connection of its own ends the wait for the next client at once.
  StreamSocket wake;
  if (const auto address = platform::ResolveIpv4("127.0.0.1")) {
    wake = StreamSocket::Connect(*address, Port(), std::chrono::seconds(1));
  }
  thread_.join();
}

std::vector<std::string> AttackRelay::ClientLines() const {
  std::lock_guard lock(lines_mutex_);
  return client_lines_;
}

void AttackRelay::Serve() {
  while (!stopping_) {
    StreamSocket client = listener_.Accept(std::chrono::milliseconds(50));
    if (client.Valid() && !stopping_) Relay(client);
  }
}

void AttackRelay::Relay(StreamSocket& client_socket) {
  const auto address = platform::ResolveIpv4("127.0.0.1");
  StreamSocket server_socket = StreamSocket::Connect(*address, server_port_, kPatience);
  if (!server_socket.Valid()) return;
  peer::PeerStream client(client_socket, kPatience);
  peer::PeerStream server(server_socket, kPatience);
  auto note = [this](const std::string& line) {
    std::lock_guard lock(lines_mutex_);
    client_lines_.push_back(line);
  };
  for (;;) {
    const auto line = client.Line();
    if (!line) break;
    note(*line);
    if (*line == protocol::kHello) {
      const auto reply = server.Send(protocol::Line(*line)) ? server.Line() : std::nullopt;
      if (!reply || !client.Send(protocol::Line(*reply))) break;
    } else if (*line == protocol::kListRequest) {
      if (!server.Send(protocol::Line(*line))) break;
      const auto header = server.Line();
      const auto count = server.Le32();
      if (!header || !count) break;
      std::vector<ListedEntry> entries;
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto name = server.Line();
        auto checksum = server.Line();
        if (!name || !checksum) return;
        entries.push_back({std::move(*name), std::move(*checksum)});
      }
      if (tampering_.list) tampering_.list(entries);
      std::string list =
          protocol::Line(*header) + protocol::Le32(static_cast<std::uint32_t>(entries.size()));
      for (const ListedEntry& entry : entries) {
        list += protocol::Line(entry.name) + protocol::Line(entry.checksum_text);
      }
      if (!client.Send(list)) break;
    } else if (*line == protocol::kGet) {
      const auto name = client.Line();
      if (!name) break;
      note(*name);
      FileReply reply;
      if (const auto own = tampering_.own_replies.find(*name);
          own != tampering_.own_replies.end()) {
        reply = own->second;
      } else {
        if (!server.Send(protocol::Line(protocol::kGet) + protocol::Line(*name))) break;
        const auto reply_line = server.Line();
        const auto size = reply_line ? server.Le32() : std::nullopt;
        const auto payload = size ? server.Bytes(*size) : std::nullopt;
        if (!payload) break;
        reply = {*reply_line, *payload};
        if (tampering_.reply) tampering_.reply(*name, reply);
      }
      if (!client.Send(protocol::Line(reply.reply_line) +
                       protocol::Le32(static_cast<std::uint32_t>(reply.payload.size())) +
                       reply.payload)) {
        break;
      }
    } else {
      server.Send(protocol::Line(*line));  // "Bye"
      break;
    }
  }
  client_socket.ShutdownSend();
  while (client.Line()) {
  }
}

}  // namespace updater::test
