/*
 * Stops a command from writing into a store that belongs to another user, by comparing the owner
 * of the store's root folder with this process's effective user.
 */
#include "server/store/store_owner.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace updater::server {
namespace {

// The user's name, or nothing when the system knows none for the id.
std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  // A user entry that does not fit the buffer makes the call fail, and the caller then shows the
  // bare uid.
  std::vector<char> buffer(16384);
  // An unknown uid is no error to getpwuid_r: it returns 0 and leaves `found` null.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return entry.pw_name;
}

std::string Shown(uid_t uid) {
  const std::string name = UserName(uid);
  return name.empty() ? "uid " + std::to_string(uid) : name;
}

}  // namespace

void RefuseAnotherUsersStore(const Store& store, std::string_view command) {
  struct stat info {};
  if (::stat(store.Root().c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    throw StoreError("cannot read " + store.Root().string() + ": " + std::strerror(errno));
  }
  // New files belong to the effective user, not the real one, so that is the id to compare.
  const uid_t self = ::geteuid();
  if (info.st_uid == self) return;
  const std::string name(command);
  const std::string owner = UserName(info.st_uid);
  // For `publish` and owner 1001 without a name, the text ends "publish as uid 1001".
  const std::string as_owner =
      owner.empty() ? "as uid " + std::to_string(info.st_uid)
                    : "as its owner: runuser -u " + owner + " -- update-server " + name + " …";
  throw StoreError("the store " + store.Root().string() + " belongs to " + Shown(info.st_uid) +
                   ", not to " + Shown(self) + ": what this " + name + " wrote would be " +
                   Shown(self) + "'s, and " + Shown(info.st_uid) +
                   "'s next publish would fail on it; " + name + " " + as_owner);
}

}  // namespace updater::server
