/*
 * Cuts a socket's stream of blocks into exact reads. Line and Bytes serve themselves from the
 * front of buffer_ and call Fill while it holds too little, so lines and counted bytes can follow
 * each other in any order without losing what arrived early.
 */
#include "peer/peer_stream.h"

#include <array>
#include <cstring>
#include <span>

#include "update/protocol.h"

namespace updater::peer {

using platform::ReceiveStatus;

std::optional<std::string> PeerStream::Line() {
  for (;;) {
    const std::size_t end = buffer_.find(protocol::kLineEnd);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + protocol::kLineEnd.size());
      return line;
    }
    if (!Fill()) return std::nullopt;
  }
}

std::optional<std::string> PeerStream::Bytes(std::size_t count) {
  while (buffer_.size() < count) {
    if (!Fill()) return std::nullopt;
  }
  std::string bytes = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return bytes;
}

std::optional<std::uint32_t> PeerStream::Le32() {
  const auto bytes = Bytes(4);
  if (!bytes) return std::nullopt;
  std::array<std::byte, 4> raw;
  std::memcpy(raw.data(), bytes->data(), 4);
  return protocol::DecodeLittleEndian32(raw);
}

bool PeerStream::Send(std::string_view bytes) {
  return socket_.SendAll(std::as_bytes(std::span(bytes)), patience_);
}

bool PeerStream::Fill() {
  if (!socket_.WaitReadable(patience_)) return false;
  std::byte block[64 * 1024];
  const auto got = socket_.Receive(block);
  // Woken with nothing to read: true sends the caller round its loop to wait again, so the
  // patience bounds each wait, not a whole line or count.
  if (got.status == ReceiveStatus::NotReady) return true;
  if (got.status != ReceiveStatus::Data) return false;
  buffer_.append(reinterpret_cast<const char*>(block), got.count);
  return true;
}

}  // namespace updater::peer
