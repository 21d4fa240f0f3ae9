// The parser of INI-style profile files behind the POSIX build's profile (platform/profile.h). It
// reads every file as the Windows profile call (GetPrivateProfileStringA) does; the game's own
// launcher writes its configuration file with that call's counterpart. What that call does, found
// by comparing with it:
// - the file is text in the system code page, or UTF-8 / UTF-16 after a byte order mark; names
//   and values are read as UTF-16 and the value returned is in the system code page again;
// - lines end at CR, LF or both; blanks (space, tab, VT, FF, CR, LF and ^Z) around a line, around
//   "=" and around a section's name do not count;
// - a line that starts with "[" and has a "]" names a section: the text up to the LAST "]"; what
//   follows it is ignored; a "[" line with no "]" is read as a key line;
// - any other line is a key: the text before its first "=" names it, the text after is its value;
//   a line with no "=" is a key with no value, which gives the default;
// - ";" starts no comment of its own: ";Language=x" is a key named ";Language";
// - names are compared with ASCII letters folded to one case, other characters as they are;
// - a zero byte ends a name or a value;
// - the first section of a name and, inside it, the first key of a name count; later ones are not
//   looked at, even when the first lacks the key. Keys before any section belong to a section
//   with an empty name;
// - a value (or default) wholly wrapped in one pair of matching quotes (" or ') loses them; when
//   the buffer's size is at most the value's length less one, the text loses one more character
//   ("engl" in quotes into 5 bytes gives "eng");
// - the default loses its trailing spaces, all but the first character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "profile/name_index.h"

namespace updater::profile {

class ProfileFile {
 public:
  ProfileFile();
  // The bytes of a whole file (of which the first GiB is read).
  explicit ProfileFile(std::string_view file);

  // The key's value, or `fallback` when the section or key is missing (or has no value), as a
  // buffer of `buffer_size` bytes receives it.
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback,
                        std::size_t buffer_size) const;

 private:
  struct Value {
    TextSpan text;
    bool present = false;
  };

  void AddSection(TextSpan name);
  void AddKey(TextSpan name, Value value);

  std::u16string text_;
  std::uint32_t sections_ = 0;  // sections read so far; the last one takes the keys
  NameIndex section_index_;     // name -> section number
  NameIndex key_index_;         // section number and key name -> number into values_
  std::vector<Value> values_;
};

}  // namespace updater::profile
