#include "update/update_check.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/checksum.h"
#include "common/file_checksum.h"
#include "update/check_session.h"
#include "update/file_fetch.h"
#include "update/protocol.h"
#include "update/release_check.h"
#include "update/work_folder.h"

namespace updater {
namespace {

// "Hello1" and its reply. A server that ended the connection before it sent a single byte (one
// that is full turns players away so) sends the check on to the host name's next address, where
// the greeting starts again; any byte at all, or a reply that did not come in time, makes the
// reply the answer. True when it was "Greetings".
bool Greet(TcpClient& connection) {
  for (;;) {
    connection.Sendln(protocol::kHello);
    if (connection.Receiveln() == protocol::kGreetings) return true;
    if (!connection.EndedBeforeAnyByte() || !connection.ConnectNextAddress()) return false;
  }
}

// A list that a signed release cannot be: the check ends, as for a broken list.
bool RefuseUnsigned(CheckSession& session, const char* why) {
  session.fetch_list.Clear();
  session.Log(Msg::NotSigned);
  std::fprintf(stderr, "Updater: the update is refused: %s\n", why);
  return false;
}

// The dialogue up to the point where the list is compared. Returns false when it failed (the
// failure is logged).
bool ReceiveAndCompareList(CheckSession& session) {
  TcpClient& connection = session.connection;
  if (!Greet(connection)) {
    session.Log(Msg::NoGreeting);
    return false;
  }
  connection.Sendln(protocol::kListRequest);
  if (connection.Receiveln() != protocol::kListHeader) {
    session.Log(Msg::NoList);
    return false;
  }
  const auto file_count = ReceiveLittleEndian32(connection);
  if (!file_count) {
    session.Log(Msg::CountError);
    return false;
  }
  auto list_failed = [&session] {
    session.fetch_list.Clear();  // nothing of a broken list is fetched
    session.Log(Msg::FileInfoError);
    return false;
  };
  SignedRelease* const release = session.signed_release.get();
  if (session.release_key_malformed) return RefuseUnsigned(session, "the built-in key is no key");
  if (release != nullptr && *file_count == 0) {
    return RefuseUnsigned(session, "the list does not hold the index");
  }
  try {
    for (std::uint32_t count = *file_count; count != 0; --count) {
      std::string name = connection.Receiveln();
      const std::string checksum_text = connection.Receiveln();
      if (name.empty() || checksum_text.empty()) return list_failed();
      session.folder->KeepListedName(name);
      if (release != nullptr && count == *file_count) {
        // The index comes first, and is dealt with once the whole list is in.
        if (!release->TakeIndexEntry(name, checksum_text)) {
          return RefuseUnsigned(session, "the list does not start with the index");
        }
        continue;
      }
      const bool fetched = NeedsFetch(*session.folder, name, checksum_text);
      if (release != nullptr) release->TakeEntry(name, checksum_text, fetched);
      if (fetched) session.fetch_list.Append(std::move(name));
    }
  } catch (const std::bad_alloc&) {
    return list_failed();  // a list larger than memory
  } catch (const std::runtime_error& error) {
    return RefuseUnsigned(session, error.what());  // the list's hash failed
  }
  return true;
}

void Check(CheckSession& session) {
  CheckWindow& window = session.window;
  const CheckSettings& settings = session.settings;
  if (settings.unattended) window.SetServer(settings.default_host, protocol::kDefaultPort);
  const std::string host = window.HostText();
  const long port = window.PortValue();

  TcpClient& connection = session.connection;
  connection.SetRemoteHost(host);
  connection.SetRemotePort(std::to_string(port));
  connection.SetBlockMode(BlockMode::ThreadBlocking);
  connection.SetActive(true);
  if (!connection.Connect()) {
    session.Log(Msg::CantConnect);
    return;
  }
  if (!ReceiveAndCompareList(session)) return;
  bool index_fetched = false;
  if (session.signed_release && !ObtainReleaseIndex(session, index_fetched)) return;
  if (session.fetch_list.Empty() && !index_fetched) {
    SayGoodbye(session, Msg::NoUpdateNeeded);
  } else {
    FetchFiles(session);
  }
}

}  // namespace

bool NeedsFetch(const platform::GameFolder& folder, std::string_view name,
                std::string_view checksum_text) {
  // Tested before the open, so a name leading out of the folder is not opened here; it is listed
  // like a missing file.
  if (!StaysInWorkFolder(name)) return true;
  const auto file = folder.OpenForReading(name);
  if (!file) return true;
  const auto checksum = ChecksumOfFile(*file);
  // A failed checksum counts as a difference. Texts are compared, not numbers: a local 42 does not
  // match a listed "042".
  return !checksum || ChecksumText(*checksum) != checksum_text;
}

void RunUpdateCheck(CheckWindow& window, const CheckSettings& settings) {
  RunUpdateCheckOver(window, settings, SocketTransport());
}

void RunUpdateCheckOver(CheckWindow& window, const CheckSettings& settings,
                        std::unique_ptr<Transport> transport) {
  CheckSession session(window, settings, std::move(transport));
  Check(session);
  session.fetch_list.Clear();
  EndCheck(session);
}

bool StartUpdateCheck(std::shared_ptr<CheckWindow> window, CheckSettings settings) {
  try {
    std::thread([window = std::move(window), settings = std::move(settings)] {
      RunUpdateCheck(*window, settings);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace updater
