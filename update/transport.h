// The byte stream a TcpClient talks through: a TCP connection (SocketTransport), or, where the
// dialogue alone is under test, bytes held in memory. The client's line reading, limits and
// protocol rules sit above it and are the same for both.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace updater {

class Transport {
 public:
  virtual ~Transport() = default;

  // Connects to the host (a dotted IPv4 address or a host name) and port, waiting at most
  // `budget` in all. False when no connection could be made.
  virtual bool Open(const std::string& host, std::uint16_t port,
                    std::chrono::milliseconds budget) = 0;
  // After the connection that Open made ended before the server sent a byte: closes it and
  // connects to the host name's next address, within what is left of Open's budget. False when
  // no address is left that accepts in time (or there was only one).
  virtual bool OpenNextAddress() { return false; }
  virtual bool IsOpen() const = 0;
  // As platform::StreamSocket's members of the same names.
  virtual bool SendAll(std::span<const std::byte> bytes, std::chrono::milliseconds timeout) = 0;
  virtual bool WaitReadable(std::chrono::milliseconds timeout) = 0;
  virtual platform::ReceiveResult Receive(std::span<std::byte> into) = 0;
  virtual void ShutdownAndClose() = 0;
  // The clock that the client measures its waits on this transport by: the system's steady
  // clock, or in tests a scripted server's own, which its waits move on.
  virtual std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::now();
  }
};

// A host text's IPv4 addresses, in the order they are to be tried.
using AddressLookup = std::function<std::vector<platform::Ipv4Address>(const std::string& host)>;

// TCP over IPv4. A host name's addresses (as `lookup` gives them: the system's resolver unless a
// test names its own) are tried one after the other until one accepts; each gets an equal share
// of the budget still left, so that one that never answers leaves time for the others and the
// whole stays within the budget. OpenNextAddress goes on where Open stopped, on the same budget.
std::unique_ptr<Transport> SocketTransport(AddressLookup lookup = platform::ResolveIpv4All);

}  // namespace updater
