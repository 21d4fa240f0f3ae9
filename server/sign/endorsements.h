// Endorsements carry a key change: the older key signs the new key's text, and every index
// signed with the new key carries that line, so that an updater holding the older key accepts
// the new one without a new updater first. A file of endorsements is what `update-server endorse`
// prints, one line each:
//   endorsement OLDER-KEY-TEXT SIG     SIG: base64 r || s of "updater-successor-key NEW-KEY-TEXT"
// A studio that moved from K1 to K2 to K3 signs with K3 and carries the lines of K1 and K2 for
// K3 (each older key signs the newest key directly). A lost key's players need a new updater.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "server/sign/signing_key.h"

namespace updater::server {

// The text an older key signs to endorse `new_public_text`.
std::string SuccessorMessage(std::string_view new_public_text);

// The endorsement line (no LF) by which `older` vouches for `new_public_text`.
std::string MakeEndorsementLine(const SigningKey& older, std::string_view new_public_text);

// The endorsement lines of `files`, each checked: of the form above, its signature valid and made
// over `signing_public_text` (the key the indexes are signed with), no older key twice, none the
// signing key itself. Empty lines are skipped; a file with no line is refused. Throws SigningError
// naming the file and line.
std::vector<std::string> ReadEndorsements(const std::vector<std::filesystem::path>& files,
                                          std::string_view signing_public_text);

}  // namespace updater::server
