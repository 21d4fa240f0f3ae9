#include "update/file_fetch.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>

#include "common/memory_stream.h"
#include "common/payload_inflater.h"
#include "update/display_name.h"
#include "update/protocol.h"
#include "update/received_file.h"

namespace updater {
namespace {

// Clears the published progress however the file's turn ends.
struct ProgressClear {
  TransferProgress* progress;
  ~ProgressClear() {
    if (progress != nullptr) progress->Clear();
  }
};

enum class Outcome { NextFile, EndOfFetch };

// The memory that pieces are received into, one for the whole fetch. It grows only as a piece's
// bytes arrive, doubling from kFirstRoom up to kPieceSize: a size that the server states but never
// sends takes no memory, and files after the first reuse what earlier ones needed.
class PieceRoom {
 public:
  // Receives the next `size` bytes (at most kPieceSize). Empty when the connection ended or failed
  // first, or when memory ran out.
  std::span<const std::byte> Receive(TcpClient& connection, std::size_t size) {
    std::size_t received = 0;
    while (received < size) {
      if (received == room_.Size() && !Grow(size)) return {};
      const long got = connection.ReceiveBuf(
          {room_.Memory() + received, std::min(size, room_.Size()) - received});
      if (got <= 0) return {};
      received += static_cast<std::size_t>(got);
    }
    return {room_.Memory(), size};
  }

 private:
  static constexpr std::size_t kFirstRoom = 64 * 1024;

  bool Grow(std::size_t size) {
    try {
      room_.SetSize(std::min(size, std::max(kFirstRoom, room_.Size() * 2)));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  MemoryStream room_;  // its size is the room's capacity
};

Outcome FetchOne(CheckSession& session, PieceRoom& room, const std::string& name) {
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

  const ProgressClear clear_progress{settings.progress.get()};
  if (size < 0) {
    session.Log(Msg::DataError);
    return Outcome::EndOfFetch;
  }
  const auto total = static_cast<std::size_t>(size);
  if (settings.progress != nullptr) settings.progress->Begin(static_cast<std::uint32_t>(size));

  // The file is written as the payload arrives (a packed one unpacked as it arrives), and put in
  // place only once the payload is whole and, if packed, unpacked intact.
  ReceivedFile file(*session.folder, name);
  std::optional<PayloadInflater> inflater;
  if (packed) inflater.emplace(total);
  const PayloadInflater::Sink unpacked_to_file = [&file](std::span<const std::byte> bytes) {
    file.Write(bytes);
  };
  for (std::size_t received = 0; received < total;) {
    const std::span<const std::byte> bytes =
        room.Receive(connection, std::min(kPieceSize, total - received));
    if (bytes.empty()) {
      session.Log(Msg::DataError);
      return Outcome::EndOfFetch;
    }
    received += bytes.size();
    if (inflater) {
      inflater->Feed(bytes, unpacked_to_file);
    } else {
      file.Write(bytes);
    }
    if (settings.progress != nullptr) {
      settings.progress->Advance(static_cast<std::uint32_t>(received));
    }
  }
  if (inflater && !inflater->Succeeded()) {
    session.Log(Msg::UnpackFailed);
    return Outcome::EndOfFetch;
  }
  if (!file.Commit()) {
    session.file_not_saved = true;
    session.Log(Msg::SaveFailed);
    std::fprintf(stderr, "Updater: \"%s\" was not saved: %s\n", DisplayName(name).c_str(),
                 file.Failure().empty() ? "the write failed" : file.Failure().c_str());
    return Outcome::NextFile;
  }
  const std::uint32_t end_tick = settings.tick_count();
  session.window.AppendLog(DoneForLine(settings.language, ElapsedSeconds(start_tick, end_tick)));
  return Outcome::NextFile;
}

}  // namespace

void FetchFiles(CheckSession& session) {
  PieceRoom room;
  for (const std::string& name : session.fetch_list) {
    if (FetchOne(session, room, name) == Outcome::EndOfFetch) return;
  }
  SayGoodbye(session, Msg::UpdateComplete);
}

}  // namespace updater
