#include "update/file_fetch.h"

#include <algorithm>
#include <mutex>

#include "common/memory_stream.h"
#include "common/unpack.h"
#include "update/protocol.h"
#include "update/work_folder.h"
#include "update/write_gate.h"

namespace updater {
namespace {

// Payloads arrive in pieces of this size at most, so that the progress shown moves along.
constexpr std::size_t kProgressStep = 1024 * 1024;

// Receives the payload, publishing how far it has come.
bool ReceivePayload(CheckSession& session, std::span<std::byte> payload) {
  TransferProgress* progress = session.settings.progress;
  if (progress == nullptr) return ReceiveExact(session.connection, payload);
  std::size_t received = 0;
  while (received < payload.size()) {
    const std::size_t piece = std::min(kProgressStep, payload.size() - received);
    if (!ReceiveExact(session.connection, payload.subspan(received, piece))) return false;
    received += piece;
    progress->Advance(static_cast<std::uint32_t>(received));
  }
  return true;
}

// Clears the published progress however the file's turn ends.
struct ProgressClear {
  TransferProgress* progress;
  ~ProgressClear() {
    if (progress != nullptr) progress->Clear();
  }
};

enum class Outcome { NextFile, EndOfFetch };

Outcome FetchOne(CheckSession& session, const std::string& name) {
  TcpClient& connection = session.connection;
  const CheckSettings& settings = session.settings;
  connection.Sendln(protocol::kGet);
  connection.Sendln(name);
  const std::string reply = connection.Receiveln();
  const bool packed = reply == protocol::kPackedFile;
  if (!packed && reply != protocol::kPlainFile) {
    session.Log(Msg::UnknownReply);
    return Outcome::EndOfFetch;
  }
  const std::uint32_t start_tick = settings.tick_count();
  const auto size_field = ReceiveLittleEndian32(connection);
  if (!size_field) {
    session.Log(Msg::SizeError);
    return Outcome::EndOfFetch;
  }
  const auto size = static_cast<std::int32_t>(*size_field);
  session.window.AppendLog(ReceivingLine(settings.language, name, size));

  const ProgressClear clear_progress{settings.progress};
  MemoryStream payload;
  try {
    if (size < 0) throw std::bad_alloc();
    payload.SetSize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    session.Log(Msg::DataError);
    return Outcome::EndOfFetch;
  }
  if (settings.progress != nullptr) settings.progress->Begin(static_cast<std::uint32_t>(size));
  if (!ReceivePayload(session, payload.Bytes())) {
    session.Log(Msg::DataError);
    return Outcome::EndOfFetch;
  }
  try {
    if (packed && !UnpackStream(payload)) {
      session.Log(Msg::UnpackFailed);
      return Outcome::EndOfFetch;
    }
    if (!StaysInWorkFolder(name)) {
      session.Log(Msg::SaveFailed);
      return Outcome::NextFile;
    }
    session.folder->MakeFoldersFor(name);
    {
      std::lock_guard write_in_progress(FileWriteGate());
      session.folder->SaveWhole(name, payload.Bytes());
    }
    const std::uint32_t end_tick = settings.tick_count();
    session.window.AppendLog(DoneForLine(settings.language, ElapsedSeconds(start_tick, end_tick)));
  } catch (const std::exception&) {
    session.Log(Msg::SaveFailed);
  }
  return Outcome::NextFile;
}

}  // namespace

void FetchFiles(CheckSession& session) {
  for (const std::string& name : session.fetch_list) {
    if (FetchOne(session, name) == Outcome::EndOfFetch) return;
  }
  SayGoodbye(session, Msg::UpdateComplete);
}

}  // namespace updater
