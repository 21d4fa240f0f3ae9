/*
 * Reads the text of a release index strictly, line by line, and decides whether its signature
 * leads back to a given public key. ReadReleaseIndex runs a Reader, which draws lines from Lines,
 * splits them at spaces and passes each field to a parser that accepts one spelling only. The
 * lines must come in a fixed order, from the header to the signature, and the first fault ends the
 * reading with its line number and reason. Reading checks form alone: a caller must still pass the
 * result to RefusalOfSignature before relying on it.
 */
#include "update/release_index.h"

#include <cstring>

namespace updater {
namespace {

// The largest value of a signed 64-bit integer.
constexpr std::uint64_t kMaxSequence = (std::uint64_t{1} << 63) - 1;
constexpr std::size_t kKeyTextSize = 88;        // base64 of 65 bytes
constexpr std::size_t kSignatureTextSize = 88;  // base64 of 64 bytes

// The padding sign '=' also gives -1, so it passes only at the places where DecodeBase64 expects
// it.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Takes the text up to the next space: the field, and the rest after the space (or nothing left).
struct Split {
  std::string_view field;
  std::string_view rest;
  // Tells "file" from "file ": both leave rest empty, but only the second has the space.
  bool had_space;
};
Split SplitAtSpace(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return {text, {}, false};
  return {text.substr(0, space), text.substr(space + 1), true};
}

// Decimal digits without a leading zero (but "0" itself when zero_allowed), at most `max`.
std::optional<std::uint64_t> DecimalOf(std::string_view text, std::uint64_t max,
                                       bool zero_allowed) {
  // An empty field and one such as "007" are refused, so each number has a single spelling.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it can happen. With max 4294967295 and value 429496729, a next
    // digit of 5 gives a bound of 429496729 and passes, while 6 gives 429496728 and is refused.
    // The subtraction needs max to be at least 9.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0 && !zero_allowed) return std::nullopt;
  return value;
}

// A field of printable ASCII without spaces: a release id or a channel name.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // Bytes above 0x7F are refused whether char is signed or not: they are either negative or
    // greater than 0x7E.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

bool IsUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    // A 'd' in the shape stands for any digit; the other characters must match exactly. After this
    // loop, number may convert digits without checking them.
    if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return false;
  }
  auto number = [text](std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  // By this rule 2000 and 2024 are leap years and 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table lookup, which would otherwise run outside kDays for month 0 or 13.
  if (month < 1 || month > 12) return false;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  // Seconds stop at 59, so a leap second written as 60 is refused.
  return day >= 1 && day <= days && number(11, 2) <= 23 && number(14, 2) <= 59 &&
         number(17, 2) <= 59;
}

std::optional<platform::Sha256Digest> Sha256FromHex(std::string_view text) {
  if (text.size() != 2 * platform::kSha256Size) return std::nullopt;
  platform::Sha256Digest digest;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case too: one spelling only
  };
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits make a byte, high one first: "1f" gives 1 * 16 + 15 = 31.
    digest[i] = static_cast<std::byte>(high * 16 + low);
  }
  return digest;
}

template <std::size_t N>
std::optional<std::array<std::byte, N>> FixedBase64(std::string_view text) {
  const auto bytes = DecodeBase64(text, N);
  if (!bytes) return std::nullopt;
  std::array<std::byte, N> fixed;
  // DecodeBase64 returns exactly N bytes when it succeeds, so the copy fills the array.
  std::memcpy(fixed.data(), bytes->data(), N);
  return fixed;
}

std::optional<platform::P256PublicKey> KeyOf(std::string_view text) {
  if (text.size() != kKeyTextSize) return std::nullopt;
  const auto key = FixedBase64<platform::kP256PublicKeySize>(text);
  // In the standard encoding of an uncompressed P-256 point, 0x04 comes first, followed by the two
  // 32-byte coordinates. Other forms are refused.
  if (!key || (*key)[0] != std::byte{0x04}) return std::nullopt;
  return key;
}

std::optional<platform::P256Signature> SignatureOf(std::string_view text) {
  if (text.size() != kSignatureTextSize) return std::nullopt;
  return FixedBase64<platform::kP256SignatureSize>(text);
}

// The index's lines, one at a time, each without its LF.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool AtEnd() const { return position_ == text_.size(); }
  std::size_t Number() const { return number_; }
  std::size_t Position() const { return position_; }
  // The next line; nothing (and `problem` says why) when it has no LF or holds a CR.
  std::optional<std::string_view> Next(std::string& problem) {
    // Counted before the line is examined, so a refusal names the line that failed.
    ++number_;
    const std::size_t end = text_.find('\n', position_);
    // Also the result at the end of the text, so an index that stops before its signature line is
    // refused here.
    if (end == std::string_view::npos) {
      problem = "does not end in a line feed";
      return std::nullopt;
    }
    const std::string_view line = text_.substr(position_, end - position_);
    if (line.find('\r') != std::string_view::npos) {
      problem = "holds a carriage return";
      return std::nullopt;
    }
    position_ = end + 1;
    return line;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t number_ = 0;
};

