#include "update/file_fetch.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <system_error>

#include "common/memory_stream.h"
#include "common/payload_inflater.h"
#include "update/content_check.h"
#include "update/display_name.h"
#include "update/protocol.h"
#include "update/received_file.h"
#include "update/release_check.h"

namespace updater {
namespace {

// Clears the published progress however the file's turn ends.
struct ProgressClear {
  explicit ProgressClear(TransferProgress* progress_in) : progress(progress_in) {}
  ProgressClear(const ProgressClear&) = delete;
  ProgressClear& operator=(const ProgressClear&) = delete;
  ~ProgressClear() {
    if (progress != nullptr) progress->Clear();
  }
  TransferProgress* progress;
};

enum class Outcome { NextFile, EndOfFetch };

// The memory that pieces are received into, one for the whole fetch. It grows only as a piece's
// bytes arrive, doubling from kFirstRoom up to kPieceSize: a size that the server states but never
// sends takes no memory, and files after the first reuse what earlier ones needed.
class PieceRoom {
 public:
  // With `alternating`, pieces go into several memories by turns, so that the pieces handed on
  // (to be hashed while the next ones arrive: HashWorker::kPiecesInHand of them) stay as they are
  // while the next is received.
  explicit PieceRoom(bool alternating = false) : alternating_(alternating) {}

  // Receives the next `size` bytes (at most kPieceSize). Empty when the connection ended or failed
  // first, or when memory ran out.
  std::span<const std::byte> Receive(TcpClient& connection, std::size_t size) {
    MemoryStream& room = rooms_[turn_];
    if (alternating_) turn_ = (turn_ + 1) % kRooms;
    std::size_t received = 0;
    while (received < size) {
      if (received == room.Size() && !Grow(room, size)) return {};
      const long got =
          connection.ReceiveBuf({room.Memory() + received, std::min(size, room.Size()) - received});
      if (got <= 0) return {};
      received += static_cast<std::size_t>(got);
    }
    return {room.Memory(), size};
  }

 private:
  static constexpr std::size_t kFirstRoom = 64 * 1024;

