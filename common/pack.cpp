/*
 * Feeds bytes through one deflate state and hands the compressed output on block by block. Add and
 * Finish both go through Run, which holds the loop around zlib, and PackPayload chains them for
 * content already in memory. Finish comes last, because the stream takes no more input after it.
 */
#include "common/pack.h"

#include <new>
#include <stdexcept>

namespace updater {
namespace {

// One output block: large enough that zlib rarely stops for room, small enough to stay in cache.
constexpr std::size_t kPackedBlock = 64 * 1024;

}  // namespace

Packer::Packer(int level) : out_(kPackedBlock) {
  if (level < Z_NO_COMPRESSION || level > Z_BEST_COMPRESSION) {
    throw std::runtime_error("packing level must be 0 to 9, not " + std::to_string(level));
  }
  // stream_ starts zeroed, so its allocator fields are null and zlib uses its own defaults.
  const int result = deflateInit(&stream_, level);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result != Z_OK) throw std::runtime_error("zlib refused to start packing");
}

Packer::~Packer() {
  deflateEnd(&stream_);
}

void Packer::Add(std::span<const std::byte> content, const PackedSink& sink) {
  // zlib counts input in 32-bit units: larger blocks go in pieces.
  constexpr std::size_t kMostPerCall = 1u << 30;
  while (!content.empty()) {
    const std::size_t piece = std::min(content.size(), kMostPerCall);
    Run(content.first(piece), Z_NO_FLUSH, sink);
    content = content.subspan(piece);
  }
}

void Packer::Finish(const PackedSink& sink) {
  Run({}, Z_FINISH, sink);
}

void Packer::Run(std::span<const std::byte> content, int flush, const PackedSink& sink) {
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(content.data()));
  stream_.avail_in = static_cast<uInt>(content.size());
  for (;;) {
    stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
    stream_.avail_out = static_cast<uInt>(out_.size());
    const int result = deflate(&stream_, flush);
    if (result == Z_STREAM_ERROR) throw std::runtime_error("zlib failed while packing");
    const std::size_t made = out_.size() - stream_.avail_out;
    // The span points into out_, which the next pass overwrites, so the sink must use or copy the
    // bytes before it returns.
    if (made > 0) sink(std::span(out_).first(made));
    // Room left over means deflate has used all its input. A block filled exactly may hide more
    // output, so another pass follows; if that one makes nothing, zlib returns Z_BUF_ERROR, which
    // is not a failure here.
    if (flush == Z_FINISH ? result == Z_STREAM_END : stream_.avail_out != 0) return;
  }
}

std::string PackPayload(std::span<const std::byte> content, int level) {
  std::string packed;
  const auto append = [&](std::span<const std::byte> bytes) {
    packed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  Packer packer(level);
  packer.Add(content, append);
  packer.Finish(append);
  return packed;
}

}  // namespace updater