// Goes through the index once, from top to bottom, so a Reader serves for a single Read. problem_
// carries the reason from Lines or Expect to the refusal; while it is empty, the fault lies in the
// value itself and Problem words it as malformed.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), lines_(text) {}

  IndexReading Read() {
    IndexReading reading;
    ReleaseIndex index;
    if (text_.size() > kMaxReleaseIndexSize) return Refuse("it is larger than an index can be");
    std::string_view value;
    // An empty word asks for the whole line, because the header is compared as one piece.
    if (!Expect("", value)) return Refuse(problem_);
    if (value != kReleaseIndexHeader) {
      return Refuse("the first line is not \"" + std::string(kReleaseIndexHeader) + "\"");
    }
    if (!Expect("release", value) || !IsToken(value)) return Refuse(Problem("release id"));
    index.release = value;
    if (!Expect("channel", value) || !IsToken(value)) return Refuse(Problem("channel name"));
    index.channel = value;
    if (!Expect("sequence", value)) return Refuse(Problem("sequence"));
    const auto sequence = DecimalOf(value, kMaxSequence, false);
    if (!sequence) return Refuse(Problem("sequence"));
    index.sequence = *sequence;
    if (!Expect("signed", value) || !IsUtcTime(value)) return Refuse(Problem("time of signing"));
    index.signed_time = value;
    if (!Expect("key", value)) return Refuse(Problem("key"));
    const auto key = KeyOf(value);
    if (!key) return Refuse(Problem("key"));
    index.key = *key;
    index.key_text = value;

    for (;;) {
      // Taken before the line is read, so that if it proves to be the signature line, the signed
      // bytes can end just before it.
      const std::size_t line_start = lines_.Position();
      const auto line = lines_.Next(problem_);
      if (!line) return Refuse(problem_);
      const Split split = SplitAtSpace(*line);
      if (!split.had_space) return Refuse("an unknown or misplaced line");
      // Endorsements must precede the files; one that follows a file entry falls through to the
      // refusal at the end of the chain.
      if (split.field == "endorsement" && index.files.empty()) {
        // The rest of the line is the older key, a space and the signature. Both have fixed
        // lengths, so an extra field or a trailing space is refused.
        const Split older = SplitAtSpace(split.rest);
        const auto older_key = KeyOf(older.field);
        const auto signature = SignatureOf(older.rest);
        if (!older.had_space || !older_key || !signature) return Refuse(Problem("endorsement"));
        index.endorsements.push_back({*older_key, older.field, *signature});
      } else if (split.field == "file") {
        if (!ReadFile(split.rest, index)) return Refuse(Problem("file entry"));
      } else if (split.field == "signature") {
        const auto signature = SignatureOf(split.rest);
        if (!signature) return Refuse(Problem("signature"));
        if (!lines_.AtEnd()) {
          // Called only to move the line number on, so that the refusal points at the extra line
          // and not at the signature.
          lines_.Next(problem_);
          return Refuse("a line after the signature");
        }
        index.signature = *signature;
        // Covers everything from the header up to and including the line feed before the signature
        // line.
        index.signed_bytes = text_.substr(0, line_start);
        reading.index = std::move(index);
        return reading;
      } else {
        return Refuse("an unknown or misplaced line");
      }
    }
  }

 private:
  // The next line, which must be `word`, one space, and a value (or, with an empty word, the
  // whole line).
  bool Expect(std::string_view word, std::string_view& value) {
    value = {};
    const auto line = lines_.Next(problem_);
    if (!line) return false;
    // Leaves problem_ empty after a line was read, so a bad value found by the caller is reported
    // as malformed and not with an older reason.
    problem_.clear();
    if (word.empty()) {
      value = *line;
      return true;
    }
    const Split split = SplitAtSpace(*line);
    if (split.field != word || !split.had_space) {
      problem_ = "the " + std::string(word) + " line is missing";
      return false;
    }
    value = split.rest;
    return true;
  }

  std::string Problem(const char* what) const {
    return problem_.empty() ? std::string("a malformed ") + what : problem_;
  }

  // Only the first three spaces separate fields, so a name may hold spaces: "5 <sha256> 77 data/my
  // map.txt" gives size 5, checksum text "77" and the name "data/my map.txt".
  static bool ReadFile(std::string_view rest, ReleaseIndex& index) {
    const Split size = SplitAtSpace(rest);
    const Split sha256 = SplitAtSpace(size.rest);
    const Split checksum = SplitAtSpace(sha256.rest);
    if (!size.had_space || !sha256.had_space || !checksum.had_space) return false;
    IndexedFile file;
    const auto size_value = DecimalOf(size.field, UINT64_MAX, true);
    const auto digest = Sha256FromHex(sha256.field);
    // The checksum text as "%u" writes a 32-bit checksum; the name is the rest of the line.
    if (!size_value || !digest || !DecimalOf(checksum.field, UINT32_MAX, true) ||
        checksum.rest.empty()) {
      return false;
    }
    file.size = *size_value;
    file.sha256 = *digest;
    // Kept as text because the release check hashes it as text against the list's entries. The
    // single spelling DecimalOf enforces makes that comparison exact.
    file.checksum_text = checksum.field;
    file.name = checksum.rest;
    index.files.push_back(file);
    return true;
  }

  IndexReading Refuse(std::string why) const {
    IndexReading reading;
    reading.refusal = "line " + std::to_string(lines_.Number()) + ": " + why;
    return reading;
  }

  std::string_view text_;
  Lines lines_;
  std::string problem_;
};

}  // namespace

