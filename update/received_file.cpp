#include "update/received_file.h"

#include <exception>
#include <mutex>

#include "update/work_folder.h"
#include "update/write_gate.h"

namespace updater {

ReceivedFile::ReceivedFile(const platform::GameFolder& folder, std::string_view name) {
  if (!StaysInWorkFolder(name)) return;
  try {
    folder.MakeFoldersFor(name);
    save_ = folder.BeginSave(name);
  } catch (const std::exception&) {
    save_.reset();
  }
}

ReceivedFile::~ReceivedFile() = default;

void ReceivedFile::Write(std::span<const std::byte> bytes) noexcept {
  if (!save_) return;
  try {
    save_->Append(bytes);
  } catch (const std::exception&) {
    save_.reset();
  }
}

bool ReceivedFile::Commit() noexcept {
  if (!save_) return false;
  try {
    std::lock_guard write_in_progress(FileWriteGate());
    save_->Commit();
  } catch (const std::exception&) {
    save_.reset();
    return false;
  }
  save_.reset();
  return true;
}

}  // namespace updater
