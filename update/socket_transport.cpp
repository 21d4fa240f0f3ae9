/*
 * Carries the transport interface over a real TCP socket, handing sends, waits and receives
 * straight to it. Opening first closes any earlier socket, then tries the host's IPv4 addresses in
 * turn until one connects or the time runs out.
 */
#include <vector>

#include "update/stream_reader.h"
#include "update/transport.h"

namespace updater {
namespace {

class TcpTransport final : public Transport {
 public:
  bool Open(const std::string& host, std::uint16_t port,
            std::chrono::milliseconds budget) override {
    socket_.Close();
    const std::vector<platform::Ipv4Address> addresses = platform::ResolveIpv4All(host);
    // The clock starts after the name is resolved, so the lookup does not use up the budget.
    const auto deadline = SteadyClock::now() + budget;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) break;
      // Splits the time left evenly among the untried addresses. With 9000 ms and three addresses
      // the first gets 3000 ms; if it is refused at once, the second gets about 4500.
      const auto share = left / static_cast<long>(addresses.size() - i);
      socket_ = platform::StreamSocket::Connect(addresses[i], port, share);
      if (socket_.Valid()) return true;
    }
    return false;
  }
  bool IsOpen() const override { return socket_.Valid(); }
  bool SendAll(std::span<const std::byte> bytes, std::chrono::milliseconds timeout) override {
    return socket_.SendAll(bytes, timeout);
  }
  bool WaitReadable(std::chrono::milliseconds timeout) override {
    return socket_.WaitReadable(timeout);
  }
  platform::ReceiveResult Receive(std::span<std::byte> into) override {
    return socket_.Receive(into);
  }
  void ShutdownAndClose() override { socket_.ShutdownAndClose(); }

 private:
  platform::StreamSocket socket_;
};

}  // namespace

std::unique_ptr<Transport> SocketTransport() {
  return std::make_unique<TcpTransport>();
}

}  // namespace updater
