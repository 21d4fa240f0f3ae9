/*
 * Builds the state of one check and closes it: the outcome starts as Failed, SayGoodbye alone here
 * replaces it, and EndCheck hands it on in unattended runs.
 */
#include "update/check_session.h"

#include <utility>

#include "update/protocol.h"

namespace updater {

CheckSession::CheckSession(CheckWindow& window_in, const CheckSettings& settings_in,
                           std::unique_ptr<Transport> transport)
    : window(window_in),
      settings(settings_in),
      folder(settings_in.game_folder
                 ? settings_in.game_folder
                 : std::make_shared<const platform::GameFolder>(platform::GameFolder::Working())),
      connection(settings_in.timeouts, std::move(transport)) {
  // No key leaves signed_release null and the flag false; an unreadable key also leaves it null,
  // so only the flag tells them apart.
  if (settings.release_key.empty()) return;
  if (const auto key = PublicKeyFromText(settings.release_key)) {
    signed_release = std::make_unique<SignedRelease>(*key);
  } else {
    release_key_malformed = true;
  }
}

void SayGoodbye(CheckSession& session, Msg text) {
  // Settled before "Bye" is sent, so nothing that happens to the connection afterwards alters it
  // here.
  session.outcome = session.file_not_saved ? CheckOutcome::FilesNotSaved : CheckOutcome::UpToDate;
  session.Log(text);
  session.connection.Sendln(protocol::kBye);
  if (!session.settings.unattended) session.connection.WaitForData(kGoodbyeWait);
}

void EndCheck(CheckSession& session) {
  session.connection.SetActive(false);
  session.window.GiveBackCheckButton(Text(Msg::CheckButton, session.settings.language));
  session.Log(Msg::CheckingEnd);
  if (session.settings.unattended) session.window.EndProcess(session.outcome);
}

}  // namespace updater
