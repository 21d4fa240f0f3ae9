/*
 * Writes the signed text index of a release and reads back the few facts needed from one.
 * WriteReleaseIndex checks each field before adding its line, because a stray space or line break
 * would change how the signed text divides into fields, and signs once the text is complete.
 * ReleaseIndexSequence relies on the line order written there, so the two must change together.
 * IsReleaseIndexName tells whether a listed name is the index's own.
 */
#include "server/sign/release_index.h"

#include <charconv>
#include <ctime>

#include "server/sign/base64.h"

namespace updater::server {
namespace {

// A field that sits between spaces: not empty, no space, no control character.
bool IsWord(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as an unsigned byte, since bytes from 0x80 up, as in UTF-8, could be negative as
    // char and count as control characters.
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// Upper case is refused, so one hash has one spelling in the index.
bool IsLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string UtcText(std::int64_t unix_time) {
  const std::time_t time = static_cast<std::time_t>(unix_time);
  std::tm parts{};
  // tm_year counts from 1900. The bounds keep the text to 20 characters at most, well within the
  // buffer: time 0 gives 1970-01-01T00:00:00Z.
  if (::gmtime_r(&time, &parts) == nullptr || parts.tm_year + 1900 > 9999 ||
      parts.tm_year + 1900 < 0) {
    throw SigningError("the signing time is out of range");
  }
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

std::string WriteReleaseIndex(const ReleaseIndexFields& fields, const SigningKey& key) {
  if (!IsWord(fields.release)) throw SigningError("the release id cannot be signed");
  if (!IsWord(fields.channel)) throw SigningError("the channel's name cannot be signed");
  // ReleaseIndexSequence refuses 0 and anything above the same limit, so a sequence written here
  // can be read back.
  if (fields.sequence == 0 || fields.sequence > kLargestSequence) {
    throw SigningError("the store's sequence " + std::to_string(fields.sequence) +
                       " is out of the signed range (1 to 2^63-1)");
  }
  std::string text(kReleaseIndexHeader);
  text += "\nrelease " + fields.release;
  text += "\nchannel " + fields.channel;
  text += "\nsequence " + std::to_string(fields.sequence);
  text += "\nsigned " + UtcText(fields.signed_at);
  text += "\nkey " + key.PublicText();
  for (const auto& line : fields.endorsements) {
    // A line break inside an endorsement would add lines of its own to the signed text.
    if (!line.starts_with("endorsement ") || line.find_first_of("\r\n") != std::string::npos) {
      throw SigningError("an endorsement line of another form cannot be signed");
    }
    text += "\n" + line;
  }
  for (const IndexedFile& file : fields.files) {
    if (file.name.empty()) throw SigningError("an empty name cannot be signed");
    if (file.name.find_first_of("\r\n") != std::string::npos) {
      std::string shown = file.name;
      // Replaced for the message only, so that the error stays on one line.
      for (char& c : shown) {
        if (c == '\r' || c == '\n') c = '?';
      }
      throw SigningError("the name \"" + shown +
                         "\" holds a line break (CR or LF): it cannot be signed");
    }
    if (!IsWord(file.checksum_text)) {
      throw SigningError("the checksum text of " + file.name + " cannot be signed");
    }
    if (!IsLowerHex(file.sha256, 64)) {
      throw SigningError("the SHA-256 of " + file.name + " is not 64 lowercase hex digits");
    }
    // The name comes last because it alone may hold spaces: a 5-byte "a b.txt" ends its line as "a
    // b.txt", after the size, hash and checksum text.
    text += "\nfile " + std::to_string(file.size) + " " + file.sha256 + " " + file.checksum_text +
            " " + file.name;
  }
  text += "\n";
  // The signature covers everything up to and including the LF before its own line; a verifier
  // must cut the text at exactly that point.
  const Signature signature = key.Sign(text);
  text += "signature " + EncodeBase64(signature) + "\n";
  return text;
}

// Reads the number without checking the signature, and returns nothing for text of another form.
std::optional<std::uint64_t> ReleaseIndexSequence(std::string_view text) {
  // The sequence is the fourth line, after the header, the release and the channel.
  std::size_t start = 0;
  // Only the header is compared; the release and channel lines are stepped over unread.
  for (int line = 0; line < 3; ++line) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;
    if (line == 0 && text.substr(0, end) != kReleaseIndexHeader) return std::nullopt;
    start = end + 1;
  }
  constexpr std::string_view kSequence = "sequence ";
  const auto end = text.find('\n', start);
  // The line must end in LF, so a text cut off after "sequence 12" is not taken for 12 when the
  // number was 123.
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(start, end - start);
  if (!line.starts_with(kSequence)) return std::nullopt;
  const std::string_view digits = line.substr(kSequence.size());
  std::uint64_t sequence = 0;
  const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
  // Accepts only the spelling std::to_string writes: "12x" leaves a character unread, "007" and
  // "0" start with a zero, and a number too large for 64 bits sets the error.
  if (error != std::errc() || at != digits.data() + digits.size() || digits.starts_with('0') ||
      sequence > kLargestSequence) {
    return std::nullopt;
  }
  return sequence;
}

// Ignores ASCII case in the listed name only, so kReleaseIndexName itself must be in lower case to
// match.
bool IsReleaseIndexName(std::string_view listed_name) {
  if (listed_name.size() != kReleaseIndexName.size()) return false;
  for (std::size_t i = 0; i < listed_name.size(); ++i) {
    char c = listed_name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kReleaseIndexName[i]) return false;
  }
  return true;
}

}  // namespace updater::server
