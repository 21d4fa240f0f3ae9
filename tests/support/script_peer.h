// A scripted update-server peer on a loopback address (127.0.0.1 unless told): it accepts one
// connection, plays its script (wait for the client's bytes, send exact bytes, stall, close) and
// records every byte the client sent and when the client closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "update/protocol.h"

namespace updater::test {

class ScriptPeer {
 public:
  // Listens on the dotted address and port (0: any free one); throws when it cannot.
  explicit ScriptPeer(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  ~ScriptPeer();
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;

  std::uint16_t Port() const { return port_; }

  // Script steps, played in order once Start() is called.
  // Waits until the client has sent as many further bytes as `bytes` holds (what they are is
  // checked afterwards through Received()).
  ScriptPeer& Expect(std::string_view bytes);
  // Sends the bytes. (How lines and integers split over packets are read is the stream reader's
  // own test.)
  ScriptPeer& Send(std::string_view bytes);
  // Sends nothing for `duration`; stops early once the client has closed (nothing that follows
  // can reach it then).
  ScriptPeer& Stall(std::chrono::milliseconds duration);
  // Sends the bytes `piece` at a time with a stall of `every` before each piece, as a slow or
  // hostile server does; stops early once the client has closed.
  ScriptPeer& Trickle(std::string_view bytes, std::size_t piece, std::chrono::milliseconds every);
  // Runs `action` on the peer's thread at this point of the script and goes on when it returns:
  // a test holds the peer there until it has seen what it waits for.
  ScriptPeer& Run(std::function<void()> action);
  // Closes the peer's side; it goes on recording until the client closes.
  ScriptPeer& Close();

  void Start();

  // Everything the client sent, once it has closed the connection (or after 20 s).
  std::string Received();
  bool ClientClosed();
  // How long after its last sent byte the peer saw the client close.
  std::chrono::milliseconds ClientCloseDelay();
  // Waits until the client has sent `total` bytes in all (or has closed), at most `timeout`.
  bool WaitForReceived(std::size_t total, std::chrono::milliseconds timeout);

 private:
  struct Step {
    enum class Kind { Expect, Send, Stall, Trickle, Run, Close } kind;
    std::string bytes;
    std::chrono::milliseconds duration{};
    std::function<void()> action;
    std::size_t piece = 0;
  };
  void Play();
  void SendNow(std::string_view bytes);
  void PlayTrickle(const Step& step);
  void Record();

  platform::ListeningSocket listener_;
  platform::StreamSocket connection_;
  std::uint16_t port_ = 0;
  std::vector<Step> script_;
  std::thread player_;
  std::thread recorder_;
  std::atomic<bool> closing_{false};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  bool client_closed_ = false;
  std::chrono::steady_clock::time_point last_send_;
  std::chrono::steady_clock::time_point client_closed_at_;
};

using protocol::Le32;

}  // namespace updater::test
