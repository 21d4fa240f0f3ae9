// A connection held in memory, for driving the client's whole dialogue without a socket or a
// thread: it connects to any host at once, keeps what the client sends, and hands out a server's
// reply as fast as the client reads it, then the server's close.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "update/transport.h"

namespace updater::test {

class MemoryTransport final : public Transport {
 public:
  // `sent`, when given, receives every byte the client sends; it must outlive the transport.
  explicit MemoryTransport(std::string_view reply, std::string* sent = nullptr)
      : reply_(reply), sent_(sent) {}

  bool Open(const std::string&, std::uint16_t, std::chrono::milliseconds) override {
    open_ = true;
    return true;
  }
  bool IsOpen() const override { return open_; }
  bool SendAll(std::span<const std::byte> bytes, std::chrono::milliseconds) override {
    if (!open_) return false;
    if (sent_ != nullptr) sent_->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }
  bool WaitReadable(std::chrono::milliseconds) override { return true; }
  platform::ReceiveResult Receive(std::span<std::byte> into) override {
    if (!open_) return {platform::ReceiveStatus::Failed};
    if (reply_.empty()) return {platform::ReceiveStatus::Closed};
    const std::size_t count = std::min(into.size(), reply_.size());
    std::memcpy(into.data(), reply_.data(), count);
    reply_.remove_prefix(count);
    return {platform::ReceiveStatus::Data, count};
  }
  void ShutdownAndClose() override { open_ = false; }

 private:
  std::string_view reply_;
  std::string* sent_;
  bool open_ = false;
};

}  // namespace updater::test
