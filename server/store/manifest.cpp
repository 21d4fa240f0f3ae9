/*
 * Writes a release's entries as text lines and reads them back strictly, in the same order.
 * Reading throws on the first line that does not fit, so a caller gets the whole list or none of
 * it.
 */
#include "server/store/manifest.h"

#include <charconv>

#include "server/store/store_error.h"
#include "update/protocol.h"

namespace updater::server {

std::string EncodeManifest(const std::vector<ManifestEntry>& entries) {
  std::string text(kManifestHeader);
  text += '\n';
  for (const auto& entry : entries) {
    text += entry.packed ? 'Z' : 'P';
    text += ' ';
    text += std::to_string(entry.payload_size);
    text += ' ';
    text += entry.checksum_text;
    text += ' ';
    // The name goes last because it may contain spaces; the fields before it end at their first
    // space.
    text += entry.name;
    text += '\n';
  }
  return text;
}

std::vector<ManifestEntry> DecodeManifest(std::string_view text) {
  std::size_t line_number = 1;
  const auto bad = [&](std::string_view why) {
    return StoreError("manifest line " + std::to_string(line_number) + ": " + std::string(why));
  };
  const auto header_end = text.find('\n');
  if (header_end == std::string_view::npos || text.substr(0, header_end) != kManifestHeader) {
    throw bad("not \"" + std::string(kManifestHeader) + "\"");
  }
  text.remove_prefix(header_end + 1);
  std::vector<ManifestEntry> entries;
  while (!text.empty()) {
    ++line_number;
    const auto end = text.find('\n');
    // Each line must end in a line break, so text cut off inside its last line is refused, not
    // read as a shorter name.
    if (end == std::string_view::npos) throw bad("cut short (no line end)");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ManifestEntry entry;
    if (line.size() < 2 || (line[0] != 'P' && line[0] != 'Z') || line[1] != ' ') {
      throw bad("does not start with \"P \" or \"Z \"");
    }
    entry.packed = line[0] == 'Z';
    line.remove_prefix(2);
    const auto [size_end, size_error] =
        std::from_chars(line.data(), line.data() + line.size(), entry.payload_size);
    // A minus sign, a missing number and one too big for 32 bits all fail in from_chars; the last
    // test lowers the limit further.
    if (size_error != std::errc() || size_end == line.data() ||
        entry.payload_size > protocol::kLargestPayload) {
      throw bad("no payload size below 2 GiB");
    }
    line.remove_prefix(static_cast<std::size_t>(size_end - line.data()));
    if (line.empty() || line[0] != ' ') throw bad("no space after the size");
    line.remove_prefix(1);
    const auto space = line.find(' ');
    // Of "Z 120 77 my file.bin", "77 my file.bin" is left here: the first space ends the checksum
    // and the name keeps its own.
    if (space == 0 || space == std::string_view::npos) throw bad("no checksum and name");
    entry.checksum_text = line.substr(0, space);
    entry.name = line.substr(space + 1);
    if (entry.name.empty() || entry.name.find('\r') != std::string::npos) {
      throw bad("an empty name or one with a carriage return");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace updater::server
