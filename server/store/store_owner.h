// Who may write a store: its owner alone. What another user (root, most often) writes there, a
// file made or a folder, belongs to that user: objects and releases the owner cannot link or
// remove, a channel's history it cannot add to, a store.lock it cannot open; and the owner's next
// publish (the publish unit's) fails on them. So each command that writes the store refuses
// before it writes anything, saying who owns the store and how to run the command as that user.
#pragma once

#include <string_view>

#include "server/store/store.h"

namespace updater::server {

// Throws StoreError when the store exists and belongs to a user other than this process's
// effective one, naming the owner and `command` (publish, prune, …) run as them; nothing when the
// store is not made yet (the command makes it, and owns it).
void RefuseAnotherUsersStore(const Store& store, std::string_view command);

}  // namespace updater::server
