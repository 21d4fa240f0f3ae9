/*
 * Checks a store by reading its content and gathers what is wrong as lines of text in a report.
 * CheckObjects goes first: it reads the objects on several threads and notes each one's damage,
 * checksum and inode. ReleaseChecker then compares each release's manifest with those results. A
 * payload that is a hard link of a checked object takes over its result, so shared content is read
 * once; only other payloads are read again. Damaged objects are reported last, once it is known
 * which releases use them.
 */
#include "server/store/verify.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "common/checksum.h"
#include "common/payload_inflater.h"
#include "server/store/content_key.h"
#include "server/store/payload_check.h"
#include "server/store/payload_content.h"
#include "server/store/release_files.h"

namespace updater::server {
namespace {

namespace fs = std::filesystem;
using platform::RetryOnEintr;
using platform::UniqueFd;

// 1 MiB. Each thread that checks objects has a buffer of this size, and so has the release
// checker.
constexpr std::size_t kReadBlock = 1 << 20;
constexpr std::size_t kKeyLength = 64;  // SHA-256 in hex

// What is known of one object. After the check, an empty `damage` means that its content was read
// and matches its name.
struct ObjectCheck {
  std::string name;
  bool packed = false;
  // Filled by the check:
  std::string damage;
  std::uint32_t checksum = 0;  // of the unpacked content
  // Device and inode together identify the file, as inode numbers repeat between file systems. An
  // inode of 0 means the object was not opened.
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
};

// Tells an object by its name alone and sets `packed` by the length: 64 characters are a plain
// object, 67 a packed one, which is the key, ".z" and one character for the level. `packed` can be
// set even when the answer is false, so use it only after true.
bool IsObjectName(std::string_view name, bool& packed) {
  if (name.size() < kKeyLength || name.starts_with('.') || name.ends_with(".plain")) return false;
  packed = name.size() > kKeyLength;
  return !packed || (name.size() == kKeyLength + 3 && name.substr(kKeyLength, 2) == ".z");
}

// Whether objects/ holds `name` by a publish's doing: an object, a "not worth packing" mark
// (HASH.zL.plain), or a file a publish writes before it names it (a dot first).
bool IsObjectsOwnName(std::string_view name) {
  bool packed = false;
  if (name.starts_with('.') || IsObjectName(name, packed)) return true;
  constexpr std::string_view kMark = ".plain";
  if (!name.ends_with(kMark)) return false;
  // Without the suffix the rest must be a packed object's name: HASH.z3.plain is a mark, while
  // HASH.plain is a stray because plain objects have no level.
  name.remove_suffix(kMark.size());
  return IsObjectName(name, packed) && packed;
}

void CheckObject(const Store& store, ObjectCheck& object, std::vector<std::byte>& buffer) {
  struct stat link {};
  // The open below would refuse a symbolic link too, but only with the system's general error
  // text; this names the cause.
  if (::lstat((store.Objects() / object.name).c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    object.damage = "a symbolic link, not the object's own file";
    return;
  }
  // O_NONBLOCK matters when the name belongs to a FIFO: opening one to read would otherwise wait
  // for a writer, and the check would hang before it could say "not a plain file".
  UniqueFd fd(RetryOnEintr([&] {
    return ::open((store.Objects() / object.name).c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  struct stat info {};
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) {
    object.damage = std::string("cannot open: ") + std::strerror(errno);
    return;
  }
  // Noted before the content is judged, so that payloads linked to a damaged object are still
  // matched to it and their releases named in its report.
  object.device = info.st_dev;
  object.inode = info.st_ino;
  if (!S_ISREG(info.st_mode)) {
    object.damage = "not a plain file";
    return;
  }
  const PayloadContent content = ReadPayloadContent(fd.Get(), object.packed, buffer);
  object.size = content.size;
  object.checksum = content.checksum;
  if (!content.damage.empty()) {
    object.damage = content.damage;
  } else if (content.key != object.name.substr(0, kKeyLength)) {
    object.damage = "its content's SHA-256 is " + content.key + ", not its name";
  }
}

std::vector<ObjectCheck> CheckObjects(const Store& store, unsigned threads,
                                      std::vector<std::string>& problems) {
  std::vector<ObjectCheck> objects;
  std::vector<std::string> strays;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(store.Objects(), error)) {
    ObjectCheck object;
    object.name = entry.path().filename().string();
    if (IsObjectName(object.name, object.packed)) {
      objects.push_back(std::move(object));
    } else if (!IsObjectsOwnName(object.name)) {
      strays.push_back(std::move(object.name));
    }
  }
  // A folder is listed in no fixed order; sorting makes two runs over the same store report alike.
  std::sort(strays.begin(), strays.end());
  for (const auto& name : strays) {
    problems.push_back("stray objects/" + name + ": no name a publish gives an object");
  }
  // Not just one more problem in the report: with an empty list of objects, each intact payload
  // would be reported as missing its object.
  if (error) throw StoreError("cannot list " + store.Objects().string() + ": " + error.message());
  std::sort(objects.begin(), objects.end(),
            [](const ObjectCheck& a, const ObjectCheck& b) { return a.name < b.name; });
  // Hands out each index once, so no two threads work on the same ObjectCheck and the elements
  // need no lock. The vector must not grow or be sorted from here on.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    std::vector<std::byte> buffer(kReadBlock);
    for (std::size_t i = next++; i < objects.size(); i = next++) {
      CheckObject(store, objects[i], buffer);
    }
  };
  // hardware_concurrency may return 0 when the number is not known; at least one thread is then
  // used.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::jthread> workers;
  // Starts at 1 because the calling thread does its share in work() below: 8 threads and 3 objects
  // make 2 workers and the caller.
  for (unsigned i = 1; i < threads && i < objects.size(); ++i) workers.emplace_back(work);
  work();
  return objects;
}

// Call Check for the releases first and ReportObjects once at the end. The maps hold indexes into
// `objects`, which must outlive this object and keep its order.
class ReleaseChecker {
 public:
  ReleaseChecker(const Store& store, std::vector<ObjectCheck>& objects, VerifyReport& report)
      : store_(store), objects_(objects), report_(report), buffer_(kReadBlock) {
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      // An object that was not opened has no identity a payload could be matched by; it can still
      // be found by its key.
      if (objects_[i].inode != 0) {
        by_inode_.emplace(std::pair(objects_[i].device, objects_[i].inode), i);
      }
      // A multimap, since one content can be there both plain and packed, or packed at several
      // levels.
      by_key_.emplace(objects_[i].name.substr(0, kKeyLength), i);
    }
  }

  void Check(const std::string& id) {
    ReleaseFiles files;
    try {
      files = ReadReleaseWithoutPayloadChecks(store_.OpenRelease(id).Get(), id);
    } catch (const StoreError& error) {
      // A release that cannot be read gives one problem and ends its own check only.
      report_.problems.push_back(error.what());
      return;
    }
    for (std::size_t i = 0; i < files.entries.size(); ++i) {
      CheckEntry(id, files.payloads.Get(), i, files.entries[i]);
    }
    ReportStrayPayloads(id, files);
  }

  // Which releases use each damaged object.
  void ReportObjects() {
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      if (objects_[i].damage.empty()) continue;
      std::string users;
      for (const auto& id : users_[i]) users += (users.empty() ? "" : ", ") + id;
      report_.problems.push_back(
          "damaged object objects/" + objects_[i].name + ": " + objects_[i].damage + "; " +
          (users.empty() ? "no release uses it" : "used by release " + users));
    }
  }

 private:
  void CheckEntry(const std::string& id, int payloads, std::size_t index,
                  const ManifestEntry& entry) {
    const std::string where = PayloadName(id, index, entry);
    const std::string file = std::to_string(index);
    struct stat info {};
    // `info` starts zeroed and is used below even when there is a problem, both to decide whether
    // to go on and to look up the object.
    if (const std::string problem = PayloadProblem(payloads, index, entry, info);
        !problem.empty()) {
      report_.problems.push_back(where + ": " + problem);
      // A payload of another size is still read: its object may be damaged too.
      if (!S_ISREG(info.st_mode) || info.st_nlink == 0) return;
    }
    std::uint32_t checksum = 0;
    const auto found = by_inode_.find(std::pair(info.st_dev, info.st_ino));
    if (found != by_inode_.end()) {
      ObjectCheck& object = objects_[found->second];
      // Noted before the damage is looked at, or the object's report would say that no release
      // uses it.
      users_[found->second].push_back(id);
      if (!object.damage.empty()) return;  // reported with the object
      // The kind must agree before the checksum is compared: a plain object's bytes served as
      // packed ones would be wrong even though the checksum, taken of the unpacked content,
      // matched.
      if (object.packed != entry.packed) {
        report_.problems.push_back(where + ": listed " + (entry.packed ? "packed" : "plain") +
                                   ", its object objects/" + object.name + " is not");
        return;
      }
      checksum = object.checksum;
    } else {
      // A copy (the object had too many links) or an object removed by hand: read it here.
      UniqueFd fd(RetryOnEintr([&] {
        return ::openat(payloads, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      }));
      if (!fd.Valid()) {
        report_.problems.push_back(where + ": " + std::strerror(errno));
        return;
      }
      const PayloadContent content = ReadPayloadContent(fd.Get(), entry.packed, buffer_);
      // Comes on top of the objects' bytes that Verify has already added.
      report_.bytes_read += content.size;
      if (!content.damage.empty()) {
        report_.problems.push_back(where + ": " + content.damage);
        return;
      }
      if (!ChecksumMatches(where, entry, content.checksum)) return;
      // Intact: its object is the one of its content's key, of its kind.
      const auto [first, last] = by_key_.equal_range(content.key);
      const auto object = std::find_if(
          first, last, [&](const auto& at) { return objects_[at.second].packed == entry.packed; });
      // The payload itself is good at this point, so the message gives the content key and says
      // where the bytes can still be had.
      if (object == last) {
        report_.problems.push_back(where + ": its object is missing from objects/ (content " +
                                   content.key + (entry.packed ? " packed" : "") +
                                   "); this payload still holds its bytes");
      } else {
        // The object found by key is not this file, but it may be damaged, and then this release
        // belongs among its users.
        users_[object->second].push_back(id);
      }
      return;
    }
    ChecksumMatches(where, entry, checksum);
  }

  bool ChecksumMatches(const std::string& where, const ManifestEntry& entry,
                       std::uint32_t checksum) {
    // The manifest keeps the checksum as text, so the computed one is turned into the same form. A
    // mismatch is reported here, which is why the last caller ignores the result.
    if (ChecksumText(checksum) == entry.checksum_text) return true;
    report_.problems.push_back(where + ": listed with checksum " + entry.checksum_text +
                               ", the content's is " + ChecksumText(checksum));
    return false;
  }

  // What payloads/ holds beyond the manifest's files 0 to N-1.
  void ReportStrayPayloads(const std::string& id, const ReleaseFiles& files) {
    // The listing gets a descriptor of its own: closedir closes it.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(
        ::fdopendir(::fcntl(files.payloads.Get(), F_DUPFD_CLOEXEC, 0)), ::closedir);
    if (!listing) {
      report_.problems.push_back("release " + id +
                                 ": cannot list payloads/: " + std::strerror(errno));
      return;
    }
    std::vector<std::string> strays;
    while (const dirent* item = ::readdir(listing.get())) {
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      std::size_t index = 0;
      // from_chars stops at the first character that is no digit, so `end` must be the end of the
      // name. Turning the number back into text refuses leading zeros: with 3 files "2" is listed,
      // while "3", "02" and "2x" are strays.
      const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
      const bool listed = error == std::errc() && end == name.data() + name.size() &&
                          index < files.entries.size() && std::to_string(index) == name;
      if (!listed) strays.emplace_back(name);
    }
    std::sort(strays.begin(), strays.end());
    for (const auto& name : strays) {
      const std::size_t listed = files.entries.size();
      // With no files listed, "listed - 1" would wrap around to a huge number, hence the separate
      // text.
      report_.problems.push_back("release " + id + ": stray payloads/" + name + ": " +
                                 (listed == 0 ? std::string("the manifest lists no file")
                                              : "the manifest lists payloads/0 to payloads/" +
                                                    std::to_string(listed - 1)));
    }
  }

  const Store& store_;
  std::vector<ObjectCheck>& objects_;
  VerifyReport& report_;
  std::vector<std::byte> buffer_;
  std::map<std::pair<dev_t, ino_t>, std::size_t> by_inode_;
  std::multimap<std::string, std::size_t> by_key_;  // the objects of each content key
  // The releases that use each object, by its index in objects_.
  std::map<std::size_t, std::vector<std::string>> users_;
};

}  // namespace

// `threads` applies to the reading of objects, where 0 means as many as the machine has; releases
// are checked one after another. Throws StoreError when objects/ cannot be listed; other damage
// goes into the report.
VerifyReport Verify(const Store& store, unsigned threads) {
  VerifyReport report;
  std::vector<ObjectCheck> objects = CheckObjects(store, threads, report.problems);
  report.objects = objects.size();
  // An object refused before its content was read has size 0 and adds nothing.
  for (const auto& object : objects) report.bytes_read += object.size;
  ReleaseChecker releases(store, objects, report);
  const auto ids = store.ReleaseIds();
  report.releases = ids.size();
  for (const auto& id : ids) releases.Check(id);
  releases.ReportObjects();
  return report;
}

}  // namespace updater::server
