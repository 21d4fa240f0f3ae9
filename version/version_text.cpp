#include "version/version_text.h"

#include "project_version.h"

namespace updater {

extern const char kVersionText[] = UPDATER_VERSION_TEXT;

}  // namespace updater
