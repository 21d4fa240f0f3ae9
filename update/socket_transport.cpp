#include <utility>
#include <vector>

#include "update/stream_reader.h"
#include "update/transport.h"

namespace updater {
namespace {

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(AddressLookup lookup) : lookup_(std::move(lookup)) {}

  bool Open(const std::string& host, std::uint16_t port,
            std::chrono::milliseconds budget) override {
    socket_.Close();
    addresses_ = lookup_(host);
    next_ = 0;
    port_ = port;
    deadline_ = SteadyClock::now() + budget;
    return ConnectToNext();
  }
  bool OpenNextAddress() override {
    socket_.Close();
    return ConnectToNext();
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
  // Tries the addresses from next_ on until one accepts, each with its share of what is left.
  bool ConnectToNext() {
    while (next_ < addresses_.size()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now());
      if (left.count() <= 0) break;
      const auto share = left / static_cast<long>(addresses_.size() - next_);
      socket_ = platform::StreamSocket::Connect(addresses_[next_++], port_, share);
      if (socket_.Valid()) return true;
    }
    return false;
  }

  AddressLookup lookup_;
  platform::StreamSocket socket_;
  std::vector<platform::Ipv4Address> addresses_;
  std::size_t next_ = 0;  // the first address not yet tried
  std::uint16_t port_ = 0;
  SteadyClock::time_point deadline_;
};

}  // namespace

std::unique_ptr<Transport> SocketTransport(AddressLookup lookup) {
  return std::make_unique<TcpTransport>(std::move(lookup));
}

}  // namespace updater
