#include "update/tcp_client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <new>

#include "update/protocol.h"

namespace updater {
namespace {

constexpr std::size_t kReadAheadSize = 64 * 1024;

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  long port = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), port);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

TcpClient::TcpClient(TcpTimeouts timeouts) : timeouts_(timeouts) {}

TcpClient::~TcpClient() {
  SetActive(false);
}

void TcpClient::SetActive(bool active) {
  if (active) {
    SetActive(false);
    Attempt();
    return;
  }
  socket_.ShutdownAndClose();
  ended_ = false;
  begin_ = end_ = 0;
}

bool TcpClient::Connect() {
  if (socket_.Valid()) return true;
  return Attempt();
}

bool TcpClient::Attempt() {
  socket_.Close();
  ended_ = false;
  begin_ = end_ = 0;
  const auto address = platform::ResolveIpv4(remote_host_);
  const auto port = ParsePort(remote_port_);
  if (!address || !port) return false;
  if (!read_ahead_) {
    read_ahead_.reset(new (std::nothrow) std::byte[kReadAheadSize]);
    if (!read_ahead_) return false;
  }
  socket_ = platform::StreamSocket::Connect(*address, *port, timeouts_.connect);
  return socket_.Valid();
}

void TcpClient::Sendln(std::string_view text) {
  if (!socket_.Valid()) return;
  const std::string line = protocol::Line(text);
  // The result is not needed: a connection that failed shows at the next read.
  socket_.SendAll(std::as_bytes(std::span(line)), timeouts_.idle_read);
}

long TcpClient::ReceiveInto(std::span<std::byte> destination, Clock::time_point deadline) {
  if (!socket_.Valid()) return -1;
  if (ended_) return 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !socket_.WaitReadable(left)) {
      ended_ = true;
      return -1;
    }
    const platform::ReceiveResult got = socket_.Receive(destination);
    switch (got.status) {
      case platform::ReceiveStatus::Data:
        return static_cast<long>(got.count);
      case platform::ReceiveStatus::NotReady:
        continue;
      case platform::ReceiveStatus::Closed:
        ended_ = true;
        return 0;
      case platform::ReceiveStatus::Failed:
        ended_ = true;
        return -1;
    }
  }
}

long TcpClient::Fill(Clock::time_point deadline) {
  begin_ = end_ = 0;
  const long got = ReceiveInto({read_ahead_.get(), kReadAheadSize}, deadline);
  if (got > 0) end_ = static_cast<std::size_t>(got);
  return got;
}

std::string TcpClient::Receiveln() {
  std::string line;
  if (!read_ahead_) return line;
  const auto line_deadline = Clock::now() + timeouts_.line;
  try {
    for (;;) {
      const char* data = reinterpret_cast<const char*>(read_ahead_.get());
      if (Buffered() > 0) {
        // A CR that ended the previous chunk and an LF that starts this one.
        if (!line.empty() && line.back() == '\r' && data[begin_] == '\n') {
          line.pop_back();
          ++begin_;
          return line;
        }
        const std::string_view chunk(data + begin_, Buffered());
        const std::size_t end_of_line = chunk.find(protocol::kLineEnd);
        if (end_of_line != std::string_view::npos) {
          line.append(chunk.substr(0, end_of_line));
          begin_ += end_of_line + protocol::kLineEnd.size();
          return line;
        }
        line.append(chunk);
        begin_ = end_ = 0;
      }
      if (Fill(std::min(IdleDeadline(), line_deadline)) <= 0) return line;
    }
  } catch (const std::bad_alloc&) {
    // A line larger than memory: give up on the connection as if it had failed.
    ended_ = true;
    begin_ = end_ = 0;
    return {};
  }
}

long TcpClient::ReceiveBuf(std::span<std::byte> destination) {
  if (destination.empty()) return 0;
  if (Buffered() == 0) {
    // Large reads go straight into the caller's memory.
    if (destination.size() >= kReadAheadSize) return ReceiveInto(destination, IdleDeadline());
    const long got = Fill(IdleDeadline());
    if (got <= 0) return got;
  }
  const std::size_t n = std::min(destination.size(), Buffered());
  std::memcpy(destination.data(), read_ahead_.get() + begin_, n);
  begin_ += n;
  return static_cast<long>(n);
}

bool TcpClient::WaitForData(std::chrono::milliseconds timeout) {
  if (Buffered() > 0) return true;
  if (!socket_.Valid() || ended_) return true;
  return socket_.WaitReadable(timeout);
}

bool ReceiveExact(TcpClient& connection, std::span<std::byte> destination) {
  while (!destination.empty()) {
    const long got = connection.ReceiveBuf(destination);
    if (got <= 0) return false;
    destination = destination.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

std::optional<std::uint32_t> ReceiveLittleEndian32(TcpClient& connection) {
  std::array<std::byte, 4> bytes;
  if (!ReceiveExact(connection, bytes)) return std::nullopt;
  return protocol::DecodeLittleEndian32(bytes);
}

}  // namespace updater
