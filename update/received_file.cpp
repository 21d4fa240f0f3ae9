/*
 * Passes the bytes of one file to a pending save and turns exceptions into a stored reason. The
 * save pointer is also the state: while it is set, writing can go on, and once it is null, Write
 * does nothing and Commit returns false.
 */
#include "update/received_file.h"

#include <exception>
#include <mutex>
#include <new>

#include "update/work_folder.h"
#include "update/write_gate.h"

namespace updater {

ReceivedFile::ReceivedFile(const platform::GameFolder& folder, std::string_view name) {
  // Checked before any folder is made, so a refused name leaves nothing on disk.
  if (!StaysInWorkFolder(name)) {
    Fail("the name leads out of the game folder");
    return;
  }
  try {
    folder.MakeFoldersFor(name);
    save_ = folder.BeginSave(name);
  } catch (const std::exception& error) {
    Fail(error.what());
  }
}

ReceivedFile::~ReceivedFile() = default;

void ReceivedFile::Write(std::span<const std::byte> bytes) noexcept {
  if (!save_) return;
  try {
    save_->Append(bytes);
  } catch (const std::exception& error) {
    Fail(error.what());
  }
}

bool ReceivedFile::Commit() noexcept {
  if (!save_) return false;
  try {
    std::lock_guard write_in_progress(FileWriteGate());
    save_->Commit();
  } catch (const std::exception& error) {
    Fail(error.what());
    return false;
  }
  // Dropped after success too, so a second Commit returns false.
  save_.reset();
  return true;
}

void ReceivedFile::Fail(const char* reason) noexcept {
  save_.reset();
  try {
    failure_ = reason;
  } catch (const std::bad_alloc&) {
    failure_.clear();  // the line on standard error then gives no reason
  }
}

}  // namespace updater
