#include "common/unpack.h"
#include "common/payload_inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace updater {
namespace {

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> bytes;
  for (int v : values) bytes.push_back(static_cast<std::byte>(v));
  return bytes;
}

// Compresses into a block of the worst-case size that compressBound gives; compress2 then
// overwrites `size` with the length really used, and the block is cut to it.
std::vector<std::byte> Pack(std::span<const std::byte> data, int level) {
  uLongf size = compressBound(data.size());
  std::vector<std::byte> packed(size);
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(data.data()), data.size(), level),
            Z_OK);
  packed.resize(size);
  return packed;
}

std::vector<std::byte> Contents(const MemoryStream& stream) {
  return {stream.Bytes().begin(), stream.Bytes().end()};
}

// Records every capacity that an unpack attempt offers the decompressor.
std::vector<uLongf> g_capacities;
int RecordingUncompress(Bytef* dest, uLongf* dest_length, const Bytef* source, uLong length) {
  // Recorded before the call, because uncompress overwrites the length with the number of bytes it
  // wrote.
  g_capacities.push_back(*dest_length);
  return uncompress(dest, dest_length, source, length);
}

// 100 zero bytes packed by zlib: the output needs four attempts.
const auto kHundredZeros =
    Bytes({0x78, 0x9C, 0x63, 0x60, 0xA0, 0x3D, 0x00, 0x00, 0x00, 0x64, 0x00, 0x01});

TEST(UnpackStream, DoublesTheCapacityUntilTheOutputFits) {
  MemoryStream stream(kHundredZeros);
  g_capacities.clear();
  ASSERT_TRUE(UnpackStreamWith(stream, &RecordingUncompress));
  // The 12 packed bytes give a first capacity of 2 * 12 = 24; 24, 48 and 96 are too small for 100
  // bytes, and 192 is enough.
  EXPECT_EQ(g_capacities, (std::vector<uLongf>{24, 48, 96, 192}));
  EXPECT_EQ(Contents(stream), std::vector<std::byte>(100));
}

TEST(UnpackStream, EmptyPayloadFailsAfterOneAttempt) {
  MemoryStream stream;
  g_capacities.clear();
  EXPECT_FALSE(UnpackStreamWith(stream, &RecordingUncompress));
  // Twice nothing is 0, and doubling 0 never grows, so a retry could not help.
  EXPECT_EQ(g_capacities, (std::vector<uLongf>{0}));
  EXPECT_EQ(stream.Size(), 0u);
}

