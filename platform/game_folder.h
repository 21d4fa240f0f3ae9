// The game folder: the only place where the core touches files. Listed names (as the server sends
// them: bytes, with "\" and "/" both separating folders) become paths here and nowhere else.
//
// One implementation per system (game_folder_posix.cpp, game_folder_win.cpp), picked by the build;
// the names of the saves' temporary files and the sweep of leftovers live in temporary_files.h.
// On POSIX the folder is held open as a descriptor; on Windows it is a path, and a save holds the
// folder that it writes into open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace updater::platform {

// A listed file opened for reading.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads the next bytes into `into`: the count, 0 at the end of the file, -1 on a read error.
  virtual long Read(std::span<std::byte> into) = 0;
};

// A file being written under a listed name, piece by piece as its bytes arrive. The bytes go into
// a temporary file of its own beside the target, which Commit puts in the target's place only once
// it is whole. Dropped without Commit, it removes the temporary file: the old file stays as it was.
class FileSave {
 public:
  virtual ~FileSave() = default;
  // Appends the next bytes. Throws std::system_error (a full disk, a size limit).
  virtual void Append(std::span<const std::byte> bytes) = 0;
  // Puts the new file in place. Throws std::system_error; the old file then stays as it was.
  virtual void Commit() = 0;
};

class GameFolder {
 public:
  // The working folder of the process.
  static GameFolder Working();
  // The folder at `path` (absolute, or relative to the working folder). Throws std::system_error
  // when it cannot be opened.
  static GameFolder At(const std::string& path);

  GameFolder(GameFolder&&) noexcept;
  GameFolder& operator=(GameFolder&&) noexcept;
  ~GameFolder();

  // The listed file for reading, or null when it is missing, cannot be opened, or is not a
  // regular file. Never blocks (a named pipe counts as missing).
  std::unique_ptr<ReadableFile> OpenForReading(std::string_view name) const;

  // Tells the folder that the server lists this name: a file of that name is the game's own and
  // is never removed as a temporary file left by a killed run, whatever its form.
  void KeepListedName(std::string_view name) const;

  // Makes the folders on the name's path, parent first. Never fails: a folder that cannot be
  // made shows when the file is saved. A name whose full path, from the root and with a
  // terminating zero, takes more than kFullPathLimit bytes gets no folder at all.
  static constexpr std::size_t kFullPathLimit = 1024;
  void MakeFoldersFor(std::string_view name) const;

  // Begins writing the file of the name, whole or not at all (see FileSave); a replaced file
  // keeps its permissions. Throws std::system_error when the file cannot be written there (a
  // name that leaves the folder, a read-only file, a folder in the way). The first save into a
  // folder in a run (one GameFolder) removes the temporary files that ended runs left there, on
  // both systems; later saves into that folder do not look again. The running program's own file
  // is replaced too, so that the next start runs the new one; on Windows the old one is left
  // under a temporary name for a later run to remove (also when that run reads the program's
  // file for the comparison).
  std::unique_ptr<FileSave> BeginSave(std::string_view name) const;

  // Writes `content` as the file of the name, whole or not at all, as BeginSave does.
  void SaveWhole(std::string_view name, std::span<const std::byte> content) const {
    const std::unique_ptr<FileSave> save = BeginSave(name);
    save->Append(content);
    save->Commit();
  }

  struct State;

 private:
  explicit GameFolder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace updater::platform
