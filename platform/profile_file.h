// The parser of INI-style profile files behind the POSIX build's profile (platform/profile.h), with
// the rules of the Windows profile functions, which the game's own launcher uses to write its
// configuration file:
// - section and key names are compared without letter case; blanks (space, tab) around section
//   names, key names, "=" and values do not count;
// - a value wholly wrapped in one pair of matching quotes (" or ') loses them;
// - a line whose first non-blank character is ';' is a comment; '#' and a ';' inside a value are
//   plain text;
// - a section header ends at its first ']'; keys before the first section belong to none;
// - the first section of a name and the first key of a name win;
// - CR LF, LF and a lone CR end lines; lines may be of any length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace updater::platform {

class ProfileFile {
 public:
  ProfileFile() = default;
  explicit ProfileFile(std::string_view text);

  // The key's value, or `fallback` when the section or key is missing, cut to buffer_size - 1
  // bytes as a buffer of that size would hold it.
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback,
                        std::size_t buffer_size) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::vector<Section> sections_;
};

}  // namespace updater::platform
