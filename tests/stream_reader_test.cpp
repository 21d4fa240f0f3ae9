/*
 * Checks that the reader cuts a byte stream into lines ended by CR LF and into counted blocks of
 * bytes, however the bytes are split on arrival. PieceSource takes the place of the connection and
 * fixes the splits, while the reader keeps what it took in beyond one read for the next. That
 * buffer belongs to the reader but the source is passed with each call, so a reader stays with one
 * source until Clear.
 */
#include "update/stream_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "update/protocol.h"

namespace updater {
namespace {

using namespace std::chrono_literals;

// Hands out the scripted pieces one receive at a time, never two pieces in one receive; then the
// end of the stream (or a failure).
class PieceSource : public ByteSource {
 public:
  // `at_end` is what each receive after the last piece returns: 0 for the end, negative for a
  // failure. No piece may be empty, since its receive would return 0 and look like the end.
  explicit PieceSource(std::vector<std::string> pieces, long at_end = 0)
      : pieces_(std::move(pieces)), at_end_(at_end) {}
  long Receive(std::span<std::byte> into, SteadyClock::time_point) override {
    ++receives;
    if (next_ == pieces_.size()) return at_end_;
    std::string& piece = pieces_[next_];
    // A piece larger than the room is handed out over several receives: 5 bytes into a span of 3
    // give 3, then 2.
    const std::size_t n = std::min(into.size(), piece.size() - offset_);
    std::memcpy(into.data(), piece.data() + offset_, n);
    offset_ += n;
    if (offset_ == piece.size()) {
      ++next_;
      offset_ = 0;
    }
    return static_cast<long>(n);
  }
  int receives = 0;

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
  long at_end_;
};

std::string ReadBytes(StreamReader& reader, ByteSource& source, std::size_t count) {
  std::string bytes(count, '\0');
  std::span<std::byte> rest = std::as_writable_bytes(std::span(bytes));
  // One Read may return fewer bytes than asked for. `rest` is the part of `bytes` still to fill,
  // so at an early end the difference of the two sizes is what came in.
  while (!rest.empty()) {
    const long got = reader.Read(source, rest);
    if (got <= 0) return bytes.substr(0, bytes.size() - rest.size());
    rest = rest.subspan(static_cast<std::size_t>(got));
  }
  return bytes;
}

TEST(StreamReader, LinesSurviveAnySplitIntoPieces) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;  // read one after another; then the end
  };
  // A CR that ends a piece cannot be judged until the next byte arrives: followed by LF it ends
  // the line, followed by "b" it is part of the text.
  const Case cases[] = {
      {"whole", {"Greetings\r\n"}, {"Greetings"}},
      {"byte by byte", {"G", "r", "e", "e", "t", "i", "n", "g", "s", "\r", "\n"}, {"Greetings"}},
      {"CR ends one piece, LF starts the next",
       {"Greetings\r", "\nnext\r\n"},
       {"Greetings", "next"}},
      {"a lone LF is no line end", {"a\nb\r\n"}, {"a\nb"}},
      {"a CR not followed by LF stays", {"a\r", "b\r\n"}, {"a\rb"}},
      {"CR CR LF keeps one CR", {"a\r", "\r", "\n"}, {"a\r"}},
      {"two lines in one piece", {"one\r\ntwo\r\n"}, {"one", "two"}},
      {"empty lines", {"\r\n\r", "\n"}, {"", ""}},
      {"the end cuts a line", {"Greet", "in"}, {"Greetin", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PieceSource source(c.pieces);
    StreamReader reader(1s);
    for (const auto& line : c.lines) {
      EXPECT_EQ(reader.ReadLine(source, SteadyClock::now() + 1s), line);
    }
    EXPECT_EQ(reader.ReadLine(source, SteadyClock::now() + 1s), "");
  }
}

// Every way of cutting a short stream into pieces (each of the 2^(n-1) sets of cut points) reads
// the same lines.
TEST(StreamReader, LinesSurviveEverySplitOfTheirBytes) {
  const std::string stream = "one\r\n\r\ntwo\r\r\nx\ny";
  const std::vector<std::string> lines = {"one", "", "two\r", "x\ny", ""};
  // 16 bytes have 15 gaps between them, so 32,768 splits are tried.
  const std::size_t cut_points = stream.size() - 1;
  for (std::uint32_t cuts = 0; cuts < (1u << cut_points); ++cuts) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < stream.size(); ++i) {
      pieces.back() += stream[i];
      // Bit i cuts after byte i: cuts = 5 gives "o", "ne" and the rest. No cut follows the last
      // byte, as that would add an empty piece.
      if (i < cut_points && (cuts >> i & 1u) != 0) pieces.emplace_back();
    }
    PieceSource source(pieces);
    StreamReader reader(1s);
    std::vector<std::string> read;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      read.push_back(reader.ReadLine(source, SteadyClock::now() + 1s));
    }
    ASSERT_EQ(read, lines) << "cut points " << cuts;
  }
}

