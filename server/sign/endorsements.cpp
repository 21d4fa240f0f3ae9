/*
 * Writes and checks the lines by which an older signing key vouches for a newer one.
 * MakeEndorsementLine signs the text from SuccessorMessage and puts the older key and the base64
 * signature on one line. ReadEndorsements takes such lines apart again and verifies each over the
 * same message, built from the key now used for signing. One bad line refuses the whole set, so a
 * caller gets either all the lines or an exception.
 */
#include "server/sign/endorsements.h"

#include <fstream>
#include <iterator>
#include <set>

#include "server/sign/base64.h"

namespace updater::server {
namespace {

// The space at the end belongs to the prefix: its length is the offset at which the older key
// starts.
constexpr std::string_view kEndorsement = "endorsement ";
constexpr std::size_t kLargestEndorsementFile = 65536;

}  // namespace

// Signing and verifying both build their message here, so a change to this text makes existing
// endorsements fail. The leading word keeps such a signature from passing for one over other text.
std::string SuccessorMessage(std::string_view new_public_text) {
  return "updater-successor-key " + std::string(new_public_text);
}

std::string MakeEndorsementLine(const SigningKey& older, std::string_view new_public_text) {
  if (!IsPublicKeyText(new_public_text)) throw SigningError("the new key is no P-256 public key");
  // ReadEndorsements refuses a key that endorses itself, so such a line is not made in the first
  // place.
  if (new_public_text == older.PublicText()) {
    throw SigningError("the old and the new key are one key");
  }
  const Signature signature = older.Sign(SuccessorMessage(new_public_text));
  return std::string(kEndorsement) + older.PublicText() + " " + EncodeBase64(signature);
}

std::vector<std::string> ReadEndorsements(const std::vector<std::filesystem::path>& files,
                                          std::string_view signing_public_text) {
  std::vector<std::string> lines;
  // Kept across all files, so one older key in two different files is refused as well.
  std::set<std::string> older_keys;
  for (const auto& file : files) {
    std::error_code error;
    // The error_code form returns false for a missing file instead of throwing, so the caller sees
    // a SigningError.
    if (!std::filesystem::is_regular_file(file, error)) {
      throw SigningError("cannot read the endorsements " + file.string() + ": no plain file");
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (!in && !in.eof()) throw SigningError("cannot read the endorsements " + file.string());
    if (text.size() > kLargestEndorsementFile) {
      throw SigningError("the endorsements " + file.string() + " are too long to be endorsements");
    }
    std::size_t number = 0;
    std::size_t taken = 0;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      // The last line may lack its LF; start then passes the end of the text and the loop stops.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      // Empty lines are counted too, so the number in a message matches what an editor shows.
      ++number;
      if (line.empty()) continue;
      const std::string where = file.string() + " line " + std::to_string(number);
      // The search begins after the prefix and so finds the space between key and signature. On a
      // line shorter than the prefix it finds nothing.
      const auto space = line.find(' ', kEndorsement.size());
      if (!line.starts_with(kEndorsement) || space == std::string::npos) {
        throw SigningError(where + ": not \"endorsement OLDER-KEY SIGNATURE\"");
      }
      const std::string older = line.substr(kEndorsement.size(), space - kEndorsement.size());
      // All the rest of the line must be base64, so a CR left by a CRLF line end makes the
      // endorsement fail below.
      const auto signature = DecodeBase64(std::string_view(line).substr(space + 1));
      if (!IsPublicKeyText(older)) throw SigningError(where + ": no P-256 public key");
      if (older == signing_public_text) {
        throw SigningError(where + ": the signing key endorses itself");
      }
      if (!signature ||
          !VerifySignature(older, SuccessorMessage(signing_public_text), *signature)) {
        throw SigningError(where + ": its older key did not endorse the signing key " +
                           std::string(signing_public_text) +
                           " (an endorsement of another key, or damaged)");
      }
      if (!older_keys.insert(older).second) throw SigningError(where + ": that key endorses twice");
      lines.push_back(line);
      ++taken;
    }
    // A file named for endorsements that holds none is a mistake, not a choice to carry none.
    if (taken == 0) throw SigningError("the endorsements " + file.string() + " hold no line");
  }
  return lines;
}

}  // namespace updater::server
