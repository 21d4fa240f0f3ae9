/*
 * Makes pseudo-random INI files, each paired with the reads to try on it. MakeProfileCases drives
 * one Maker, which picks an encoding, builds the text line by line as plain bytes, encodes it in
 * one go and then adds the reads. All choices draw on one random state that runs on from case to
 * case, so adding or removing a draw, or resizing a table, changes what comes after it.
 */
#include "tests/profile_differential/profile_cases.h"

#include <array>
#include <string_view>

namespace updater::test {
namespace {

// SplitMix64: the same numbers from the same seed with every standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    // The state moves by a fixed step and only the copy z is mixed; the unsigned arithmetic is
    // meant to wrap at 64 bits.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be zero, as it is the divisor.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
  bool Chance(int percent) { return Below(100) < static_cast<std::size_t>(percent); }
  template <typename T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    // Entries are equally likely, so a table repeats an entry to make it more frequent.
    return items[Below(N)];
  }

 private:
  std::uint64_t state_;
};

enum class Encoding { kCodePage, kUtf8, kUtf16Le, kUtf16Be };

// The wanted name holds three of the fourteen places. Most others are near misses: a doubled
// blank, a tab, a stray bracket, a last letter replaced.
constexpr std::array<std::string_view, 14> kSections = {"Game Options",
                                                        "Game Options",
                                                        "Game Options",
                                                        "Other",
                                                        "Game  Options",
                                                        "Game Options]",
                                                        "",
                                                        "Game",
                                                        "Options",
                                                        "\xC0\xE1",
                                                        "\xE0\xC1",
                                                        "Game\tOptions",
                                                        "[Game Options",
                                                        "Game Option\xD1"};

// Some names begin with a comment sign or a bracket, so a key line can look like a comment or a
// section.
constexpr std::array<std::string_view, 17> kKeys = {
    "Language",     "Language",      "RemoteHost_0", "RemoteHost_0", "RemoteHost_1", "RemoteHost_2",
    "RemoteHost_3", "RemoteHost_00", "Lang",         ";Language",    "#Language",    "",
    "Language2",    "\xC6",          "\xE6",         "Remote Host",  "[Language"};

constexpr std::array<std::string_view, 18> kValues = {
    "engl", "english", "russ", "eng", "Engl", "update.example",   "host-1.example", "",   "a",
    "x;y",  "#z",      "a=b",  "\"",  "'",    "\xE0\xED\xE3\xEB", "\x98\xA0\xAD",   "\t", "=engl"};

// Pieces that only a byte order mark makes special: UTF-8 sequences, good and bad.
constexpr std::array<std::string_view, 12> kUtf8Pieces = {
    "\xC3\xA9", "\xD0\x96", "\xD0\xB6",     "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBC\x9D",
    "\xFF",     "\xC3",     "\xED\xA0\x80", "\xC0\x80",     "\xF4\x90\x80\x80", "\xE2\x80\xA8"};

// Three of the nine are empty, so a third of the calls to Blank add nothing.
constexpr std::array<std::string_view, 9> kBlanks = {"",   "",     "",     " ",   "  ",
                                                     "\t", " \t ", "\x0B", "\x1A"};

// Reads that each case makes besides the program's own.
constexpr std::array<std::size_t, 13> kSizes = {1, 2, 3, 4, 5, 5, 6, 8, 16, 255, 256, 257, 1024};
constexpr std::array<std::string_view, 7> kFallbacks = {"russ", "",       "DEF", "\"dq\"",
                                                        "'s'",  "  sp  ", "   "};

// Builds one case per call to Make. The text stays in single bytes, possibly with NULs inside,
// until Encode turns it into the file.
class Maker {
 public:
  explicit Maker(std::uint64_t seed) : random_(seed) {}

