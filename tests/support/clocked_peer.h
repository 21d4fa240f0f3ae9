// A scripted server held in memory on a clock of its own, for the client's time limits without
// real waits: each part of the script is sent once the client has sent what the script expects
// before it, a trickled part arrives piece by piece at set intervals of the script's time, and a
// client's wait moves the clock on to the next arrival, or by the whole wait when nothing comes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/transport.h"

namespace updater::test {

class ClockedPeer {
 public:
  using Clock = std::chrono::steady_clock;

  // The client's end of the connection; the peer must outlive it.
  std::unique_ptr<Transport> Connection() { return std::make_unique<End>(*this); }

  // Script steps, played in order as the client sends.
  // Goes on once the client has sent as many further bytes as `bytes` holds (what they are is
  // checked afterwards through Received()).
  ClockedPeer& Expect(std::string_view bytes) {
    return Add({Step::Kind::Expect, std::string(bytes)});
  }
  // Sends the bytes at once.
  ClockedPeer& Send(std::string_view bytes) { return Add({Step::Kind::Send, std::string(bytes)}); }
  // Sends the bytes `piece` at a time, each piece `every` after the one before (the first
  // `every` after the step starts).
  ClockedPeer& Trickle(std::string_view bytes, std::size_t piece, std::chrono::milliseconds every) {
    return Add({Step::Kind::Trickle, std::string(bytes), std::max<std::size_t>(piece, 1), every});
  }
  ClockedPeer& Close() { return Add({Step::Kind::Close, {}}); }

  // Everything the client sent.
  const std::string& Received() const { return received_; }
  // How much of the script's time has passed since the client connected.
  Clock::duration Elapsed() const { return now_ - Clock::time_point{}; }

 private:
  // The transport's calls, made on the peer's script.
  class End final : public Transport {
   public:
    explicit End(ClockedPeer& peer) : peer_(peer) {}
    bool Open(const std::string&, std::uint16_t, std::chrono::milliseconds) override {
      peer_.open_ = true;
      peer_.Play();
      return true;
    }
    bool IsOpen() const override { return peer_.open_; }
    bool SendAll(std::span<const std::byte> bytes, std::chrono::milliseconds) override {
      if (!peer_.open_) return false;
      peer_.received_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      peer_.Play();
      return true;
    }
    bool WaitReadable(std::chrono::milliseconds timeout) override {
      if (!peer_.arrivals_.empty() && peer_.arrivals_.front().at <= peer_.now_ + timeout) {
        peer_.now_ = std::max(peer_.now_, peer_.arrivals_.front().at);
        return true;
      }
      peer_.now_ += timeout;
      return false;
    }
    platform::ReceiveResult Receive(std::span<std::byte> into) override {
      if (!peer_.open_) return {platform::ReceiveStatus::Failed};
      if (peer_.arrivals_.empty() || peer_.arrivals_.front().at > peer_.now_)
        return {platform::ReceiveStatus::NotReady};
      Arrival& next = peer_.arrivals_.front();
      if (next.close) return {platform::ReceiveStatus::Closed};
      const std::size_t count = std::min(into.size(), next.bytes.size() - next.taken);
      std::memcpy(into.data(), next.bytes.data() + next.taken, count);
      next.taken += count;
      if (next.taken == next.bytes.size()) peer_.arrivals_.pop_front();
      return {platform::ReceiveStatus::Data, count};
    }
    void ShutdownAndClose() override { peer_.open_ = false; }
    Clock::time_point Now() const override { return peer_.now_; }

   private:
    ClockedPeer& peer_;
  };

  struct Step {
    enum class Kind { Expect, Send, Trickle, Close } kind;
    std::string bytes;
    std::size_t piece = 0;
    std::chrono::milliseconds every{};
  };
  struct Arrival {
    Clock::time_point at;
    std::string bytes;
    bool close = false;
    std::size_t taken = 0;
  };

  ClockedPeer& Add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }

  // Schedules the steps that the client's bytes so far let through.
  void Play() {
    for (; next_step_ < steps_.size(); ++next_step_) {
      const Step& step = steps_[next_step_];
      switch (step.kind) {
        case Step::Kind::Expect:
          if (received_.size() < expected_ + step.bytes.size()) return;
          expected_ += step.bytes.size();
          ready_ = std::max(ready_, now_);
          break;
        case Step::Kind::Send:
          arrivals_.push_back({ready_, step.bytes});
          break;
        case Step::Kind::Trickle:
          for (std::size_t at = 0; at < step.bytes.size(); at += step.piece) {
            ready_ += step.every;
            arrivals_.push_back({ready_, step.bytes.substr(at, step.piece)});
          }
          break;
        case Step::Kind::Close:
          arrivals_.push_back({ready_, {}, true});
          break;
      }
    }
  }

  std::vector<Step> steps_;
  std::size_t next_step_ = 0;
  std::size_t expected_ = 0;
  std::deque<Arrival> arrivals_;
  Clock::time_point now_{};
  Clock::time_point ready_{};  // when the script's next step may send
  std::string received_;
  bool open_ = false;
};

}  // namespace updater::test
