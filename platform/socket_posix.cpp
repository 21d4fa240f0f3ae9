/*
 * Carries out IPv4 name lookup, connecting, listening and stream transfer with POSIX socket calls,
 * and turns their results into values the caller can test. A new descriptor goes straight into a
 * UniqueSocket, so an early return closes it, and it moves into a StreamSocket or ListeningSocket
 * only once set up. Connected sockets are non-blocking: an operation is tried first and PollOne
 * waits only when the system is not ready, while Accept waits before it takes a connection.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/unique_fd.h"

namespace updater::platform {
namespace {

int Fd(const UniqueSocket& socket) {
  return static_cast<int>(socket.Get());
}

// poll() on one descriptor, restarted after signals with the time that is left.
int PollOne(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  // The deadline is fixed once, so repeated signals cannot stretch the wait: 100 ms interrupted
  // after 30 goes on with about 70.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at zero because a negative time-out makes poll wait without end; a deadline already
    // passed still gets one look at the descriptor.
    const int result = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (result >= 0 || errno != EINTR) return result;
  }
}

void NoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in SocketAddress(Ipv4Address address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  // The octets already stand in network order, so they are copied without swapping; only the port
  // needs htons.
  std::memcpy(&result.sin_addr, address.octets, sizeof address.octets);
  return result;
}

}  // namespace

std::vector<Ipv4Address> ResolveIpv4All(const std::string& host) {
  if (host.empty()) return {};
  std::vector<in_addr> found;
  in_addr dotted{};
  if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
    found.push_back(dotted);
  } else {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing the same address again for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return {};
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      found.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
    }
    ::freeaddrinfo(list);
  }
  std::vector<Ipv4Address> result(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::memcpy(result[i].octets, &found[i], sizeof result[i].octets);
  }
  return result;
}

void UniqueSocket::CloseNative(NativeSocket handle) {
  ::close(static_cast<int>(handle));
}

StreamSocket StreamSocket::Connect(Ipv4Address address, std::uint16_t port,
                                   std::chrono::milliseconds timeout) {
  UniqueSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) return {};
  const int fd = Fd(socket);
  NoDelay(fd);
  const sockaddr_in peer = SocketAddress(address, port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    // An interrupted connect carries on in the background like one in progress, so it is waited
    // for; calling connect again would not restart it.
    if (errno != EINPROGRESS && errno != EINTR) return {};
    if (PollOne(fd, POLLOUT, timeout) <= 0) return {};
    // Being writable says only that the attempt has ended. SO_ERROR tells how: 0 when connected,
    // otherwise the reason it failed.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  }
  return StreamSocket(std::move(socket));
}

bool StreamSocket::SendAll(std::span<const std::byte> bytes, std::chrono::milliseconds timeout) {
  if (!Valid()) return false;
  while (!bytes.empty()) {
    // A send may take only part of the bytes; the span then shrinks to the rest. With 1000 bytes
    // and 600 taken, the next call offers 400. MSG_NOSIGNAL turns a closed peer into an EPIPE
    // result instead of SIGPIPE.
    const ssize_t n = ::send(Fd(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
               PollOne(Fd(handle_), POLLOUT, timeout) > 0) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool StreamSocket::WaitReadable(std::chrono::milliseconds timeout) {
  return Valid() && PollOne(Fd(handle_), POLLIN, timeout) > 0;
}

ReceiveResult StreamSocket::Receive(std::span<std::byte> into) {
  if (!Valid()) return {ReceiveStatus::Failed};
  for (;;) {
    const ssize_t n = ::recv(Fd(handle_), into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) return {ReceiveStatus::Data, static_cast<std::size_t>(n)};
    // A receive into no space also returns 0, which must not be taken for the peer's close.
    if (n == 0) return {into.empty() ? ReceiveStatus::NotReady : ReceiveStatus::Closed};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReceiveStatus::NotReady};
    return {ReceiveStatus::Failed};
  }
}

void StreamSocket::ShutdownSend() {
  if (Valid()) ::shutdown(Fd(handle_), SHUT_WR);
}

void StreamSocket::ShutdownAndClose() {
  if (Valid()) ::shutdown(Fd(handle_), SHUT_RDWR);
  Close();
}

void StreamSocket::Close() {
  handle_.Reset();
}

ListeningSocket ListeningSocket::Listen(const std::string& address, std::uint16_t port,
                                        int backlog) {
  in_addr bind_to{};
  if (::inet_pton(AF_INET, address.c_str(), &bind_to) != 1) return {};
  UniqueSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) return {};
  const int fd = Fd(socket);
  // Lets the port be bound again while connections of an earlier listener still linger in
  // TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr = bind_to;
  // getsockname writes the bound address back over local, so with port 0 the port read below is
  // the one the system picked.
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return {};
  }
  ListeningSocket listener;
  listener.handle_ = std::move(socket);
  listener.port_ = ntohs(local.sin_port);
  return listener;
}

StreamSocket ListeningSocket::Accept(std::chrono::milliseconds timeout) {
  if (!Valid() || PollOne(Fd(handle_), POLLIN, timeout) <= 0) return {};
  UniqueSocket accepted(RetryOnEintr(
      [&] { return ::accept4(Fd(handle_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }));
  if (!accepted.Valid()) return {};
  NoDelay(Fd(accepted));
  return StreamSocket(std::move(accepted));
}

void ListeningSocket::Close() {
  handle_.Reset();
}

}  // namespace updater::platform
