#include "update/file_fetch.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>

#include "common/payload_inflater.h"
#include "update/content_check.h"
#include "update/display_name.h"
#include "update/piece_hand_off.h"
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

// The threads a payload passes on its way to disk after the receiving one: packed payloads are
// unpacked (and a signed release's plain files hashed) on the first, and every file's bytes go to
// their sink on the second. Receiving,
// unpacking and writing so overlap, and a file costs about the slowest of the three rather than
// their sum.
struct Stages {
  PieceHandOff unpacking{kPieceSize, kPiecesInFlight};
  PieceHandOff writing{kPieceSize, kPiecesInFlight};
};

// Requests the name and receives its payload, handing the file's bytes (unpacked, if packed) to
// `sink` as they arrive, in order, on the writing thread; `begin` (told whether the payload is
// packed, and its size) runs once the payload's size is known good, before its first byte is
// read, and says whether the bytes are to be checked: each then goes through `take` first, and
// on to `sink` only when `take` keeps it. A plain file is checked on the thread that a packed one
// is unpacked on, so that checking and writing overlap; a packed one where it is written, beside
// the unpacking that is slower than both. NextFile once the payload is whole and every byte of it
// has been through `sink` (with `no_memory` set when some of the unpacked output found no memory on
// its way there); EndOfFetch when the dialogue failed (logged). The progress shown, once begun, is
// cleared when `clear_progress` goes (the caller's turn for the file ends).
using TakeBytes = std::function<bool(std::span<const std::byte>)>;

Outcome ReceivePayload(CheckSession& session, Stages& stages, const std::string& name,
                       const std::function<bool(bool packed, std::size_t size)>& begin,
                       const TakeBytes& take, const PieceHandOff::Store& sink,
                       std::uint32_t& start_tick, std::optional<ProgressClear>& clear_progress,
                       bool& no_memory) {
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
  const bool checked = begin(packed, total);

  std::optional<PayloadInflater> inflater;
  if (packed) inflater.emplace(total);
  no_memory = false;  // the unpacking thread's, until it is done
  const PieceHandOff::Store checked_sink = [&](std::span<const std::byte> bytes) {
    if (take(bytes)) sink(bytes);
  };
  const PieceHandOff::Store& writes = packed && checked ? checked_sink : sink;
  const PayloadInflater::Sink to_writer = [&](std::span<const std::byte> bytes) {
    const std::span<std::byte> room = stages.writing.Room(bytes.size());
    if (room.empty()) {
      no_memory = true;
      return;
    }
    std::copy(bytes.begin(), bytes.end(), room.begin());
    stages.writing.Pass(writes);
  };
  const PieceHandOff::Store to_inflater = [&](std::span<const std::byte> bytes) {
    inflater->Feed(bytes, to_writer);
  };
  const PieceHandOff::Store check_then_write = [&](std::span<const std::byte> bytes) {
    if (take(bytes)) to_writer(bytes);
  };
  const bool two_stages = packed || checked;
  PieceHandOff& receiving = two_stages ? stages.unpacking : stages.writing;
  const PieceHandOff::Store& store = packed ? to_inflater : checked ? check_then_write : sink;
  // Left in this order: the unpacking first, whose output the writing then takes.
  const StoredBeforeLeaving written_before_leaving(stages.writing);
  const StoredBeforeLeaving unpacked_before_leaving(stages.unpacking);
  for (std::size_t received = 0; received < total;) {
    const std::span<std::byte> room =
        receiving.Room(std::min(receiving.PieceSize(), total - received));
    if (room.empty() || !ReceiveExact(connection, room)) {
      session.Log(Msg::DataError);
      return Outcome::EndOfFetch;
    }
    receiving.Pass(store);
    received += room.size();
    if (settings.progress != nullptr) {
      settings.progress->Advance(static_cast<std::uint32_t>(received));
    }
  }
  stages.unpacking.WaitStored();
  stages.writing.WaitStored();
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

Outcome FetchOne(CheckSession& session, Stages& stages, const std::string& name,
                 const IndexedFile* expected) {
  // The file is written as the payload arrives (a packed one unpacked as it arrives), and put in
  // place only once the payload is whole and, if packed, unpacked intact; with a signed release,
  // also only when it is the file that the index names.
  std::optional<ProgressClear> clear_progress;  // goes last, once the file is dealt with
  std::optional<ReceivedFile> file;
  std::optional<ContentCheck> check;
  const auto begin_save = [&](bool, std::size_t) {
    file.emplace(*session.folder, name);
    if (expected != nullptr) check.emplace(*expected);
    return expected != nullptr;
  };
  // With a signed release each byte is hashed first; one past the index's size is not kept.
  const TakeBytes hash = [&](std::span<const std::byte> bytes) { return check->Take(bytes); };
  // Every byte that goes to disk passes here, in order, on the writing thread.
  const PieceHandOff::Store to_file = [&](std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      const std::size_t take = std::min(bytes.size(), kWriteSize);
      file->Write(bytes.first(take));
      bytes = bytes.subspan(take);
    }
  };
  std::uint32_t start_tick = 0;
  bool no_memory = false;
  const Outcome outcome = ReceivePayload(session, stages, name, begin_save, hash, to_file,
                                         start_tick, clear_progress, no_memory);
  if (outcome == Outcome::EndOfFetch) return outcome;
  const bool refused = check && !check->Matches();
  Finish(session, *file, name, start_tick,
         no_memory ? "no memory to write it"
         : refused ? "it is not the file that the signed index names"
                   : nullptr);
  return Outcome::NextFile;
}

}  // namespace

void FetchFiles(CheckSession& session) {
  Stages stages;
  std::size_t ordinal = 0;
  for (const std::string& name : session.fetch_list) {
    const IndexedFile* expected =
        session.signed_release ? &session.signed_release->ExpectedFor(ordinal) : nullptr;
    ++ordinal;
    if (FetchOne(session, stages, name, expected) == Outcome::EndOfFetch) return;
  }
  SayGoodbye(session, Msg::UpdateComplete);
}

MemoryFetch FetchIntoMemory(CheckSession& session, const std::string& name, std::size_t limit,
                            std::uint32_t& start_tick) {
  Stages stages;
  MemoryFetch fetch;
  bool too_large = false;
  bool no_memory = false;
  const PieceHandOff::Store to_memory = [&](std::span<const std::byte> bytes) {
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
  const auto nothing_to_begin = [](bool, std::size_t) { return false; };
  const TakeBytes nothing_to_take = [](std::span<const std::byte>) { return true; };
  bool no_memory_to_hand_on = false;
  if (ReceivePayload(session, stages, name, nothing_to_begin, nothing_to_take, to_memory,
                     start_tick, clear_progress, no_memory_to_hand_on) == Outcome::EndOfFetch) {
    return fetch;
  }
  fetch.outcome = too_large || no_memory || no_memory_to_hand_on ? MemoryFetch::Outcome::TooLarge
                                                                 : MemoryFetch::Outcome::Received;
  return fetch;
}

void StoreFetchedFile(CheckSession& session, const std::string& name,
                      std::span<const std::byte> content, std::uint32_t start_tick) {
  ReceivedFile file(*session.folder, name);
  file.Write(content);
  Finish(session, file, name, start_tick, nullptr);
}

}  // namespace updater