TEST(StreamReader, BytesAfterALineAreLeftForTheNextRead) {
  // The list header, the count split over three pieces (its first byte with the header), an
  // entry, and a payload: each read takes exactly its own bytes.
  const std::string payload(100'000, 'p');  // larger than the read-ahead: received directly
  // The strings with null characters are given their lengths, as a literal would end at the first
  // one. The count 2 arrives as 02, then 00 00, then 00.
  PieceSource source({"Take hashes list\r\n\x02", std::string("\0\0", 2),
                      std::string("\0name\r\n12", 9), "3\r\nCatch\r\n", protocol::Le32(100'000),
                      payload.substr(0, 7), payload.substr(7)});
  StreamReader reader(1s);
  EXPECT_EQ(reader.ReadLine(source, SteadyClock::now() + 1s), "Take hashes list");
  EXPECT_EQ(ReadBytes(reader, source, 4), protocol::Le32(2));
  EXPECT_EQ(reader.ReadLine(source, SteadyClock::now() + 1s), "name");
  EXPECT_EQ(reader.ReadLine(source, SteadyClock::now() + 1s), "123");
  EXPECT_EQ(reader.ReadLine(source, SteadyClock::now() + 1s), "Catch");
  EXPECT_EQ(ReadBytes(reader, source, 4), protocol::Le32(100'000));
  EXPECT_EQ(ReadBytes(reader, source, payload.size()), payload);
  std::string byte(1, ' ');
  // A byte left over from the earlier reads would show up here instead of the end.
  EXPECT_EQ(reader.Read(source, std::as_writable_bytes(std::span(byte))), 0);
}

TEST(StreamReader, AFailureEndsAReadAsTheEndDoes) {
  PieceSource source({"abc"}, -1);
  StreamReader reader(1s);
  // ReadLine hands back the partial line with no hint of the failure; the -1 shows only in Read.
  EXPECT_EQ(reader.ReadLine(source, SteadyClock::now() + 1s), "abc");
  std::string byte(1, ' ');
  EXPECT_EQ(reader.Read(source, std::as_writable_bytes(std::span(byte))), -1);
}

TEST(StreamReader, ClearDropsWhatIsBuffered) {
  PieceSource source({"one\r\ntwo\r\n", "three\r\n"});
  StreamReader reader(1s);
  EXPECT_EQ(reader.ReadLine(source, SteadyClock::now() + 1s), "one");
  EXPECT_TRUE(reader.HasBuffered());
  // Drops "two", which came in with "one"; what the source has yet to hand out is untouched.
  reader.Clear();
  EXPECT_FALSE(reader.HasBuffered());
  EXPECT_EQ(reader.ReadLine(source, SteadyClock::now() + 1s), "three");
}

}  // namespace
}  // namespace updater
