// One end of an update dialogue as a test's server or relay reads it: exact lines (CR LF
// removed), counts of bytes and little-endian integers, each waiting at most a patience for the
// bytes to come, and whole sends. Bytes read past what was asked are kept for the next read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace updater::peer {

class PeerStream {
 public:
  explicit PeerStream(platform::StreamSocket& socket,
                      std::chrono::milliseconds patience = std::chrono::seconds(60))
      : socket_(socket), patience_(patience) {}

  // Nothing when the peer closed, failed or kept silent for the patience first.
  std::optional<std::string> Line();
  std::optional<std::string> Bytes(std::size_t count);
  std::optional<std::uint32_t> Le32();
  bool Send(std::string_view bytes);

 private:
  bool Fill();

  platform::StreamSocket& socket_;
  std::chrono::milliseconds patience_;
  std::string buffer_;
};

}  // namespace updater::peer