TEST(UnpackStream, StreamOfNoDataGivesAnEmptyFile) {
  // A complete zlib stream: two header bytes, an empty final block (03 00) and the Adler-32 of no
  // data, which is 1. Unlike the empty payload above, it succeeds with size 0.
  MemoryStream stream(Bytes({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_TRUE(UnpackStream(stream));
  EXPECT_EQ(stream.Size(), 0u);
}

TEST(UnpackStream, ExactlyTwiceThePackedLengthFitsAtTheFirstAttempt) {
  // A stored block: 11 bytes of wrapper and block header around n bytes, so n = 2 * (n + 11)
  // has no solution; build a stream whose unpacked length is exactly twice its packed length by
  // growing incompressible data until the ratio is met.
  std::mt19937 random(1);
  std::vector<std::byte> data;
  std::vector<std::byte> packed;
  for (std::size_t n = 1; n < 4096; ++n) {
    data.push_back(static_cast<std::byte>(random() % 4));  // packs to roughly 1/4
    // The whole of the data so far is packed afresh for each added byte. The wrapper outweighs the
    // data at first, so the ratio starts below 2 and climbs past it as the data grows.
    packed = Pack(data, 9);
    if (data.size() == 2 * packed.size()) break;
  }
  // The loop can also run out without a match, and the rest would then prove nothing about the
  // boundary.
  ASSERT_EQ(data.size(), 2 * packed.size());
  MemoryStream stream(packed);
  g_capacities.clear();
  ASSERT_TRUE(UnpackStreamWith(stream, &RecordingUncompress));
  // A capacity equal to the output length counts as a fit; no second, doubled attempt follows.
  EXPECT_EQ(g_capacities.size(), 1u);
  EXPECT_EQ(Contents(stream), data);
}

TEST(UnpackStream, RoundTripsAtEveryLevelAndIgnoresTrailingBytes) {
  std::mt19937 random(2);
  std::vector<std::byte> data(300000);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Each run of 1000 bytes is half random and half a repeating 0 to 6 pattern, so the packer
    // meets both data it can hardly shrink and data it can.
    data[i] = static_cast<std::byte>(i % 1000 < 500 ? random() : i % 7);
  }
  for (int level : {0, 1, 6, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    auto packed = Pack(data, level);
    MemoryStream stream(packed);
    ASSERT_TRUE(UnpackStream(stream));
    EXPECT_EQ(Contents(stream), data);

    // These bytes lie after the checksum that ends the stream, so they must change neither the
    // verdict nor the output.
    packed.insert(packed.end(), {std::byte{1}, std::byte{2}, std::byte{3}});
    MemoryStream with_tail(packed);
    ASSERT_TRUE(UnpackStream(with_tail));
    EXPECT_EQ(Contents(with_tail), data);
  }
}

TEST(UnpackStream, RejectsDamagedOrForeignStreamsAndKeepsThePackedBytes) {
  const std::string text = "hello, hello, hello, hello";
  const auto packed = Pack(std::as_bytes(std::span(text)), 6);
  ASSERT_GT(packed.size(), 6u);
  auto wrong_adler = packed;
  // Only the checksum is changed: the data still unpacks in full, and the refusal has to come from
  // the final comparison.
  wrong_adler[packed.size() - 1] = ~wrong_adler[packed.size() - 1];
  const std::vector<std::byte> cut_short(packed.begin(), packed.end() - 1);
  auto with_dictionary = packed;
  with_dictionary[1] = std::byte{0xBB};  // FDICT set, and the header check still holds
  // 0x78BB is 30907 = 31 * 997, so the header passes its own check and the stream is refused for
  // the dictionary it asks for.
  ASSERT_EQ((0x78 * 256 + 0xBB) % 31, 0);
  // A whole gzip stream of no data: valid in its own format, but without the zlib header.
  const auto gzip = Bytes({0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                           0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  const auto bare_deflate = Bytes({0x03, 0x00});
  const auto header_only = Bytes({0x78, 0x9C});

  const std::pair<const char*, std::vector<std::byte>> cases[] = {
      {"wrong Adler-32", wrong_adler},        {"cut short by one byte", cut_short},
      {"preset dictionary", with_dictionary}, {"gzip", gzip},
      {"bare deflate", bare_deflate},         {"header only", header_only},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    MemoryStream stream(bytes);
    EXPECT_FALSE(UnpackStream(stream));
    // A failed attempt must leave the stream as it was, although output blocks were offered along
    // the way.
    EXPECT_EQ(Contents(stream), bytes);
  }
}

// Z_BUF_ERROR is the answer that makes the caller double the capacity and retry, so only the
// caller's own bound can end the attempts.
int AlwaysTooSmall(Bytef*, uLongf*, const Bytef*, uLong) {
  return Z_BUF_ERROR;
}

int RecordingAlwaysTooSmall(Bytef*, uLongf* dest_length, const Bytef*, uLong) {
  g_capacities.push_back(*dest_length);
  return Z_BUF_ERROR;
}

TEST(UnpackStream, StopsBeforeTheCapacityLeavesThe32BitRange) {
  // Nothing touches the blocks, so the large ones cost address space only.
  MemoryStream stream(Bytes({0x78}));
  // One packed byte gives capacities 2, 4, 8 and so on up to 2^31; the next doubling, 2^32, no
  // longer fits in 32 bits.
  EXPECT_FALSE(UnpackStreamWith(stream, &AlwaysTooSmall));
  EXPECT_EQ(stream.Size(), 1u);
}

// Unpacks `packed` in pieces of `piece` bytes: the result, and the output when it succeeded.
std::pair<bool, std::vector<std::byte>> InflateInPieces(std::span<const std::byte> packed,
                                                        std::size_t piece) {
  PayloadInflater inflater(packed.size());
  std::vector<std::byte> output;
  const PayloadInflater::Sink sink = [&](std::span<const std::byte> bytes) {
    output.insert(output.end(), bytes.begin(), bytes.end());
  };
  // `piece` must not be 0, or the loop would not advance. The last piece may be shorter: 12 bytes
  // in pieces of 7 go in as 7 and 5. An empty payload is never fed at all, and Succeeded() still
  // has to answer for it.
  for (std::size_t at = 0; at < packed.size(); at += piece) {
    inflater.Feed(packed.subspan(at, std::min(piece, packed.size() - at)), sink);
  }
  return {inflater.Succeeded(), output};
}

// The streaming unpacker must accept and refuse exactly what the one-shot UnpackStream does,
// however the payload is split as it arrives.
TEST(PayloadInflater, AgreesWithUnpackStreamForEverySplit) {
  std::mt19937 random(4);
  std::vector<std::byte> mixed(700'000);
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    mixed[i] = static_cast<std::byte>(i % 1000 < 500 ? random() : i % 7);
  }
  const std::vector<std::byte> zeros(3'000'000);  // unpacks to far more than one output piece
  const std::string text = "hello, hello, hello, hello";
  const auto small = Pack(std::as_bytes(std::span(text)), 6);
  auto wrong_adler = small;
  wrong_adler.back() = ~wrong_adler.back();
  auto with_tail = Pack(mixed, 6);
  with_tail.insert(with_tail.end(), {std::byte{1}, std::byte{2}, std::byte{3}});
  auto with_dictionary = small;
  with_dictionary[1] = std::byte{0xBB};
  auto corrupt_middle = Pack(mixed, 1);
  // The exclusive or with a nonzero value is sure to change the byte. What that does to the stream
  // is not assumed here: the expected result comes from UnpackStream.
  corrupt_middle[corrupt_middle.size() / 2] ^= std::byte{0x55};

  const std::pair<const char*, std::vector<std::byte>> cases[] = {
      {"100 zeros", kHundredZeros},
      {"no data", Bytes({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01})},
      {"empty", {}},
      {"stored", Pack(mixed, 0)},
      {"level 9", Pack(mixed, 9)},
      {"zeros", Pack(zeros, 9)},
      {"bytes after the end", with_tail},
      {"wrong Adler-32", wrong_adler},
      {"cut short by one byte", std::vector<std::byte>(small.begin(), small.end() - 1)},
      {"cut after the header", std::vector<std::byte>(small.begin(), small.begin() + 2)},
      {"corrupt in the middle", corrupt_middle},
      {"preset dictionary", with_dictionary},
      {"gzip", Bytes({0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {"bare deflate", Bytes({0x03, 0x00})},
      {"window of 64 KiB", Bytes({0x88, 0x1C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01})},
  };
  for (const auto& [name, packed] : cases) {
    MemoryStream stream(packed);
    // On success the stream now holds the unpacked bytes, which the comparison below relies on.
    const bool expected = UnpackStream(stream);
    // The last size feeds the payload whole; the maximum with 1 keeps it nonzero for the empty
    // payload.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096},
                              std::max<std::size_t>(packed.size(), 1)}) {
      SCOPED_TRACE(std::string(name) + ", pieces of " + std::to_string(piece));
      if (piece == 1 && packed.size() > 100'000) continue;  // byte by byte only for the small
      const auto [succeeded, output] = InflateInPieces(packed, piece);
      EXPECT_EQ(succeeded, expected);
      // Output is compared only on success: the streaming way may have handed on bytes before it
      // met the damage, while the failed stream still holds the packed ones.
      if (expected) {
        EXPECT_TRUE(output == Contents(stream));
      }
    }
  }
}

TEST(PayloadInflater, TheUnpackedLimitIsUnpackStreamsLastCapacity) {
  // The capacities UnpackStream tries for a payload that never fits, recorded.
  for (std::size_t packed_length : {1u, 3u, 5u, 1000u, 123457u}) {
    SCOPED_TRACE(packed_length);
    MemoryStream stream;
    stream.SetSize(packed_length);
    g_capacities.clear();
    ASSERT_FALSE(UnpackStreamWith(stream, &RecordingAlwaysTooSmall));
    ASSERT_FALSE(g_capacities.empty());
    // For 3 packed bytes the capacities run 6, 12, 24 and so on up to 3 * 2^30 = 3221225472, as
    // one more doubling would pass 32 bits.
    EXPECT_EQ(PayloadInflater::UnpackedLimit(packed_length), g_capacities.back());
  }
  EXPECT_EQ(PayloadInflater::UnpackedLimit(0), 0u);
  EXPECT_EQ(PayloadInflater::UnpackedLimit(1), std::uint64_t{1} << 31);
  // Here the first capacity, 2 * 0x7FFFFFFF = 0xFFFFFFFE, just fits and is also the last.
  EXPECT_EQ(PayloadInflater::UnpackedLimit(0x7FFF'FFFF), 0xFFFF'FFFEu);
}

TEST(PayloadInflater, OutputBeyondTheLimitFailsTheStream) {
  const std::vector<std::byte> zeros(100'000);
  const auto packed = Pack(zeros, 9);
  // The limit is inclusive: 100,000 bytes pass a limit of 100,000 and fail one of 99,999.
  for (const auto& [limit, succeeds] :
       {std::pair<std::uint64_t, bool>{99'999, false}, {100'000, true}}) {
    SCOPED_TRACE(limit);
    PayloadInflater inflater(packed.size(), limit);
    std::uint64_t handed_on = 0;
    inflater.Feed(packed, [&](std::span<const std::byte> bytes) { handed_on += bytes.size(); });
    EXPECT_EQ(inflater.Succeeded(), succeeds);
    // Holds for the failing case too: the sink must not receive bytes beyond the limit before the
    // failure shows.
    EXPECT_LE(handed_on, limit);
  }
}

TEST(MemoryStream, GrowingKeepsTheBytesAndShrinkingKeepsThePrefix) {
  MemoryStream stream(Bytes({1, 2, 3}));
  stream.SetSize(1000);
  EXPECT_EQ(stream.Memory()[2], std::byte{3});
  stream.SetSize(2);
  EXPECT_EQ(Contents(stream), Bytes({1, 2}));
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0u);
  // Clearing gives up the block itself, unlike a shrink, which keeps the leading bytes.
  EXPECT_EQ(stream.Memory(), nullptr);
}

}  // namespace
}  // namespace updater
