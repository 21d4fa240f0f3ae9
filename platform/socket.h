// TCP stream sockets over IPv4: the one way the core and the test peers reach the network.
//
// Sockets are non-blocking underneath; every wait is bounded by the caller's time-out. Nothing
// here throws, and a send to a closed peer never raises a signal: failures show as results.
// One implementation per system (socket_posix.cpp, socket_win.cpp), picked by the build.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace updater::platform {

// The system's socket handle (an int on POSIX, a SOCKET on Windows), wide enough for both.
using NativeSocket = std::intptr_t;

// Owns one system socket: closes it when dropped or reset, and holds none once moved from. The
// close itself is the one part that differs per system (socket_posix.cpp, socket_win.cpp).
class UniqueSocket {
 public:
  static constexpr NativeSocket kInvalid = -1;

  UniqueSocket() = default;
  explicit UniqueSocket(NativeSocket handle) : handle_(handle) {}
  UniqueSocket(UniqueSocket&& other) noexcept : handle_(other.Release()) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  ~UniqueSocket() { Reset(); }

  NativeSocket Get() const { return handle_; }
  bool Valid() const { return handle_ != kInvalid; }
  // Gives the socket up without closing it.
  NativeSocket Release() { return std::exchange(handle_, kInvalid); }
  // Closes the socket held, if any, and holds `handle` instead.
  void Reset(NativeSocket handle = kInvalid) {
    const NativeSocket closing = std::exchange(handle_, handle);
    if (closing != kInvalid) CloseNative(closing);
  }

 private:
  static void CloseNative(NativeSocket handle);

  NativeSocket handle_ = kInvalid;
};

struct Ipv4Address {
  std::uint8_t octets[4] = {};
};

// A dotted IPv4 address as it stands; any other text is looked up as a host name, which gives
// each of its IPv4 addresses in the resolver's order. None for an empty text or a name that cannot
// be resolved.
std::vector<Ipv4Address> ResolveIpv4All(const std::string& host);

// The first of ResolveIpv4All's addresses.
inline std::optional<Ipv4Address> ResolveIpv4(const std::string& host) {
  const std::vector<Ipv4Address> all = ResolveIpv4All(host);
  if (all.empty()) return std::nullopt;
  return all.front();
}

enum class ReceiveStatus {
  Data,      // `count` bytes arrived
  Closed,    // the peer has closed its side: no more bytes will come
  NotReady,  // nothing to receive yet
  Failed,    // the connection failed (reset, or a local error)
};

struct ReceiveResult {
  ReceiveStatus status;
  std::size_t count = 0;
};

// Moved from or closed, a socket is invalid; dropped, it closes.
class StreamSocket {
 public:
  StreamSocket() = default;

  // Opens a socket and connects it to the address, waiting at most `timeout`. Small writes are
  // never held back (no Nagle delay). An invalid socket when the connection was refused, could not
  // be made or took too long.
  static StreamSocket Connect(Ipv4Address address, std::uint16_t port,
                              std::chrono::milliseconds timeout);

  bool Valid() const { return handle_.Valid(); }

  // Sends every byte, waiting at most `timeout` each time the system has no room. False when the
  // connection failed or stayed full for that long.
  bool SendAll(std::span<const std::byte> bytes, std::chrono::milliseconds timeout);

  // Waits until a receive would not block (bytes, the peer's close or a failure), at most
  // `timeout`. False when the time ran out.
  bool WaitReadable(std::chrono::milliseconds timeout);

  // One receive of at most into.size() bytes, without waiting.
  ReceiveResult Receive(std::span<std::byte> into);

  // Ends sending (the peer then reads the end of the stream); receiving goes on.
  void ShutdownSend();
  // Ends both directions, then closes.
  void ShutdownAndClose();
  void Close();

 private:
  friend class ListeningSocket;
  explicit StreamSocket(UniqueSocket handle) : handle_(std::move(handle)) {}

  UniqueSocket handle_;
};

// A listening socket for the test and demo peers; moved from or closed, it is invalid.
class ListeningSocket {
 public:
  ListeningSocket() = default;

  // Listens on the dotted IPv4 address and port (0: any free port). An invalid socket on failure.
  static ListeningSocket Listen(const std::string& address, std::uint16_t port, int backlog);

  bool Valid() const { return handle_.Valid(); }
  // The port it listens on.
  std::uint16_t Port() const { return port_; }

  // The next connection, waiting at most `timeout`; an invalid socket when none came.
  StreamSocket Accept(std::chrono::milliseconds timeout);
  void Close();

 private:
  UniqueSocket handle_;
  std::uint16_t port_ = 0;
};

}  // namespace updater::platform
