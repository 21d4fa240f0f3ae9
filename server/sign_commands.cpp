// update-server keygen, public-key and endorse: the studio's signing keys. A private key is read
// from and written to the file the studio names only; nothing of it reaches the output.
#include <cstdio>
#include <string>

#include "server/commands.h"
#include "server/sign/endorsements.h"
#include "server/sign/signing_key.h"

namespace updater::server {
namespace {

// The one KEYFILE a command takes.
std::string TakeKeyFile(Arguments& arguments, const std::string& command) {
  if (arguments.Done()) throw UsageError(command + " needs KEYFILE");
  std::string file = arguments.Take();
  if (file.starts_with("--") || !arguments.Done()) {
    throw UsageError(command + " takes KEYFILE alone");
  }
  return file;
}

}  // namespace

int RunKeygen(Arguments& arguments) {
  const std::string file = TakeKeyFile(arguments, "keygen");
  std::printf("%s\n", MakeKeyFile(file).c_str());
  return 0;
}

int RunPublicKey(Arguments& arguments) {
  const std::string file = TakeKeyFile(arguments, "public-key");
  std::printf("%s\n", SigningKey::FromFile(file).PublicText().c_str());
  return 0;
}

int RunEndorse(Arguments& arguments) {
  std::string older;
  std::string newer;
  while (!arguments.Done()) {
    const std::string item = arguments.Take();
    if (item == "--old") {
      older = arguments.ValueOf(item);
    } else if (item == "--new") {
      newer = arguments.ValueOf(item);
    } else {
      throw UsageError("endorse does not take " + item);
    }
  }
  if (older.empty() || newer.empty()) throw UsageError("endorse needs --old and --new");
  // The new key as its public text, or as the key file keygen wrote.
  const std::string new_text =
      IsPublicKeyText(newer) ? newer : SigningKey::FromFile(newer).PublicText();
  std::printf("%s\n", MakeEndorsementLine(SigningKey::FromFile(older), new_text).c_str());
  return 0;
}

}  // namespace updater::server
