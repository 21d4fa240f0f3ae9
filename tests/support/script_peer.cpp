#include "tests/support/script_peer.h"

#include <algorithm>
#include <stdexcept>

namespace updater::test {
namespace {

using platform::ReceiveStatus;

constexpr std::chrono::seconds kPatience{20};

}  // namespace

ScriptPeer::ScriptPeer(const std::string& address, std::uint16_t port)
    : listener_(platform::ListeningSocket::Listen(address, port, 1)), port_(listener_.Port()) {
  if (!listener_.Valid()) throw std::runtime_error("cannot listen on " + address);
}

ScriptPeer::~ScriptPeer() {
  // The player goes first: it is the one that creates `recorder_`, so only after its end is it
  // settled whether there is a recorder to join.
  if (player_.joinable()) player_.join();
  if (recorder_.joinable()) recorder_.join();
}

ScriptPeer& ScriptPeer::Expect(std::string_view bytes) {
  script_.push_back({Step::Kind::Expect, std::string(bytes), {}, {}});
  return *this;
}

ScriptPeer& ScriptPeer::Send(std::string_view bytes) {
  script_.push_back({Step::Kind::Send, std::string(bytes), {}, {}});
  return *this;
}

ScriptPeer& ScriptPeer::Stall(std::chrono::milliseconds duration) {
  script_.push_back({Step::Kind::Stall, {}, duration, {}});
  return *this;
}

ScriptPeer& ScriptPeer::Trickle(std::string_view bytes, std::size_t piece,
                                std::chrono::milliseconds every) {
  // A piece of 0 would keep PlayTrickle's loop from advancing.
  script_.push_back(
      {Step::Kind::Trickle, std::string(bytes), every, {}, std::max<std::size_t>(piece, 1)});
  return *this;
}

ScriptPeer& ScriptPeer::Run(std::function<void()> action) {
  script_.push_back({Step::Kind::Run, {}, {}, std::move(action)});
  return *this;
}

ScriptPeer& ScriptPeer::Close() {
  script_.push_back({Step::Kind::Close, {}, {}, {}});
  return *this;
}

void ScriptPeer::Start() {
  player_ = std::thread([this] { Play(); });
}

void ScriptPeer::Play() {
  connection_ = listener_.Accept(kPatience);
  listener_.Close();
  if (!connection_.Valid()) return;
  recorder_ = std::thread([this] { Record(); });

  std::size_t expected = 0;
  bool closed = false;
  for (const Step& step : script_) {
    switch (step.kind) {
      case Step::Kind::Expect:
        expected += step.bytes.size();
        WaitForReceived(expected, kPatience);
        break;
      case Step::Kind::Send:
        SendNow(step.bytes);
        break;
      case Step::Kind::Stall: {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, step.duration, [this] { return client_closed_; });
        break;
      }
      case Step::Kind::Trickle:
        PlayTrickle(step);
        break;
      case Step::Kind::Run:
        step.action();
        break;
      case Step::Kind::Close:
        connection_.ShutdownSend();
        closed = true;
        break;
    }
    if (closed) break;
  }
  // Keep the connection until the client lets go of it.
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kPatience, [this] { return client_closed_; });
  closing_ = true;  // lets the recorder go if the client never closed
}

void ScriptPeer::SendNow(std::string_view bytes) {
  connection_.SendAll(std::as_bytes(std::span(bytes)), kPatience);
  std::lock_guard lock(mutex_);
  last_send_ = std::chrono::steady_clock::now();
}

void ScriptPeer::PlayTrickle(const Step& step) {
  for (std::size_t sent = 0; sent < step.bytes.size(); sent += step.piece) {
    {
      std::unique_lock lock(mutex_);
      // The pause comes before each piece, the first included, and the client's close cuts it
      // short. 10 bytes in pieces of 4 go out as 4, 4 and 2.
      if (changed_.wait_for(lock, step.duration, [this] { return client_closed_; })) return;
    }
    SendNow(std::string_view(step.bytes).substr(sent, step.piece));
  }
}

void ScriptPeer::Record() {
  std::byte block[64 * 1024];
  for (;;) {
    // Short waits, so that `closing_` is noticed even when the client stays silent.
    if (!connection_.WaitReadable(std::chrono::milliseconds(50))) {
      if (closing_) break;
      continue;
    }
    const auto got = connection_.Receive(block);
    if (got.status == ReceiveStatus::NotReady) continue;
    std::lock_guard lock(mutex_);
    // A failed receive, such as after a reset, counts as the client's close too.
    if (got.status != ReceiveStatus::Data) {
      client_closed_ = true;
      client_closed_at_ = std::chrono::steady_clock::now();
      changed_.notify_all();
      return;
    }
    received_.append(reinterpret_cast<const char*>(block), got.count);
    changed_.notify_all();
  }
}

bool ScriptPeer::WaitForReceived(std::size_t total, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Also true when the client closed early with fewer bytes.
  return changed_.wait_for(lock, timeout,
                           [&] { return received_.size() >= total || client_closed_; });
}

std::string ScriptPeer::Received() {
  std::unique_lock lock(mutex_);
  // After the close the text is complete; if the wait runs out, it is what came so far.
  changed_.wait_for(lock, kPatience, [this] { return client_closed_; });
  return received_;
}

bool ScriptPeer::ClientClosed() {
  // Called before locking, since Received takes the same mutex.
  Received();
  std::lock_guard lock(mutex_);
  return client_closed_;
}

std::chrono::milliseconds ScriptPeer::ClientCloseDelay() {
  Received();
  std::lock_guard lock(mutex_);
  return std::chrono::duration_cast<std::chrono::milliseconds>(client_closed_at_ - last_send_);
}

}  // namespace updater::test
