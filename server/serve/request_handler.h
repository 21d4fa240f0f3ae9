// What a client's bytes mean, without a socket: collects its request lines (none longer than the
// release's longest request) and decides each answer from the one release the connection serves.
// A connection feeds it the bytes it receives and sends what it is told; a test or a fuzz target
// can feed it from memory the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/unique_fd.h"
#include "server/serve/serve_stats.h"
#include "server/serve/served_release.h"

namespace updater::server {

class RequestHandler {
 public:
  explicit RequestHandler(std::shared_ptr<const ServedRelease> release);

  const ServedRelease& Release() const { return *release_; }

  // Where the next bytes from the client go; never empty while Next asks for more.
  std::span<char> Room() { return {line_.get() + line_used_, line_capacity_ - line_used_}; }
  // `count` bytes have come into Room().
  void Received(std::size_t count) { line_used_ += count; }
  // What has come and is not taken yet.
  std::string_view Buffered() const { return {line_.get(), line_used_}; }
  // True while part of a request line has come and its end has not.
  bool MidLine() const { return line_used_ > 0; }
  // Whole request lines taken so far.
  std::size_t LinesTaken() const { return requests_; }

  // Lets the release and the buffer go; the handler takes no call after this.
  void Close();

  // The greeting and the goodbye are still answered (a balancer's health check says no more),
  // but any other request ends the dialogue: the server drains.
  void RefuseDialogue() { refuse_dialogue_ = true; }

  // What the connection does next.
  struct Step {
    enum class Kind { Receive, Send, End };
    Kind kind = Kind::Receive;
    // Send: these bytes (valid until the next call), then `payload_size` bytes of `payload`.
    std::string_view bytes;
    PayloadFile payload;
    std::uint64_t payload_size = 0;
    bool packed = false;
    std::string_view name;  // the file's, as listed (valid while the handler holds its release)
    // End: why.
    Ending ending = Ending::Bye;
  };
  // Answers the next whole line that has come, or asks for more bytes, or ends the dialogue.
  Step Next();

 private:
  enum class Expecting { Hello, Request, Name };

  // The answer to one line; Kind::Receive when the line asks for no reply of its own.
  Step Answer(std::string_view line);

  std::shared_ptr<const ServedRelease> release_;
  std::unique_ptr<char[]> line_;
  std::size_t line_capacity_ = 0;
  std::size_t line_used_ = 0;
  Expecting expecting_ = Expecting::Hello;
  std::size_t requests_ = 0;
  bool refuse_dialogue_ = false;
  std::string header_;  // a file's header line and size, while it is sent
};

}  // namespace updater::server
