// Where the bytes of one received file go while its payload arrives: into the game folder's save
// of the file. A write that fails drops the save (the old file stays) and the rest is taken and
// let go, so that the payload is still read to its end. Only the last step, which puts the file in
// place, holds the write gate: a process ended before it leaves the old file and, at most, a
// temporary file that the next save into that folder removes.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/game_folder.h"

namespace updater {

class ReceivedFile {
 public:
  // Begins the save of the name in `folder`, its folders made first; a name that may not be
  // written, or a save that cannot begin, counts as a failed write from the start.
  ReceivedFile(const platform::GameFolder& folder, std::string_view name);
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;
  ~ReceivedFile();

  // The next bytes of the file. Never throws.
  void Write(std::span<const std::byte> bytes) noexcept;

  // Puts the whole file in place: false when it was not saved (a failed write, or this last step).
  bool Commit() noexcept;

  // Why the file was not saved, for a line on standard error: the step that failed and the
  // system's reason. Empty while nothing has failed.
  const std::string& Failure() const { return failure_; }

 private:
  void Fail(const char* reason) noexcept;

  std::unique_ptr<platform::FileSave> save_;  // null once a write has failed
  std::string failure_;
};

}  // namespace updater
