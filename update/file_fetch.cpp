#include "update/file_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <system_error>

#include "common/checksum.h"
#include "common/memory_stream.h"
#include "common/unique_fd.h"
#include "common/unpack.h"
#include "update/work_folder.h"
#include "update/write_gate.h"

namespace updater {
namespace {

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The temporary file beside the target; removed unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile(int folder_fd, std::string path) : folder_fd_(folder_fd), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!committed_) ::unlinkat(folder_fd_, path_.c_str(), 0);
  }
  const std::string& Path() const { return path_; }
  void Commit() { committed_ = true; }

 private:
  int folder_fd_;
  std::string path_;
  bool committed_ = false;
};

// One name per target, so that a temporary file left by a process that was killed is found and
// replaced the next time the same file is written.
std::string TemporaryPathFor(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".updater-%08x.tmp",
                FileChecksum(std::as_bytes(std::span(path.data(), path.size()))));
  return folder + suffix;
}

void WriteAll(int fd, std::span<const std::byte> content) {
  while (!content.empty()) {
    const ssize_t written =
        RetryOnEintr([&] { return ::write(fd, content.data(), content.size()); });
    if (written <= 0) {
      if (written == 0) errno = EIO;
      ThrowErrno("write");
    }
    content = content.subspan(static_cast<std::size_t>(written));
  }
}

enum class Outcome { NextFile, EndOfFetch };

Outcome FetchOne(CheckSession& session, const std::string& name) {
  TcpClient& connection = session.connection;
  const CheckSettings& settings = session.settings;
  connection.Sendln("Get");
  connection.Sendln(name);
  const std::string reply = connection.Receiveln();
  const bool packed = reply == "Catchpack";
  if (!packed && reply != "Catch") {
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

  MemoryStream payload;
  try {
    if (size < 0) throw std::bad_alloc();
    payload.SetSize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    session.Log(Msg::DataError);
    return Outcome::EndOfFetch;
  }
  if (!ReceiveExact(connection, payload.Bytes())) {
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
    EnsureFolders(settings.work_folder, name);
    SaveReceivedFile(settings.work_folder, name, payload.Bytes());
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

void EnsureFolders(int work_folder, std::string_view name) {
  const std::string path = NameToPath(name);
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (slash == 0) continue;
    ::mkdirat(work_folder, path.substr(0, slash).c_str(), 0777);
  }
}

void SaveReceivedFile(int work_folder, std::string_view name, std::span<const std::byte> content) {
  const std::string path = NameToPath(name);
  if (path.empty() || path.back() == '/') {
    throw std::system_error(std::make_error_code(std::errc::is_a_directory), "save");
  }
  std::lock_guard write_in_progress(FileWriteGate());

  // A replaced file keeps its permissions (an executable stays executable).
  struct stat old_file {};
  const bool replaces = ::fstatat(work_folder, path.c_str(), &old_file, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(old_file.st_mode);

  TemporaryFile temporary(work_folder, TemporaryPathFor(path));
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  auto open_temporary = [&] {
    return RetryOnEintr(
        [&] { return ::openat(work_folder, temporary.Path().c_str(), flags, 0666); });
  };
  UniqueFd fd(open_temporary());
  if (!fd.Valid() && errno == EEXIST) {
    ::unlinkat(work_folder, temporary.Path().c_str(), 0);  // left by a process that was killed
    fd = UniqueFd(open_temporary());
  }
  if (!fd.Valid()) ThrowErrno("open");
  if (replaces) ::fchmod(fd.Get(), old_file.st_mode & 07777);
  WriteAll(fd.Get(), content);
  if (::close(fd.Release()) != 0) ThrowErrno("close");
  if (::renameat(work_folder, temporary.Path().c_str(), work_folder, path.c_str()) != 0) {
    ThrowErrno("rename");
  }
  temporary.Commit();
}

}  // namespace updater