  ProfileCase Make() {
    // Must come first: OddBytes and Encode both depend on the encoding.
    encoding_ = PickEncoding();
    ProfileCase made;
    std::string text;
    const std::string_view ends[] = {"\r\n", "\n", "\r"};
    const int end_kind = static_cast<int>(random_.Below(4));  // 3: a mix
    const std::size_t lines = 1 + random_.Below(random_.Chance(10) ? 200 : 14);
    // This header ends in CR LF whatever ending the other lines use. It gives most files the
    // section that the fixed reads ask for.
    if (random_.Chance(70)) text += "[Game Options]" + std::string(ends[0]);
    for (std::size_t i = 0; i < lines; ++i) {
      text += Line();
      // Only the last line can go without an ending, in about 30 cases of 100.
      if (i + 1 < lines || random_.Chance(70))
        text += ends[end_kind == 3 ? random_.Below(3) : static_cast<std::size_t>(end_kind)];
    }
    made.file = Encode(text);
    made.reads = Reads();
    return made;
  }

 private:
  Encoding PickEncoding() {
    const std::size_t roll = random_.Below(100);
    if (roll < 76) return Encoding::kCodePage;
    if (roll < 90) return Encoding::kUtf8;
    return roll < 95 ? Encoding::kUtf16Le : Encoding::kUtf16Be;
  }

  std::string Blank() { return std::string(random_.Pick(kBlanks)); }

