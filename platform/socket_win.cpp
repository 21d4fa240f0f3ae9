/*
 * Carries out IPv4 name lookup, connecting, listening and stream transfer on Winsock. The ways in
 * that need no existing socket (ResolveIpv4All, Connect and Listen) go through WinsockReady first;
 * the other methods rely on a valid handle as proof that it has started. Own translates a system
 * handle into a UniqueSocket, which closes it on an early return. Connected sockets are made
 * non-blocking, and WaitFor does the waiting with select, after a send or connect would have
 * blocked and before an accept.
 */
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "platform/socket.h"
#include "platform/windows_api.h"

namespace updater::platform {
namespace {

// Winsock is started once per process, on first use, and left running until the process ends.
bool WinsockReady() {
  // The language runs this initialiser once even when several threads arrive together. A failed
  // start is remembered too, and is not tried again.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// Host names come as UTF-8 (the window's text). The wide lookup takes any of them, and a name in
// another script, where the ANSI one would read the bytes in the system code page.
std::wstring WideHost(const std::string& host) {
  const int size = static_cast<int>(std::min<std::size_t>(host.size(), INT_MAX));
  // The first call only measures. Since the size is passed explicitly, no terminating zero is
  // counted, and the string gets exactly the characters of the name. Bytes that are not valid
  // UTF-8 give 0 here, hence an empty result, which the caller treats as a name that cannot be
  // resolved.
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host.data(), size, wide.data(), length);
  return wide;
}

SOCKET Sock(const UniqueSocket& socket) {
  return static_cast<SOCKET>(socket.Get());
}

// Takes a socket the system made (INVALID_SOCKET when it failed) into its owner.
UniqueSocket Own(SOCKET socket) {
  return UniqueSocket(socket == INVALID_SOCKET ? UniqueSocket::kInvalid
                                               : static_cast<NativeSocket>(socket));
}

UniqueSocket NewSocket() {
  // Not inherited by child processes, as close-on-exec on POSIX.
  return Own(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

bool MakeNonBlocking(SOCKET socket) {
  // FIONBIO takes any non-zero value as a request for non-blocking mode.
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

void NoDelay(SOCKET socket) {
  const BOOL on = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

enum class Wait { Read, Write };

// select() on one socket: 1 when ready, 0 when the time ran out, -1 on an error. A connect that
// fails shows in the error set, not in the write set: it counts as ready, and the caller asks
// the socket for its error.
int WaitFor(SOCKET socket, Wait what, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Worked out again on each pass from the fixed deadline, so an interrupted wait does not start
    // over. A negative remainder becomes 0, which makes select look once and return, as it would
    // refuse a negative time.
    const auto left = std::max<long long>(0, std::chrono::duration_cast<std::chrono::microseconds>(
                                                 deadline - std::chrono::steady_clock::now())
                                                 .count());
    // Split into whole seconds and the remaining microseconds: 1500 ms is 1,500,000 microseconds,
    // giving 1 and 500,000.
    timeval limit{static_cast<long>(left / 1'000'000), static_cast<long>(left % 1'000'000)};
    // Both sets are rebuilt on each pass because select overwrites them with its results.
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket, &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    // Winsock ignores the first argument, which elsewhere is the highest descriptor plus one.
    const int result = ::select(0, what == Wait::Read ? &ready : nullptr,
                                what == Wait::Write ? &ready : nullptr, &failed, &limit);
    if (result != SOCKET_ERROR) return result > 0 ? 1 : 0;
    if (::WSAGetLastError() != WSAEINTR) return -1;
  }
}

sockaddr_in SocketAddress(Ipv4Address address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = ::htons(port);
  // The octets are in network order already and are copied as they are; the port is the part that
  // needs converting.
  std::memcpy(&result.sin_addr, address.octets, sizeof address.octets);
  return result;
}

bool IsDottedIpv4(const std::string& text, in_addr& address) {
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

std::vector<Ipv4Address> ResolveIpv4All(const std::string& host) {
  // Winsock must be running before even the dotted form is tried, as inet_pton belongs to it.
  if (host.empty() || !WinsockReady()) return {};
  std::vector<in_addr> found;
  in_addr dotted{};
  if (IsDottedIpv4(host, dotted)) {
    found.push_back(dotted);
  } else {
    const std::wstring name = WideHost(host);
    if (name.empty()) return {};
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    // One socket type is asked for so that an address is not repeated for other types.
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    if (::GetAddrInfoW(name.c_str(), nullptr, &hints, &list) != 0) return {};
    for (const ADDRINFOW* entry = list; entry != nullptr; entry = entry->ai_next) {
      found.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
    }
    ::FreeAddrInfoW(list);
  }
  std::vector<Ipv4Address> result(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::memcpy(result[i].octets, &found[i], sizeof result[i].octets);
  }
  return result;
}

void UniqueSocket::CloseNative(NativeSocket handle) {
  ::closesocket(static_cast<SOCKET>(handle));
}

StreamSocket StreamSocket::Connect(Ipv4Address address, std::uint16_t port,
                                   std::chrono::milliseconds timeout) {
  if (!WinsockReady()) return {};
  UniqueSocket socket = NewSocket();
  // A borrowed copy for the calls below; the owner keeps the socket and closes it on each failed
  // return.
  const SOCKET raw = Sock(socket);
  // Non-blocking mode has to be set before connect, or connect itself would wait for as long as
  // the system likes, whatever the time-out.
  if (!socket.Valid() || !MakeNonBlocking(raw)) return {};
  NoDelay(raw);
  const sockaddr_in peer = SocketAddress(address, port);
  if (::connect(raw, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    // Winsock reports a connect under way as WSAEWOULDBLOCK, where POSIX says EINPROGRESS.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return {};
    if (WaitFor(raw, Wait::Write, timeout) <= 0) return {};
    // Ready may mean connected or failed, so the socket's own error decides; 0 means connected.
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
        error != 0) {
      return {};
    }
  }
  return StreamSocket(std::move(socket));
}

bool StreamSocket::SendAll(std::span<const std::byte> bytes, std::chrono::milliseconds timeout) {
  if (!Valid()) return false;
  while (!bytes.empty()) {
    // send counts in int, so a larger span goes in pieces: of 3,221,225,472 bytes, at most
    // 2,147,483,647 are offered at first, and the loop goes on with what was not taken.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int sent = ::send(Sock(handle_), reinterpret_cast<const char*>(bytes.data()), chunk, 0);
    if (sent > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
    } else if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK &&
               WaitFor(Sock(handle_), Wait::Write, timeout) > 0) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool StreamSocket::WaitReadable(std::chrono::milliseconds timeout) {
  return Valid() && WaitFor(Sock(handle_), Wait::Read, timeout) > 0;
}

ReceiveResult StreamSocket::Receive(std::span<std::byte> into) {
  if (!Valid()) return {ReceiveStatus::Failed};
  // Clamped to what recv can count; a larger buffer is filled only in part, and the count tells
  // how far.
  const int room = static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX));
  const int got = ::recv(Sock(handle_), reinterpret_cast<char*>(into.data()), room, 0);
  if (got > 0) return {ReceiveStatus::Data, static_cast<std::size_t>(got)};
  // Zero means the peer's close only when there was room to receive into.
  if (got == 0) return {into.empty() ? ReceiveStatus::NotReady : ReceiveStatus::Closed};
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return {ReceiveStatus::NotReady};
  return {ReceiveStatus::Failed};
}

void StreamSocket::ShutdownSend() {
  if (Valid()) ::shutdown(Sock(handle_), SD_SEND);
}

void StreamSocket::ShutdownAndClose() {
  // Both directions end before the handle is released; afterwards the socket is invalid, so
  // calling this again does nothing.
  if (Valid()) ::shutdown(Sock(handle_), SD_BOTH);
  Close();
}

void StreamSocket::Close() {
  handle_.Reset();
}

ListeningSocket ListeningSocket::Listen(const std::string& address, std::uint16_t port,
                                        int backlog) {
  in_addr bind_to{};
  if (!WinsockReady() || !IsDottedIpv4(address, bind_to)) return {};
  UniqueSocket socket = NewSocket();
  if (!socket.Valid()) return {};
  const SOCKET raw = Sock(socket);
  // No other socket may take the port over while it listens (Windows' SO_REUSEADDR would allow
  // exactly that, so it is not set).
  const BOOL exclusive = TRUE;
  ::setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = ::htons(port);
  local.sin_addr = bind_to;
  // Holds the size of local going in and the size written coming out; getsockname replaces port 0
  // with the port really bound.
  int length = sizeof local;
  if (::bind(raw, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(raw, backlog) != 0 ||
      ::getsockname(raw, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return {};
  }
  ListeningSocket listener;
  listener.handle_ = std::move(socket);
  listener.port_ = ::ntohs(local.sin_port);
  return listener;
}

StreamSocket ListeningSocket::Accept(std::chrono::milliseconds timeout) {
  if (!Valid() || WaitFor(Sock(handle_), Wait::Read, timeout) <= 0) return {};
  UniqueSocket accepted = Own(::accept(Sock(handle_), nullptr, nullptr));
  // The listener stays in blocking mode, so an accepted socket has to be switched by itself. If
  // that fails, the connection is closed and the caller gets an invalid socket, as after a
  // time-out.
  if (!accepted.Valid() || !MakeNonBlocking(Sock(accepted))) return {};
  NoDelay(Sock(accepted));
  return StreamSocket(std::move(accepted));
}

void ListeningSocket::Close() {
  handle_.Reset();
}

}  // namespace updater::platform
