#include "server/store/store_status.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "server/store/channels.h"

namespace updater::server {
namespace {

using platform::RetryOnEintr;
using platform::UniqueFd;

// A server holds the file shared for as long as it serves the release, so an exclusive lock
// that cannot be had now means one does.
bool HeldByAServer(int release_folder) {
  UniqueFd in_use(RetryOnEintr(
      [&] { return ::openat(release_folder, "in-use", O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!in_use.Valid()) return false;
  if (::flock(in_use.Get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(in_use.Get(), LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

std::string TimeText(std::optional<std::int64_t> unix_time) {
  if (!unix_time) return "?";
  const std::time_t time = static_cast<std::time_t>(*unix_time);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &parts);
  return text;
}

std::string JsonString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string Padded(const std::string& text, std::size_t width, bool right) {
  const std::string fill(width > text.size() ? width - text.size() : 0, ' ');
  return right ? fill + text : text + fill;
}

}  // namespace

StoreOverview StoreStatus(const Store& store) {
  StoreOverview overview;
  ChannelLinks links = ReadChannelLinks(store);
  // A listing deletes nothing: a link that did not read is only told of.
  overview.warnings = std::move(links.skipped);
  overview.warnings.insert(overview.warnings.end(), links.unreadable.begin(),
                           links.unreadable.end());
  std::vector<ReleaseStatus>& releases = overview.releases;
  for (const auto& id : store.ReleaseIds()) {
    ReleaseStatus status;
    status.id = id;
    status.published_at = ReleaseTime(id);
    for (const auto& [name, target] : links.releases) {
      if (target == id) status.channels.push_back(name);
    }
    try {
      const UniqueFd folder = store.OpenRelease(id);
      status.in_use = HeldByAServer(folder.Get());
      const auto entries = DecodeManifest(ReadWholeFile(folder.Get(), "manifest"));
      status.files = entries.size();
      for (const auto& entry : entries) status.bytes += entry.payload_size;
    } catch (const StoreError& error) {
      status.problem = error.what();
    }
    releases.push_back(std::move(status));
  }
  return overview;
}

std::string StatusText(const std::vector<ReleaseStatus>& releases) {
  std::vector<std::string> channels;
  // Room for an id as publish makes them and for two short channels; wider for a longer value, so
  // that every column stays under its header.
  std::size_t id_width = 24, channels_width = 10;
  for (const auto& release : releases) {
    std::string names;
    for (const auto& name : release.channels) names += (names.empty() ? "" : ",") + name;
    if (names.empty()) names = "-";
    id_width = std::max(id_width, release.id.size());
    channels_width = std::max(channels_width, names.size());
    channels.push_back(std::move(names));
  }
  // Text left-aligned, numbers right-aligned, each under its header.
  const auto row = [&](const std::string& id, const std::string& published,
                       const std::string& files, const std::string& bytes, const std::string& names,
                       const std::string& server) {
    return Padded(id, id_width, false) + " " + Padded(published, 20, false) + " " +
           Padded(files, 7, true) + " " + Padded(bytes, 14, true) + "  " +
           Padded(names, channels_width, false) + "  " + server + "\n";
  };
  std::string text = row("release", "published", "files", "bytes", "channels", "server");
  for (std::size_t i = 0; i < releases.size(); ++i) {
    const ReleaseStatus& release = releases[i];
    text += row(release.id, TimeText(release.published_at), std::to_string(release.files),
                std::to_string(release.bytes), channels[i], release.in_use ? "in use" : "-");
    if (!release.problem.empty()) text += "  damaged: " + release.problem + "\n";
  }
  if (releases.empty()) text += "(no release)\n";
  return text;
}

std::string StatusJson(const std::vector<ReleaseStatus>& releases) {
  std::string json = "{\"releases\":[";
  for (std::size_t i = 0; i < releases.size(); ++i) {
    const ReleaseStatus& release = releases[i];
    json += i ? ",{" : "{";
    json += "\"id\":" + JsonString(release.id);
    json += ",\"published\":" + JsonString(TimeText(release.published_at));
    json += ",\"published_unix\":" +
            (release.published_at ? std::to_string(*release.published_at) : "null");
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
  return json + "]}\n";
}

}  // namespace updater::server
