// Packing of a file payload: one zlib stream (RFC 1950) holding the whole file, the form that
// UnpackStream reads. Fed in blocks, so a file of any size packs in constant memory.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace updater {

// Where packed bytes go as they are made.
using PackedSink = std::function<void(std::span<const std::byte> packed)>;

class Packer {
 public:
  // zlib's level, 0 (stored) to 9 (smallest). Throws std::runtime_error for another level and
  // std::bad_alloc when zlib finds no memory for its state.
  explicit Packer(int level);
  ~Packer();
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  // The next bytes of the file, in order.
  void Add(std::span<const std::byte> content, const PackedSink& sink);
  // Ends the stream: the rest of the packed bytes and the Adler-32 go to `sink`.
  void Finish(const PackedSink& sink);

 private:
  void Run(std::span<const std::byte> content, int flush, const PackedSink& sink);

  z_stream stream_{};
  std::vector<std::byte> out_;
};

// The whole packed payload of `content`.
std::string PackPayload(std::span<const std::byte> content, int level);

}  // namespace updater