std::optional<std::vector<std::byte>> DecodeBase64(std::string_view text, std::size_t size) {
  // Each started group of three bytes takes four characters: 65 bytes need 22 groups, or 88
  // characters, and so do 64.
  if (text.size() != (size + 2) / 3 * 4) return std::nullopt;
  // The number of '=' signs at the end: 1 for 65 bytes, 2 for 64, none for a multiple of three.
  const std::size_t padding = (3 - size % 3) % 3;
  std::vector<std::byte> bytes;
  bytes.reserve(size + 2);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[group + i];
      const bool pad_place = last && i >= 4 - padding;
      int value = 0;
      if (pad_place) {
        if (c != '=') return std::nullopt;
      } else {
        value = Base64Value(c);
        if (value < 0) return std::nullopt;
      }
      // Each character adds six bits, and a padding sign adds zeros, so a group always fills 24
      // bits and yields three bytes below.
      bits = bits << 6 | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<std::byte>(bits >> 16));
    bytes.push_back(static_cast<std::byte>(bits >> 8));
    bytes.push_back(static_cast<std::byte>(bits));
  }
  // The canonical form only: the bits under the padding are zero.
  for (std::size_t i = size; i < bytes.size(); ++i) {
    // For one byte, "QQ==" decodes to 0x41 and zeros, but "QR==" leaves 0x10 in the second byte
    // and is refused. Otherwise several texts would stand for the same bytes.
    if (bytes[i] != std::byte{0}) return std::nullopt;
  }
  // Drops the one or two surplus bytes that the padded last group produced.
  bytes.resize(size);
  return bytes;
}

IndexReading ReadReleaseIndex(std::string_view text) {
  return Reader(text).Read();
}

std::optional<platform::P256PublicKey> PublicKeyFromText(std::string_view text) {
  return KeyOf(text);
}

// Works in two steps: first the index's key must be the trusted key or be endorsed by it, then
// that key must have signed the index. An empty result means both hold.
std::string RefusalOfSignature(const ReleaseIndex& index, const platform::P256PublicKey& trusted) {
  bool key_trusted = index.key == trusted;
  if (!key_trusted) {
    // The endorsement signs this prefix followed by the key's text as it stands in the index, not
    // the decoded key bytes.
    std::string endorsed(kSuccessorKeyPrefix);
    endorsed += index.key_text;
    const auto endorsed_bytes = std::as_bytes(std::span(endorsed));
    bool named = false;
    for (const KeyEndorsement& endorsement : index.endorsements) {
      // Only an endorsement made directly by the trusted key counts; chains through other keys are
      // not followed.
      if (endorsement.older_key != trusted) continue;
      // Remembers that the trusted key was named, so the refusal can tell a failed endorsement
      // from an absent one. A failed one does not stop the search, as a later one may verify.
      named = true;
      if (platform::VerifyP256Signature(trusted, endorsed_bytes, endorsement.signature)) {
        key_trusted = true;
        break;
      }
    }
    if (!key_trusted) {
      return named ? "the endorsement of its key by the trusted key does not verify"
                   : "it is signed by a key that is not trusted";
    }
  }
  // Checked with the index's own key even when that key was endorsed: an endorsement vouches for
  // the key, not for this index.
  if (!platform::VerifyP256Signature(index.key, std::as_bytes(std::span(index.signed_bytes)),
                                     index.signature)) {
    return "its signature does not verify";
  }
  return {};
}

}  // namespace updater
