// update-server: the studio's side of the update protocol. Its commands and options are in kUsage
// below.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "server/commands.h"
#include "server/store/store.h"
#include "version/version_request.h"

namespace {

using namespace updater::server;

// Made from one string literal, so data() ends in a null character; fputs and the %s below rely on
// that, as neither is given the view's length.
constexpr std::string_view kUsage =
    "usage:\n"
    "  update-server publish --store STORE SOURCE [--cp1251-names] [--exclude PATTERN]...\n"
    "                        [--allow-unstorable-names] [--level 1-9] [--keep N] [--threads N]\n"
    "                        [--dry-run] [--channel C] [--label TEXT]\n"
    "                        [--sign KEYFILE [--endorsement FILE]...]\n"
    "  update-server prune --store STORE --keep N\n"
    "  update-server rollback --store STORE [--channel C] [--to ID [--any-release]]\n"
    "                         [--even-if-rolled-back] [--sign KEYFILE [--endorsement FILE]...]\n"
    "  update-server promote --store STORE --from C [--channel C]\n"
    "                        [--dry-run | --sign KEYFILE [--endorsement FILE]...]\n"
    "  update-server status --store STORE [--json]\n"
    "  update-server verify --store STORE [--threads N]\n"
    "  update-server serve --store STORE [--listen ADDRESS:PORT] [--max-connections N]\n"
    "                      [--max-per-address N] [--idle-timeout SECONDS]\n"
    "                      [--line-deadline SECONDS] [--rate-floor BYTES/SECONDS]\n"
    "                      [--stop-deadline SECONDS] [--threads N] [--metrics ADDRESS:PORT]\n"
    "                      [--channel C] [--proxy-from CIDR]... [--agent ADDRESS:PORT]\n"
    "                      [--agent-from CIDR]... [--max-per-network N]\n"
    "                      [--max-rate BYTES/s] [--max-rate-per-connection BYTES/s]\n"
    "                      [--max-rate-per-address BYTES/s] [--log-timestamps]\n"
    "    SIGHUP takes the current release; SIGUSR1 drains (new dialogues are refused, the\n"
    "    agent check answers \"drain\") and SIGUSR2 ends the drain; SIGTERM stops, draining\n"
    "    with the listener kept open when --agent is given, closing it otherwise.\n"
    "  update-server sync --store STORE [--reload COMMAND] DEST...\n"
    "    copies objects and releases to each DEST (host:path over SSH, rsync://, or a path) with\n"
    "    rsync, then, when every DEST holds them whole, its channels and current; COMMAND is run\n"
    "    by /bin/sh for each DEST switched, with UPDATE_SERVER_REPLICA and\n"
    "    UPDATE_SERVER_REPLICA_HOST set.\n"
    "  update-server keygen KEYFILE\n"
    "    makes a signing key: its private part into KEYFILE (a new file, mode 0600), its\n"
    "    public text (for the updater's brand command) on stdout.\n"
    "  update-server public-key KEYFILE\n"
    "  update-server endorse --old OLDKEYFILE --new NEWKEYFILE|PUBLIC-KEY\n"
    "    prints the line by which the old key vouches for the new one, for --endorsement.\n"
    "  update-server brand [--host HOST] [--release-key TEXT] [--company TEXT] [--product TEXT]\n"
    "                      [--description TEXT] [--config FILE] [--sign-cert FILE --sign-key FILE\n"
    "                      [--sign-password-file FILE] [--timestamp URL]] IN OUT\n"
    "  update-server brand --show IN\n"
    "    makes the players' zip or tarball (IN) a studio's own (OUT): its default server, names\n"
    "    and signature; needs python3 (and osslsigncode to sign).\n"
    "  update-server --version | --help\n"
    "A channel (C) is \"live\" unless named. A rate (BYTES/s) of 0 is no cap; a rate floor\n"
    "(BYTES/SECONDS, 4096/10 unless given) of 0 is none.\n";

}  // namespace

// Settles the version, brand and help cases first, then gives the remaining arguments to the one
// command named. The exit code is the command's own when it returns, 2 for a command line that is
// not understood, and 1 when the command throws any other standard exception.
int main(int argc, char** argv) {
  // Tested before the command is looked at, so a command line that AsksForVersion accepts runs no
  // command, brand included.
  if (updater::AsksForVersion(argc, argv)) {
    std::fputs(updater::VersionLine("update-server").c_str(), stdout);
    return 0;
  }
  // With no arguments the command is the empty string, which matches none of the names below and
  // ends at the usage text with exit code 2.
  const std::string_view command = argc > 1 ? argv[1] : "";
  // The brand tool answers its own --help.
  if (command == "brand") return RunBrand(argc, argv);
  // Asked for, the usage is the answer: on stdout, and no failure. "--help" is never a value:
  // a flag's value may not look like an option.
  for (int i = 1; i < argc; ++i) {
    // Every argument is looked at, not just the first, and before any command runs: "prune --store
    // S --keep 3 --help" prints the usage and prunes nothing.
    if (std::string_view(argv[i]) == "--help") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
  }
  try {
    // Starts after the command's name: for "prune --store S --keep 3" it holds four items,
    // "--store", "S", "--keep" and "3". With no command it is empty, as its start is held to argc.
    Arguments arguments(argc, argv);
    // Names are compared whole and with case, so "Publish" or "pub" is not taken for "publish".
    // Each command takes its items from the one Arguments object, and its return value becomes the
    // process's exit code.
    if (command == "publish") return RunPublish(arguments);
    if (command == "prune") return RunPrune(arguments);
    if (command == "serve") return RunServe(arguments);
    if (command == "rollback") return RunRollback(arguments);
    if (command == "promote") return RunPromote(arguments);
    if (command == "status") return RunStatus(arguments);
    if (command == "verify") return RunVerify(arguments);
    if (command == "sync") return RunSync(arguments);
    if (command == "keygen") return RunKeygen(arguments);
    if (command == "public-key") return RunPublicKey(arguments);
    if (command == "endorse") return RunEndorse(arguments);
    // Reached when the first argument is no known command or is not there at all. The usage goes
    // to stderr here, unlike for --help, so that stdout stays empty on a failure.
    std::fputs(kUsage.data(), stderr);
    return 2;
  } catch (const UsageError& error) {
    // This handler must stand before the one for std::exception, from which UsageError derives;
    // the other way round, a mistyped option would end with 1 and no usage text. If a command asks
    // ValueOf for "--keep" and nothing follows it, prune's message reads "update-server prune:
    // --keep needs a value", with the usage below.
    std::fprintf(stderr, "update-server %s: %s\n%s", std::string(command).c_str(), error.what(),
                 kUsage.data());
    return 2;
  } catch (const std::exception& error) {
    // The command line was not the trouble here, so the message stands alone without the usage
    // text. Exit code 1 lets a calling script tell this from the 2 of a mistyped command line.
    std::fprintf(stderr, "update-server %s: %s\n", std::string(command).c_str(), error.what());
    return 1;
  }
}
