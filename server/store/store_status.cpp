/*
 * Gathers the state of a store into one StoreOverview and prints it as text or as JSON.
 * StoreStatus does the reading: the channel links first, then objects/, then each release, then
 * each linked channel's history. One set of device and inode pairs runs through the counting, so
 * that content shared by hard links adds to the disk use once. A release or channel that throws
 * StoreError keeps the reason in its `problem`, and the listing goes on with the next. StatusText
 * and StatusJson work from the overview alone and never touch the disk.
 */
#include "server/store/store_status.h"

#include <fcntl.h>
#include <sys/file.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>

#include "codecs/utf8.h"
#include "server/store/channels.h"
#include "server/store/manifest.h"
#include "server/store/release_id.h"
#include "server/store/release_label.h"
#include "server/store/release_origin.h"
#include "server/store/whole_file.h"

namespace updater::server {
namespace {

using platform::RetryOnEintr;
using platform::UniqueFd;

// A server holds the file shared for as long as it serves the release, so an exclusive lock
// that cannot be had now means one does.
bool HeldByAServer(int release_folder) {
  // A release without an in-use file, or with one that cannot be opened, counts as not held.
  UniqueFd in_use(RetryOnEintr(
      [&] { return ::openat(release_folder, "in-use", O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!in_use.Valid()) return false;
  // LOCK_NB keeps a status call from waiting on a server. A lock that is granted is given back at
  // once, as holding it would stand in the way of a server that wants its shared one.
  if (::flock(in_use.Get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(in_use.Get(), LOCK_UN);
    return false;
  }
  // Only EWOULDBLOCK proves that somebody else holds the lock; another failure of flock is not
  // taken for a server.
  return errno == EWOULDBLOCK;
}

// Gives UTC, so the text does not depend on the machine's time zone: 0 becomes "1970-01-01
// 00:00:00Z". A release whose id yields no time shows "?".
std::string TimeText(std::optional<std::int64_t> unix_time) {
  if (!unix_time) return "?";
  const std::time_t time = static_cast<std::time_t>(*unix_time);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &parts);
  return text;
}

// The length of the UTF-8 character that `lead` starts, as its bits say; 0 for a byte no
// character starts with.
std::size_t Utf8Length(unsigned char lead) {
  // The tests go from the shortest prefix to the longest: 0xC3 (11000011) gives 2 and 0xE2
  // (11100010) gives 3. A continuation byte such as 0x82 (10000010) matches none and gives 0.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// A JSON string of any bytes: a folder name or a history line need not be UTF-8, and each byte
// that is no part of a well-formed character becomes U+FFFD, so the whole stays valid JSON.
std::string JsonString(std::string_view text) {
  std::string quoted = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const std::size_t length = Utf8Length(static_cast<unsigned char>(c));
    // A length of 0 must be caught first, since an empty piece would move the loop nowhere. Only
    // one byte is skipped after a bad one, so that a good character right behind it is kept: the
    // cut-off pair E2 82 gives two U+FFFD, and an 'a' after it still comes out as 'a'.
    if (length == 0 || !codecs::IsValidUtf8(text.substr(at, length)) || at + length > text.size()) {
      quoted += "\\ufffd";
      ++at;
    } else if (length > 1) {
      quoted += text.substr(at, length);
      at += length;
    } else if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
      ++at;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      quoted += escaped;
      ++at;
    } else {
      quoted += c;
      ++at;
    }
  }
  return quoted + "\"";
}

// `right` puts the fill in front, which aligns the text to the right. Text longer than `width` is
// returned whole, never cut; the width counts bytes, not characters.
std::string Padded(const std::string& text, std::size_t width, bool right) {
  const std::string fill(width > text.size() ? width - text.size() : 0, ' ');
  return right ? fill + text : text + fill;
}

using Inodes = std::set<std::pair<dev_t, ino_t>>;

// The plain files of objects/, each once.
void CountObjects(const Store& store, Inodes& seen, DiskUse& disk) {
  // With the error code given, an objects/ that cannot be opened makes the loop empty and the
  // counts stay 0, instead of an exception ending the status.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(store.Objects(), error)) {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link is left out rather than counted as the
    // file it leads to.
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // emplace says whether the pair was new, and leaves the inode in `seen` for
    // CountCopiedPayloads to compare with.
    if (!seen.emplace(info.st_dev, info.st_ino).second) continue;
    ++disk.object_files;
    disk.object_bytes += static_cast<std::uint64_t>(info.st_size);
  }
}

// The payloads of a release that are no link of an object, each once.
void CountCopiedPayloads(int release_folder, Inodes& seen, DiskUse& disk) {
  UniqueFd payloads(RetryOnEintr([&] {
    return ::openat(release_folder, "payloads", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  // Without a readable payloads/ nothing is counted here; the manifest, read afterwards, is judged
  // by itself.
  if (!payloads.Valid()) return;
  // The listing gets a descriptor of its own: closedir closes it.
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(
      ::fdopendir(::fcntl(payloads.Get(), F_DUPFD_CLOEXEC, 0)), ::closedir);
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing.get())) {
    struct stat info {};
    // An inode already in `seen` is either a link of an object or a copy met before, so neither is
    // counted again. The test for a plain file also drops "." and "..". The insertion comes last,
    // which keeps entries of other kinds out of the set.
    if (::fstatat(payloads.Get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || !seen.emplace(info.st_dev, info.st_ino).second) {
      continue;
    }
    ++disk.copied_payloads;
    disk.copied_payload_bytes += static_cast<std::uint64_t>(info.st_size);
  }
}

std::string JsonStringOrNull(const std::optional<std::string>& text) {
  return text ? JsonString(*text) : "null";
}

// The release table: one line each, text left-aligned and numbers right-aligned under their
// headers; a label column only when a release has a label, so that a store without labels prints
// as it always did.
std::string ReleaseTable(const std::vector<ReleaseStatus>& releases) {
  // The joined channel names are kept by the release's index, because the widths must be known
  // from all releases before the first row, the header, can be built.
  std::vector<std::string> channels;
  // Room for an id as publish makes them and for two short channels; wider for a longer value, so
  // that every column stays under its header.
  std::size_t id_width = 24, channels_width = 10;
  bool labels = false;
  for (const auto& release : releases) {
    std::string names;
    for (const auto& name : release.channels) names += (names.empty() ? "" : ",") + name;
    if (names.empty()) names = "-";
    id_width = std::max(id_width, release.id.size());
    channels_width = std::max(channels_width, names.size());
    channels.push_back(std::move(names));
    // One labelled release is enough to turn the column on; the others then show "-" in it.
    labels = labels || !release.label.empty();
  }
  // The header goes through the same function as the releases, so a change of a width or a gap
  // here keeps both in line.
  const auto row = [&](const std::string& id, const std::string& published,
                       const std::string& files, const std::string& bytes, const std::string& names,
                       const std::string& server, const std::string& label) {
    std::string line = Padded(id, id_width, false) + " " + Padded(published, 20, false) + " " +
                       Padded(files, 7, true) + " " + Padded(bytes, 14, true) + "  " +
                       Padded(names, channels_width, false) + "  " + server;
    // Fills the server column to 6 characters, the length of both "server" and "in use", so that
    // labels line up. With server "-" the line grows by 5 spaces before the gap. Without labels
    // the line ends at the server text, with no trailing spaces.
    if (labels) line = Padded(line, line.size() - server.size() + 6, false) + "  " + label;
    return line + "\n";
  };
  std::string text = row("release", "published", "files", "bytes", "channels", "server", "label");
  for (std::size_t i = 0; i < releases.size(); ++i) {
    const ReleaseStatus& release = releases[i];
    text += row(release.id, TimeText(release.published_at), std::to_string(release.files),
                std::to_string(release.bytes), channels[i], release.in_use ? "in use" : "-",
                release.label.empty() ? "-" : release.label);
    // The damage goes on a line of its own below the row, whose numbers may then be those of a
    // release read only in part.
    if (!release.problem.empty()) text += "  damaged: " + release.problem + "\n";
  }
  if (releases.empty()) text += "(no release)\n";
  return text;
}

// The channel's newest history entries, each with its marks, the current one with where a
// rollback goes.
std::string HistoryText(const ChannelStatus& channel) {
  std::string text = "history of " + channel.name + ", oldest first:\n";
  if (!channel.problem.empty()) return text + "  cannot be read: " + channel.problem + "\n";
  // Works on a copy, since the entry added below belongs to the display and not to the stored
  // history.
  std::vector<HistoryEntry> entries = channel.history.entries;
  // The link is what decides which release is current; the history is only a record of it. The
  // last line printed must therefore be the release the link names, as the "now" note is put
  // there.
  if (entries.empty() || entries.back().release != channel.release) {
    entries.push_back({channel.release, std::nullopt});  // a change cut short before its line
  }
  // With 13 entries and 10 shown, `first` is 3: the text says "3 earlier" and the loop starts at
  // index 3. An entry added above counts as one of them.
  const std::size_t first = entries.size() > kHistoryShown ? entries.size() - kHistoryShown : 0;
  if (first > 0) {
    text += "  (" + std::to_string(first) + " earlier: status --json lists them)\n";
  }
  for (std::size_t i = first; i < entries.size(); ++i) {
    const HistoryEntry& entry = entries[i];
    std::vector<std::string> notes;
    // The two marks are independent: this one belongs to the entry by which a rollback arrived,
    // the next to a release that a rollback left. An entry can carry both.
    if (entry.rolled_back_from) notes.push_back("back from " + *entry.rolled_back_from);
    if (channel.history.RolledBackFrom(entry.release)) notes.push_back("rolled back");
    if (i + 1 == entries.size()) {
      notes.push_back(channel.rollback.release
                          ? "now; rollback goes to " + *channel.rollback.release
                          : "now; rollback has nowhere to go");
    }
    std::string note;
    for (const auto& part : notes) note += (note.empty() ? "" : "; ") + part;
    text += "  " + (note.empty() ? entry.release : Padded(entry.release, 24, false) + " " + note) +
            "\n";
  }
  return text;
}

}  // namespace

// Takes no lock and writes nothing, so a publish or prune running at the same time may show up
// half way through in the result.
StoreOverview StoreStatus(const Store& store) {
  StoreOverview overview;
  ChannelLinks links = ReadChannelLinks(store);
  // A listing deletes nothing: a link that did not read is only told of.
  overview.warnings = std::move(links.skipped);
  overview.warnings.insert(overview.warnings.end(), links.unreadable.begin(),
                           links.unreadable.end());
  Inodes seen;
  // Must run before any release is looked at: with `seen` still empty, each linked payload would
  // be taken for a copy and counted as extra disk.
  CountObjects(store, seen, overview.disk);
  std::vector<ReleaseStatus>& releases = overview.releases;
  for (const auto& id : store.ReleaseIds()) {
    ReleaseStatus status;
    status.id = id;
    // Only a warning: the release is still listed under its id as it stands.
    if (!codecs::IsValidUtf8(id)) {
      overview.warnings.push_back("release " + id +
                                  ": its folder's name is not UTF-8; status --json shows each "
                                  "byte that is not as U+FFFD");
    }
    // Comes from the id alone, so a release whose folder cannot be read still has its time and its
    // channels.
    status.published_at = ReleaseTime(id);
    for (const auto& [name, target] : links.releases) {
      if (target == id) status.channels.push_back(name);
    }
    // The order decides what survives damage. The lock and the copies are looked at before the
    // manifest, so a release with a bad manifest still shows whether it is in use. A bad label,
    // read last, leaves files and bytes filled in; a folder that does not open leaves them all at
    // their defaults.
    try {
      const UniqueFd folder = store.OpenRelease(id);
      status.in_use = HeldByAServer(folder.Get());
      CountCopiedPayloads(folder.Get(), seen, overview.disk);
      const auto entries = DecodeManifest(ReadWholeFile(folder.Get(), "manifest"));
      status.files = entries.size();
      for (const auto& entry : entries) status.bytes += entry.payload_size;
      status.label = ReadReleaseLabel(folder.Get());
    } catch (const StoreError& error) {
      status.problem = error.what();
    }
    releases.push_back(std::move(status));
  }
  // Goes through the links that were read, so a channel whose link named no release appears in the
  // warnings and not here.
  for (const auto& [name, release] : links.releases) {
    ChannelStatus channel;
    channel.name = name;
    channel.release = release;
    try {
      channel.history = store.History(name);
      // Needs the history just read. When that throws, the rollback target stays empty, which the
      // JSON shows as null.
      channel.rollback = FindRollbackTargetByBuild(store, channel.history, release, false);
    } catch (const StoreError& error) {
      channel.problem = error.what();
    }
    overview.channels.push_back(std::move(channel));
  }
  return overview;
}

std::string StatusText(const StoreOverview& overview) {
  std::string text = ReleaseTable(overview.releases);
  // The warnings are not part of this text, nor of the JSON; printing them is left to the caller.
  for (const ChannelStatus& channel : overview.channels) text += HistoryText(channel);
  const DiskUse& disk = overview.disk;
  text += "disk: " + std::to_string(disk.object_bytes) + " bytes in " +
          std::to_string(disk.object_files) +
          " files of objects/ (each once, however many releases link it)";
  if (disk.copied_payloads > 0) {
    text += "; " + std::to_string(disk.copied_payload_bytes) + " bytes more in " +
            std::to_string(disk.copied_payloads) +
            " payloads that are copies, not links of objects";
  }
  return text + "\n";
}

std::string StatusJson(const StoreOverview& overview) {
  // The JSON is put together by hand, so text taken from the store must pass through JsonString.
  // Commas are written in front of each element but the first, which needs no look ahead.
  std::string json = "{\"releases\":[";
  for (std::size_t i = 0; i < overview.releases.size(); ++i) {
    const ReleaseStatus& release = overview.releases[i];
    json += i ? ",{" : "{";
    json += "\"id\":" + JsonString(release.id);
    json += ",\"published\":" + JsonString(TimeText(release.published_at));
    // An unknown time is null here while "published" holds "?", so a script should test this
    // field.
    json += ",\"published_unix\":" +
            (release.published_at ? std::to_string(*release.published_at) : "null");
    // An empty label or problem means there is none, and becomes null instead of an empty string.
    json += ",\"label\":" + (release.label.empty() ? "null" : JsonString(release.label));
    json += ",\"files\":" + std::to_string(release.files);
    json += ",\"bytes\":" + std::to_string(release.bytes);
    json += ",\"channels\":[";
    for (std::size_t c = 0; c < release.channels.size(); ++c) {
      json += (c ? "," : "") + JsonString(release.channels[c]);
    }
    json += "],\"in_use\":";
    json += release.in_use ? "true" : "false";
    json += ",\"problem\":" + (release.problem.empty() ? "null" : JsonString(release.problem));
    json += "}";
  }
  json += "],\"channels\":[";
  for (std::size_t i = 0; i < overview.channels.size(); ++i) {
    const ChannelStatus& channel = overview.channels[i];
    json += i ? ",{" : "{";
    json += "\"name\":" + JsonString(channel.name);
    json += ",\"release\":" + JsonString(channel.release);
    json += ",\"rollback_to\":" + JsonStringOrNull(channel.rollback.release);
    json += ",\"problem\":" + (channel.problem.empty() ? "null" : JsonString(channel.problem));
    json += ",\"history\":[";
    // These are the entries as stored, without the one HistoryText may add, so the last of them
    // can differ from "release" after a change that was cut short.
    const auto& entries = channel.history.entries;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      json += e ? ",{" : "{";
      json += "\"release\":" + JsonString(entries[e].release);
      json += ",\"rolled_back\":";
      json += channel.history.RolledBackFrom(entries[e].release) ? "true" : "false";
      json += ",\"by_rollback_from\":" + JsonStringOrNull(entries[e].rolled_back_from) + "}";
    }
    json += "]}";
  }
  const DiskUse& disk = overview.disk;
  json += "],\"disk\":{\"object_files\":" + std::to_string(disk.object_files) +
          ",\"object_bytes\":" + std::to_string(disk.object_bytes) +
          ",\"copied_payloads\":" + std::to_string(disk.copied_payloads) +
          ",\"copied_payload_bytes\":" + std::to_string(disk.copied_payload_bytes) + "}";
  return json + "}\n";
}

}  // namespace updater::server
