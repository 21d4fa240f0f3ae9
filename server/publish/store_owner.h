// Who may publish into a store: its owner alone. A publish by another user (root, most often)
// leaves objects and releases the owner cannot link or remove, and the owner's next publish (the
// publish unit's) fails on them; so it is refused before it writes anything, saying who owns the
// store and how to publish as that user.
#pragma once

#include "server/store/store.h"

namespace updater::server {

// Throws PublishError when the store exists and belongs to a user other than this process's
// effective one; nothing when the store is not made yet (this publish makes it, and owns it).
void RefuseAnotherUsersStore(const Store& store);

}  // namespace updater::server
