// An index of names in a text, looked up without ASCII letter case (other letters count as they
// are, as in the Windows profile call), where the first id stored under a name stays. Names are
// grouped by a number, so that one index serves the keys of every section.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace updater::profile {

struct TextSpan {
  std::uint32_t begin = 0;
  std::uint32_t size = 0;
};

class NameIndex {
 public:
  // Stores `id` under the name `name` of `text` in `group`, unless that name is there already;
  // true when it was stored.
  bool AddIfNew(std::u16string_view text, std::uint32_t group, TextSpan name, std::uint32_t id);

  // The id stored under `name` in `group`; `text` is the text that the stored names come from.
  std::optional<std::uint32_t> Find(std::u16string_view text, std::uint32_t group,
                                    std::u16string_view name) const;

 private:
  struct Entry {
    std::uint32_t hash;
    std::uint32_t group;
    TextSpan name;
    std::uint32_t id;
  };
  static constexpr std::uint32_t kFree = UINT32_MAX;

  // The slot that holds the name, or the free slot where it would go.
  std::size_t SlotOf(std::u16string_view text, std::uint32_t hash, std::uint32_t group,
                     std::u16string_view name) const;
  void Grow();

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // numbers into entries_, or kFree; a power of two long
};

}  // namespace updater::profile
