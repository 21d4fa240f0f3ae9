#include "update/tcp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>

namespace updater {
namespace {

constexpr std::size_t kReadAheadSize = 64 * 1024;

std::optional<in_addr> ResolveIpv4(const std::string& host) {
  if (host.empty()) return std::nullopt;
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return address;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return address;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  long port = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), port);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

int PollOne(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int result = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (result >= 0 || errno != EINTR) return result;
  }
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
  if (socket_.Valid() && connected_) ::shutdown(socket_.Get(), SHUT_RDWR);
  socket_.Reset();
  connected_ = false;
  ended_ = false;
  begin_ = end_ = 0;
}

bool TcpClient::Connect() {
  if (connected_) return true;
  return Attempt();
}

bool TcpClient::Attempt() {
  socket_.Reset();
  connected_ = false;
  ended_ = false;
  begin_ = end_ = 0;
  const auto address = ResolveIpv4(remote_host_);
  const auto port = ParsePort(remote_port_);
  if (!address || !port) return false;

  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return false;
  // Requests are small lines that wait for their answer: never hold them back.
  const int on = 1;
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(*port);
  peer.sin_addr = *address;
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (PollOne(fd.Get(), POLLOUT, timeouts_.connect) <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      return false;
    }
  }
  if (!read_ahead_) {
    read_ahead_.reset(new (std::nothrow) char[kReadAheadSize]);
    if (!read_ahead_) return false;
  }
  socket_ = std::move(fd);
  connected_ = true;
  return true;
}

void TcpClient::Sendln(std::string_view text) {
  if (!connected_ || ended_) return;
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(socket_.Get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
               PollOne(socket_.Get(), POLLOUT, timeouts_.idle_read) > 0) {
      continue;
    } else {
      return;  // shows at the next read
    }
  }
}

bool TcpClient::WaitReadable(std::chrono::milliseconds timeout) {
  return PollOne(socket_.Get(), POLLIN, timeout) > 0;
}

long TcpClient::ReceiveInto(void* destination, std::size_t size) {
  if (!connected_ || ended_) return ended_ ? 0 : -1;
  for (;;) {
    if (!WaitReadable(timeouts_.idle_read)) {
      ended_ = true;
      return -1;
    }
    const ssize_t n = ::recv(socket_.Get(), destination, size, 0);
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    ended_ = true;
    return n == 0 ? 0 : -1;
  }
}

long TcpClient::Fill() {
  begin_ = end_ = 0;
  const long got = ReceiveInto(read_ahead_.get(), kReadAheadSize);
  if (got > 0) end_ = static_cast<std::size_t>(got);
  return got;
}

std::string TcpClient::Receiveln() {
  std::string line;
  try {
    for (;;) {
      const char* data = read_ahead_ ? read_ahead_.get() : nullptr;
      if (Buffered() > 0) {
        // A CR that ended the previous chunk and an LF that starts this one.
        if (!line.empty() && line.back() == '\r' && data[begin_] == '\n') {
          line.pop_back();
          ++begin_;
          return line;
        }
        const std::string_view chunk(data + begin_, Buffered());
        const std::size_t end_of_line = chunk.find("\r\n");
        if (end_of_line != std::string_view::npos) {
          line.append(chunk.substr(0, end_of_line));
          begin_ += end_of_line + 2;
          return line;
        }
        line.append(chunk);
        begin_ = end_ = 0;
      }
      if (Fill() <= 0) return line;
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
    if (destination.size() >= kReadAheadSize) {
      return ReceiveInto(destination.data(), destination.size());
    }
    const long got = Fill();
    if (got <= 0) return got;
  }
  const std::size_t n = std::min(destination.size(), Buffered());
  std::memcpy(destination.data(), read_ahead_.get() + begin_, n);
  begin_ += n;
  return static_cast<long>(n);
}

bool TcpClient::WaitForData(std::chrono::milliseconds timeout) {
  if (Buffered() > 0) return true;
  if (!connected_ || ended_) return true;
  return WaitReadable(timeout);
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
  return std::to_integer<std::uint32_t>(bytes[0]) | std::to_integer<std::uint32_t>(bytes[1]) << 8 |
         std::to_integer<std::uint32_t>(bytes[2]) << 16 |
         std::to_integer<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace updater
