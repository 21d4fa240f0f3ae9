// The second half of a check: every name of the fetch list is requested, received plain or
// packed, unpacked, and written into the game folder with its folders. A broken dialogue ends the
// fetch at once; a file that cannot be stored is reported and skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "update/check_session.h"

namespace updater {

// Payloads are received in pieces of this size at most, and this many pieces are in hand at once
// between the receiving thread and each of the two after it (unpacking, writing): memory stays
// small whatever the file's size, and the progress shown moves along a piece at a time.
inline constexpr std::size_t kPieceSize = 256 * 1024;
inline constexpr std::size_t kPiecesInFlight = 4;
// Each write to disk takes at most this much. Measured on a first install of 512 MiB: with the
// page cache full, writes of 1 MiB now and then took twice as long as a run of smaller ones, and
// 64 KiB was as fast as any size when memory was free.
inline constexpr std::size_t kWriteSize = 64 * 1024;

// Requests and stores every name of session.fetch_list; ends with "Update complete." and the
// goodbye when every name was dealt with.
// With a signed release (session.signed_release), each file is kept only when its size and SHA-256
// are the index's; one that differs is that file's "Unable to save file.".
void FetchFiles(CheckSession& session);

// Requests `name` and receives its content (unpacked if packed) into memory, with the same log
// lines and failures as a fetched file. TooLarge: more than `limit` bytes (the payload is still
// read to its end, so the dialogue stays in step). EndOfFetch: the dialogue failed (logged).
struct MemoryFetch {
  enum class Outcome { Received, TooLarge, EndOfFetch };
  Outcome outcome = Outcome::EndOfFetch;
  std::string content;
};
MemoryFetch FetchIntoMemory(CheckSession& session, const std::string& name, std::size_t limit,
                            std::uint32_t& start_tick);

// Stores `content`, received by FetchIntoMemory from `start_tick` on, under the name as a fetched
// file is stored: its folders made, "Done, for N seconds." or "Unable to save file.".
void StoreFetchedFile(CheckSession& session, const std::string& name,
                      std::span<const std::byte> content, std::uint32_t start_tick);

}  // namespace updater
