/*
 * Parses the profile text once, in the constructor, into sections and their entries in file order;
 * lookups then run on that stored copy. Names and values are copied into strings of their own, so
 * the text need not outlive the constructor. Repeated sections and keys are stored as they come,
 * and GetString settles them by searching forward and stopping at the first match.
 */
#include "platform/profile_file.h"

#include <algorithm>

namespace updater::platform {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Unquote(std::string_view value) {
  // Two characters are needed because a lone quote is its own front and back; it stays as it is,
  // while "" becomes empty.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

ProfileFile::ProfileFile(std::string_view text) {
  Section* current = nullptr;  // keys before the first section belong to none
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text.remove_prefix(end + (crlf ? 2 : 1));
    }
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      line.remove_prefix(1);
      // Without a "]" the find gives npos and the rest of the line is the name: "[abc" opens
      // section abc.
      const std::size_t close = line.find(']');
      sections_.push_back({std::string(Trim(line.substr(0, close))), {}});
      // Taken anew after each push_back, which may move the sections and leave an older pointer
      // dangling.
      current = &sections_.back();
      continue;
    }
    if (current == nullptr) continue;
    const std::size_t equals = line.find('=');
    const std::string_view key = Trim(line.substr(0, equals));
    // A line without "=" is a key with an empty value, so it is found and hides the fallback.
    const std::string_view value = equals == std::string_view::npos
                                       ? std::string_view{}
                                       : Unquote(Trim(line.substr(equals + 1)));
    current->entries.emplace_back(std::string(key), std::string(value));
  }
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view fallback, std::size_t buffer_size) const {
  std::string_view found = fallback;
  const auto in_section = std::find_if(sections_.begin(), sections_.end(),
                                       [&](const Section& s) { return SameName(s.name, section); });
  if (in_section != sections_.end()) {
    const auto entry = std::find_if(in_section->entries.begin(), in_section->entries.end(),
                                    [&](const auto& e) { return SameName(e.first, key); });
    if (entry != in_section->entries.end()) found = entry->second;
  }
  // With a size of 0, buffer_size - 1 would wrap round and let the whole value through.
  if (buffer_size == 0) return {};
  return std::string(found.substr(0, buffer_size - 1));
}

}  // namespace updater::platform
