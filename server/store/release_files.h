// A release's files as a server or a check reads them: the manifest decoded, the label, and the
// payloads folder open. One reader checks every payload against its line (what a server takes);
// the other looks at none (for a check that reads each payload itself).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "server/store/manifest.h"

namespace updater::server {

struct ReleaseFiles {
  platform::UniqueFd payloads;  // the payloads/ folder
  std::vector<ManifestEntry> entries;
  std::string label;  // empty when the release has none
};

// The release whose folder is open as `release_folder`, every payload there, a plain file (never
// a link) of the listed size. Throws StoreError naming the release, the manifest's line or the
// payload, and errno.
ReleaseFiles ReadReleaseCheckingPayloads(int release_folder, std::string_view id);
// The manifest decoded, the label read and the payloads folder opened, no payload looked at;
// throws as above.
ReleaseFiles ReadReleaseWithoutPayloadChecks(int release_folder, std::string_view id);

}  // namespace updater::server
