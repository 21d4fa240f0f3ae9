// Lines and exact byte counts over a byte stream that arrives in pieces of any size.
//
// Lines end at the first CR LF of the stream however it is split; a lone LF is no line end.
// Received bytes go through a read-ahead buffer that every later read takes from first, so a line
// never swallows the integer or payload behind it; large reads go straight into the caller's
// memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace updater {

using SteadyClock = std::chrono::steady_clock;

// Where the bytes come from: a connection, or a script in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // One receive of at most into.size() bytes, waiting until `deadline` at most: the count (at
  // least 1), 0 when the stream has ended, -1 when it failed or the time ran out.
  virtual long Receive(std::span<std::byte> into, SteadyClock::time_point deadline) = 0;
  // The clock that the deadlines are on.
  virtual SteadyClock::time_point Now() const { return SteadyClock::now(); }
};

class StreamReader {
 public:
  // Each receive may wait `idle` for its first byte.
  explicit StreamReader(std::chrono::milliseconds idle) : idle_(idle) {}

  // The bytes up to the next CR LF, which is consumed. When the stream ends, fails or `deadline`
  // passes first: the bytes received until then, often none. Throws std::bad_alloc for a line
  // larger than memory.
  std::string ReadLine(ByteSource& source, SteadyClock::time_point deadline);
  // At most destination.size() bytes, buffered ones first: the result as ByteSource::Receive's.
  long Read(ByteSource& source, std::span<std::byte> destination);

  bool HasBuffered() const { return end_ > begin_; }
  // Drops what is buffered.
  void Clear() { begin_ = end_ = 0; }

 private:
  bool EnsureBuffer();
  // Receives into the emptied buffer.
  long Fill(ByteSource& source, SteadyClock::time_point deadline);
  std::size_t Buffered() const { return end_ - begin_; }

  std::chrono::milliseconds idle_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace updater
