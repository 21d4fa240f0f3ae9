#include "update/tcp_client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <utility>

#include "update/protocol.h"

namespace updater {
namespace {

// The whole text must be a number from 1 to 65535: "4040" passes, while an empty text, "4040x",
// "0" and "65536" give no port.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  long port = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), port);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

TcpClient::TcpClient(TcpTimeouts timeouts, std::unique_ptr<Transport> transport)
    : timeouts_(timeouts),
      transport_(std::move(transport)),
      reader_(timeouts.idle_read),
      rate_floor_(timeouts.rate_window, timeouts.rate_floor_bytes) {}

TcpClient::~TcpClient() {
  SetActive(false);
}

void TcpClient::SetActive(bool active) {
  if (active) {
    SetActive(false);
    Attempt();
    return;
  }
  transport_->ShutdownAndClose();
  Restart();
}

bool TcpClient::Connect() {
  if (transport_->IsOpen()) return true;
  return Attempt();
}

bool TcpClient::ConnectNextAddress() {
  Restart();
  return transport_->OpenNextAddress();
}

void TcpClient::Restart() {
  ended_ = false;
  dropped_ = false;
  received_any_ = false;
  reader_.Clear();
  rate_floor_.Restart();
}

bool TcpClient::Attempt() {
  Restart();
  const auto port = ParsePort(remote_port_);
  if (!port) return false;
  return transport_->Open(remote_host_, *port, timeouts_.connect);
}

void TcpClient::Sendln(std::string_view text) {
  if (!transport_->IsOpen()) return;
  const std::string line = protocol::Line(text);
  // The result is not needed: a connection that failed shows at the next read.
  transport_->SendAll(std::as_bytes(std::span(line)), timeouts_.idle_read);
}

long TcpClient::Receive(std::span<std::byte> into, SteadyClock::time_point deadline) {
  if (!transport_->IsOpen()) return -1;
  if (ended_) return 0;
  const auto started = Now();
  const long got = WaitAndReceive(into, std::min(deadline, rate_floor_.WaitLimit(started)));
  rate_floor_.Record(Now() - started, got > 0 ? static_cast<std::size_t>(got) : 0);
  return got;
}

long TcpClient::WaitAndReceive(std::span<std::byte> into, SteadyClock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Now());
    if (left.count() <= 0 || !transport_->WaitReadable(left)) {
      ended_ = true;
      return -1;
    }
    const platform::ReceiveResult got = transport_->Receive(into);
    switch (got.status) {
      case platform::ReceiveStatus::Data:
        received_any_ = true;
        return static_cast<long>(got.count);
      case platform::ReceiveStatus::NotReady:
        continue;
      case platform::ReceiveStatus::Closed:
        ended_ = dropped_ = true;
        return 0;
      case platform::ReceiveStatus::Failed:
        // Also a reset: a server that closes with the client's bytes unread resets the connection.
        ended_ = dropped_ = true;
        return -1;
    }
  }
}

std::string TcpClient::Receiveln() {
  try {
    return reader_.ReadLine(*this, Now() + timeouts_.line);
  } catch (const std::bad_alloc&) {
    // A line larger than memory: give up on the connection as if it had failed.
    ended_ = true;
    reader_.Clear();
    return {};
  }
}

long TcpClient::ReceiveBuf(std::span<std::byte> destination) {
  return reader_.Read(*this, destination);
}

bool TcpClient::WaitForData(std::chrono::milliseconds timeout) {
  if (reader_.HasBuffered()) return true;
  // A closed or ended connection counts as ready because a read would not block; the caller learns
  // of the end from that read.
  if (!transport_->IsOpen() || ended_) return true;
  return transport_->WaitReadable(timeout);
}

// Loops because one receive may bring less than asked. An empty destination succeeds without a
// read; on failure the bytes already received stay in the destination.
bool ReceiveExact(TcpClient& connection, std::span<std::byte> destination) {
  while (!destination.empty()) {
    const long got = connection.ReceiveBuf(destination);
    if (got <= 0) return false;
    destination = destination.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

// The bytes 10 27 00 00 in hexadecimal give 0x2710, which is 10000.
std::optional<std::uint32_t> ReceiveLittleEndian32(TcpClient& connection) {
  std::array<std::byte, 4> bytes;
  if (!ReceiveExact(connection, bytes)) return std::nullopt;
  return protocol::DecodeLittleEndian32(bytes);
}

}  // namespace updater
