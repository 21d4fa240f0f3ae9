#include "update/stream_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "update/protocol.h"

namespace updater {
namespace {

constexpr std::size_t kReadAheadSize = 64 * 1024;

}  // namespace

bool StreamReader::EnsureBuffer() {
  if (!buffer_) buffer_.reset(new (std::nothrow) std::byte[kReadAheadSize]);
  return buffer_ != nullptr;
}

// Call it only when nothing is left unread, since it resets both offsets first. A buffer that
// cannot be allocated gives -1, just like a failed receive.
long StreamReader::Fill(ByteSource& source, SteadyClock::time_point deadline) {
  begin_ = end_ = 0;
  if (!EnsureBuffer()) return -1;
  const long got = source.Receive({buffer_.get(), kReadAheadSize}, deadline);
  if (got > 0) end_ = static_cast<std::size_t>(got);
  return got;
}

std::string StreamReader::ReadLine(ByteSource& source, SteadyClock::time_point deadline) {
  std::string line;
  for (;;) {
    if (Buffered() > 0) {
      const char* data = reinterpret_cast<const char*>(buffer_.get());
      // A CR that ended the previous piece and an LF that starts this one.
      if (!line.empty() && line.back() == '\r' && data[begin_] == '\n') {
        line.pop_back();
        ++begin_;
        return line;
      }
      const std::string_view piece(data + begin_, Buffered());
      const std::size_t end_of_line = piece.find(protocol::kLineEnd);
      if (end_of_line != std::string_view::npos) {
        line.append(piece.substr(0, end_of_line));
        begin_ += end_of_line + protocol::kLineEnd.size();
        return line;
      }
      line.append(piece);
      Clear();
    }
    if (Fill(source, std::min(source.Now() + idle_, deadline)) <= 0) return line;
  }
}

long StreamReader::Read(ByteSource& source, std::span<std::byte> destination) {
  if (destination.empty()) return 0;
  if (Buffered() == 0) {
    // Large reads go straight into the caller's memory.
    if (destination.size() >= kReadAheadSize) {
      return source.Receive(destination, source.Now() + idle_);
    }
    const long got = Fill(source, source.Now() + idle_);
    if (got <= 0) return got;
  }
  const std::size_t n = std::min(destination.size(), Buffered());
  std::memcpy(destination.data(), buffer_.get() + begin_, n);
  begin_ += n;
  return static_cast<long>(n);
}

}  // namespace updater
