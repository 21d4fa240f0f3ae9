// The byte stream a TcpClient talks through: a TCP connection (SocketTransport), or, where the
// dialogue alone is under test, bytes held in memory. The client's line reading, limits and
// protocol rules sit above it and are the same for both.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/socket.h"

namespace updater {

class Transport {
 public:
  virtual ~Transport() = default;

  // Connects to the host (a dotted IPv4 address or a host name) and port, waiting at most
  // `budget` in all. False when no connection could be made.
  virtual bool Open(const std::string& host, std::uint16_t port,
                    std::chrono::milliseconds budget) = 0;
  virtual bool IsOpen() const = 0;
  // As platform::StreamSocket's members of the same names.
  virtual bool SendAll(std::span<const std::byte> bytes, std::chrono::milliseconds timeout) = 0;
  virtual bool WaitReadable(std::chrono::milliseconds timeout) = 0;
  virtual platform::ReceiveResult Receive(std::span<std::byte> into) = 0;
  virtual void ShutdownAndClose() = 0;
};

// TCP over IPv4. A host name's addresses are tried one after the other, in the resolver's order,
// until one accepts; each gets an equal share of the budget still left, so that one that never
// answers leaves time for the others and the whole stays within the budget.
std::unique_ptr<Transport> SocketTransport();

}  // namespace updater
