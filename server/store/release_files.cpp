/*
 * Loads a release through its open folder: manifest and label first, then a descriptor for the
 * payloads folder that the caller owns with the result. The checking reader builds on the plain
 * one and adds a pass over the entries.
 */
#include "server/store/release_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "server/store/payload_check.h"
#include "server/store/release_label.h"
#include "server/store/store_error.h"
#include "server/store/whole_file.h"

namespace updater::server {

ReleaseFiles ReadReleaseWithoutPayloadChecks(int release_folder, std::string_view id) {
  const std::string release = "release " + std::string(id) + ": ";
  ReleaseFiles files;
  try {
    files.entries = DecodeManifest(ReadWholeFile(release_folder, "manifest"));
    files.label = ReadReleaseLabel(release_folder);
  } catch (const StoreError& error) {
    // Errors about the manifest or label come without the release's id, so it is put in front
    // here.
    throw StoreError(release + error.what());
  }
  files.payloads.Reset(platform::RetryOnEintr([&] {
    return ::openat(release_folder, "payloads", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!files.payloads.Valid()) throw StoreError(SystemError(release + "cannot open payloads"));
  return files;
}

ReleaseFiles ReadReleaseCheckingPayloads(int release_folder, std::string_view id) {
  ReleaseFiles files = ReadReleaseWithoutPayloadChecks(release_folder, id);
  // The position in the list is also the payload's file name, so order matters. The first bad
  // payload ends the pass.
  for (std::size_t i = 0; i < files.entries.size(); ++i) {
    struct stat info {};
    const std::string problem = PayloadProblem(files.payloads.Get(), i, files.entries[i], info);
    if (!problem.empty()) throw StoreError(PayloadName(id, i, files.entries[i]) + ": " + problem);
  }
  return files;
}

}  // namespace updater::server
