#include "profile/name_index.h"

namespace updater::profile {
namespace {

char16_t Fold(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

std::uint32_t HashOf(std::uint32_t group, std::u16string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a over the group's and the name's 16-bit units
  auto mix = [&](std::uint32_t unit) { hash = (hash ^ unit) * 16777619u; };
  mix(group & 0xFFFF);
  mix(group >> 16);
  for (const char16_t c : name) mix(Fold(c));
  return hash;
}

std::u16string_view NameAt(std::u16string_view text, TextSpan span) {
  return text.substr(span.begin, span.size);
}

}  // namespace

std::size_t NameIndex::SlotOf(std::u16string_view text, std::uint32_t hash, std::uint32_t group,
                              std::u16string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t at = slots_[slot];
    if (at == kFree) return slot;
    const Entry& entry = entries_[at];
    if (entry.hash == hash && entry.group == group && SameName(NameAt(text, entry.name), name))
      return slot;
  }
}

void NameIndex::Grow() {
  slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, kFree);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t at = 0; at < entries_.size(); ++at) {
    std::size_t slot = entries_[at].hash & mask;
    while (slots_[slot] != kFree) slot = (slot + 1) & mask;
    slots_[slot] = at;
  }
}

bool NameIndex::AddIfNew(std::u16string_view text, std::uint32_t group, TextSpan name,
                         std::uint32_t id) {
  if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
  const std::uint32_t hash = HashOf(group, NameAt(text, name));
  const std::size_t slot = SlotOf(text, hash, group, NameAt(text, name));
  if (slots_[slot] != kFree) return false;
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back({hash, group, name, id});
  return true;
}

std::optional<std::uint32_t> NameIndex::Find(std::u16string_view text, std::uint32_t group,
                                             std::u16string_view name) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t at = slots_[SlotOf(text, HashOf(group, name), group, name)];
  if (at == kFree) return std::nullopt;
  return entries_[at].id;
}

}  // namespace updater::profile