  static bool Grow(MemoryStream& room, std::size_t size) {
    try {
      room.SetSize(std::min(size, std::max(kFirstRoom, room.Size() * 2)));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  static constexpr std::size_t kRooms = HashWorker::kPiecesInHand + 1;
  MemoryStream rooms_[kRooms];  // their sizes are the rooms' capacities
  bool alternating_;
  std::size_t turn_ = 0;
};

// Requests the name and receives its payload, handing the file's bytes (unpacked, if packed) to
// `sink` as they arrive; `begin` (told whether the payload is packed, and its size) runs once the
// payload's size is known good, before its first byte is read. NextFile once the payload is whole;
// EndOfFetch when the dialogue failed (logged). The progress shown, once begun, is cleared when
// `clear_progress` goes (the caller's turn for the file ends).
Outcome ReceivePayload(CheckSession& session, PieceRoom& room, const std::string& name,
                       const std::function<void(bool packed, std::size_t size)>& begin,
                       const PayloadInflater::Sink& sink, std::uint32_t& start_tick,
                       std::optional<ProgressClear>& clear_progress) {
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
  start_tick = settings.tick_count();
  const auto size_field = ReceiveLittleEndian32(connection);
  if (!size_field) {
    session.Log(Msg::SizeError);
    return Outcome::EndOfFetch;
  }
  const auto size = static_cast<std::int32_t>(*size_field);
  session.window.AppendLog(ReceivingLine(settings.language, name, size));

  clear_progress.emplace(settings.progress.get());
  if (size < 0) {
    session.Log(Msg::DataError);
    return Outcome::EndOfFetch;
  }
  const auto total = static_cast<std::size_t>(size);
  if (settings.progress != nullptr) settings.progress->Begin(static_cast<std::uint32_t>(size));
  begin(packed, total);

  std::optional<PayloadInflater> inflater;
  if (packed) inflater.emplace(total);
  for (std::size_t received = 0; received < total;) {
    const std::span<const std::byte> bytes =
        room.Receive(connection, std::min(kPieceSize, total - received));
    if (bytes.empty()) {
      session.Log(Msg::DataError);
      return Outcome::EndOfFetch;
    }
    received += bytes.size();
    if (inflater) {
      inflater->Feed(bytes, sink);
    } else {
      sink(bytes);
    }
    if (settings.progress != nullptr) {
      settings.progress->Advance(static_cast<std::uint32_t>(received));
    }
  }
  if (inflater && !inflater->Succeeded()) {
    session.Log(Msg::UnpackFailed);
    return Outcome::EndOfFetch;
  }
  return Outcome::NextFile;
}

// The end of one file's turn: it is put in place, or reported as not saved.
void Finish(CheckSession& session, ReceivedFile& file, const std::string& name,
            std::uint32_t start_tick, const char* refusal) {
  if (refusal != nullptr || !file.Commit()) {
    session.file_not_saved = true;
    session.Log(Msg::SaveFailed);
    std::fprintf(stderr, "Updater: \"%s\" was not saved: %s\n", DisplayName(name).c_str(),
                 refusal != nullptr       ? refusal
                 : file.Failure().empty() ? "the write failed"
                                          : file.Failure().c_str());
    return;
  }
  const std::uint32_t end_tick = session.settings.tick_count();
  session.window.AppendLog(
      DoneForLine(session.settings.language, ElapsedSeconds(start_tick, end_tick)));
}

Outcome FetchOne(CheckSession& session, PieceRoom& room, const std::string& name,
                 const IndexedFile* expected, HashWorker* worker) {
  // The file is written as the payload arrives (a packed one unpacked as it arrives), and put in
  // place only once the payload is whole and, if packed, unpacked intact; with a signed release,
  // also only when it is the file that the index names.
  std::optional<ProgressClear> clear_progress;  // goes last, once the file is dealt with
  std::optional<ReceivedFile> file;
  std::optional<ContentCheck> check;
  const auto begin_save = [&](bool packed, std::size_t size) {
    file.emplace(*session.folder, name);
    // A plain payload of more than one piece is hashed while its next piece arrives. (Unpacked
    // output is hashed at once: the unpacking reuses its memory.)
    if (expected != nullptr) {
      check.emplace(*expected, !packed && size > kPieceSize ? worker : nullptr);
    }
  };
  const PayloadInflater::Sink to_file = [&](std::span<const std::byte> bytes) {
    if (check && !check->Take(bytes)) return;  // more than the index's size: not kept
    file->Write(bytes);
  };
  std::uint32_t start_tick = 0;
  const Outcome outcome =
      ReceivePayload(session, room, name, begin_save, to_file, start_tick, clear_progress);
  if (outcome == Outcome::EndOfFetch) return outcome;
  const bool refused = check && !check->Matches();
  Finish(session, *file, name, start_tick,
         refused ? "it is not the file that the signed index names" : nullptr);
  return Outcome::NextFile;
}

}  // namespace

void FetchFiles(CheckSession& session) {
  std::optional<HashWorker> worker;
  if (session.signed_release) {
    try {
      worker.emplace();
    } catch (const std::system_error&) {
      // No thread: every file is hashed as it arrives, on the check's own.
    }
  }
  PieceRoom room(worker.has_value());
  std::size_t ordinal = 0;
  for (const std::string& name : session.fetch_list) {
    const IndexedFile* expected =
        session.signed_release ? &session.signed_release->ExpectedFor(ordinal) : nullptr;
    ++ordinal;
    if (FetchOne(session, room, name, expected, worker ? &*worker : nullptr) ==
        Outcome::EndOfFetch) {
      return;
    }
  }
  SayGoodbye(session, Msg::UpdateComplete);
}

MemoryFetch FetchIntoMemory(CheckSession& session, const std::string& name, std::size_t limit,
                            std::uint32_t& start_tick) {
  PieceRoom room;
  MemoryFetch fetch;
  bool too_large = false;
  bool no_memory = false;
  const PayloadInflater::Sink to_memory = [&](std::span<const std::byte> bytes) {
    if (too_large || no_memory) return;
    if (bytes.size() > limit - fetch.content.size()) {
      too_large = true;
      fetch.content = std::string();
      return;
    }
    try {
      fetch.content.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } catch (const std::bad_alloc&) {
      no_memory = true;
      fetch.content = std::string();
    }
  };
  std::optional<ProgressClear> clear_progress;
  const auto nothing_to_begin = [](bool, std::size_t) {};
  if (ReceivePayload(session, room, name, nothing_to_begin, to_memory, start_tick,
                     clear_progress) == Outcome::EndOfFetch) {
    return fetch;
  }
  fetch.outcome =
      too_large || no_memory ? MemoryFetch::Outcome::TooLarge : MemoryFetch::Outcome::Received;
  return fetch;
}

void StoreFetchedFile(CheckSession& session, const std::string& name,
                      std::span<const std::byte> content, std::uint32_t start_tick) {
  ReceivedFile file(*session.folder, name);
  file.Write(content);
  Finish(session, file, name, start_tick, nullptr);
}

}  // namespace updater