  // The name with its ASCII letters in a random letter case now and then.
  std::string Cased(std::string_view name) {
    std::string out(name);
    if (!random_.Chance(40)) return out;
    for (char& c : out) {
      // The case is flipped, not raised: "Lang" can become "lANG". Bytes from 0x80 up match
      // neither range and stay as they are.
      if (random_.Chance(50)) continue;
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  std::string OddBytes() {
    std::string out;
    const std::size_t n = 1 + random_.Below(4);
    for (std::size_t i = 0; i < n; ++i) {
      if (encoding_ == Encoding::kUtf8 && random_.Chance(60)) {
        out += random_.Pick(kUtf8Pieces);
      } else {
        // Any byte from 0x80 to 0xFF, so a file marked as UTF-8 gets malformed sequences too.
        out += static_cast<char>(0x80 + random_.Below(0x80));
      }
    }
    return out;
  }

  std::string Value() {
    const std::size_t roll = random_.Below(100);
    std::string value;
    if (roll < 55) {
      value = random_.Pick(kValues);
    } else if (roll < 65) {
      value = std::string(random_.Pick(kValues)) + OddBytes();
    } else if (roll < 75) {  // long, around the sizes of the buffers
      // Mostly 250 to 259 characters, on both sides of the read sizes 255, 256 and 257; one in
      // five has 300 to 5299.
      const std::size_t length =
          random_.Chance(20) ? 300 + random_.Below(5000) : 250 + random_.Below(10);
      // The letters step by 7, which shares no factor with 26, so the pattern repeats only after
      // 26 letters and a cut at the wrong place shows. Length 250 starts with "qx".
      for (std::size_t i = 0; i < length; ++i)
        value += static_cast<char>('a' + (i * 7 + length) % 26);
    } else if (roll < 80) {
      // The NUL is added as a char because a literal "en\0gl" would end at it; the value is five
      // bytes long.
      value = std::string("en") + '\0' + "gl";
    } else {
      value = std::string(random_.Pick(kValues)) + Blank() + std::string(random_.Pick(kValues));
    }
    if (random_.Chance(35)) {  // quotes, of both kinds, matching or not
      const char quotes[] = {'"', '\''};
      const char open = quotes[random_.Below(2)];
      // The second draw can hit the same quote again, so about one pair in eight differs. Either
      // quote may also be dropped below.
      const char close = random_.Chance(75) ? open : quotes[random_.Below(2)];
      value = (random_.Chance(90) ? std::string(1, open) : "") + value +
              (random_.Chance(90) ? std::string(1, close) : "") + (random_.Chance(10) ? " x" : "");
    }
    return value;
  }

  std::string SectionLine() {
    std::string name = Cased(random_.Pick(kSections));
    if (random_.Chance(8)) name += OddBytes();
    std::string line = Blank() + "[" + Blank() + name + Blank();
    const std::size_t roll = random_.Below(100);
    if (roll < 70) {
      line += "]";
    } else if (roll < 78) {
      line += "]]";
    } else if (roll < 86) {
      line += "] junk ; x";
    } else if (roll < 92) {
      line += "] x ]";
    }  // else: no "]" at all
    return line + Blank();
  }

  std::string KeyLine() {
    std::string name = Cased(random_.Pick(kKeys));
    if (random_.Chance(5)) name += OddBytes();
    // Puts a NUL in the middle: "Language" becomes "Lang", NUL, "uage".
    if (random_.Chance(3))
      name = name.substr(0, name.size() / 2) + '\0' + name.substr(name.size() / 2);
    std::string line = Blank() + name + Blank();
    // One line in ten has a name but no equals sign.
    if (random_.Chance(90)) {
      line += '=';
      line += Blank();
      line += Value();
    }
    return line + Blank();
  }

  // Of 100 lines, about 20 are sections, 58 keys, 10 commented keys, 6 blanks and 6 keys behind
  // odd bytes.
  std::string Line() {
    const std::size_t roll = random_.Below(100);
    if (roll < 20) return SectionLine();
    if (roll < 78) return KeyLine();
    if (roll < 84) return Blank() + ";" + KeyLine();
    if (roll < 88) return Blank() + "#" + KeyLine();
    if (roll < 94) return Blank();
    return OddBytes() + Blank() + KeyLine();
  }

  std::string Encode(const std::string& text) {
    switch (encoding_) {
      case Encoding::kCodePage:
        return text;
      case Encoding::kUtf8:
        return "\xEF\xBB\xBF" + text;
      case Encoding::kUtf16Le:
      case Encoding::kUtf16Be: {
        // Bytes 0x80 and up stand for code units of their own here (Latin-1 and beyond the code
        // page), which the reader must show as the code page shows them.
        const bool big = encoding_ == Encoding::kUtf16Be;
        std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
        for (const char c : text) {
          const auto byte = static_cast<unsigned char>(c);
          // 0x41 stays 0x0041, 0xA0 becomes 0x04A0 and 0xE9 becomes 0x00E9. Line ends and NULs
          // widen to two bytes like the rest.
          const unsigned unit = byte < 0x80 ? byte : (byte < 0xC0 ? 0x0400 + byte : byte);
          const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
          out += big ? std::string{high, low} : std::string{low, high};
        }
        return out;
      }
    }
    return text;
  }

  // Eleven reads per case, five fixed and six random, and in one case of five another with blanks
  // around the names.
  std::vector<ProfileRead> Reads() {
    std::vector<ProfileRead> reads = {{"Game Options", "Language", "russ", 5}};
    for (int n = 0; n < 4; ++n)
      reads.push_back({"Game Options", "RemoteHost_" + std::to_string(n), "", 256});
    for (int n = 0; n < 6; ++n) {
      // Names are drawn separately from the file's, so many of these reads look for something
      // absent and exercise the fallback.
      reads.push_back({Cased(random_.Pick(kSections)), Cased(random_.Pick(kKeys)),
                       std::string(random_.Pick(kFallbacks)), random_.Pick(kSizes)});
    }
    if (random_.Chance(20)) reads.push_back({" Game Options\t", "\tLanguage ", "russ", 5});
    return reads;
  }

  Random random_;
  Encoding encoding_ = Encoding::kCodePage;
};

}  // namespace

std::vector<ProfileCase> MakeProfileCases(std::uint64_t seed, int count) {
  Maker maker(seed);
  std::vector<ProfileCase> cases;
  // One Maker serves all cases, so a larger count only appends: the earlier cases stay the same. A
  // count of zero or less gives an empty list.
  for (int i = 0; i < count; ++i) cases.push_back(maker.Make());
  return cases;
}

}  // namespace updater::test
