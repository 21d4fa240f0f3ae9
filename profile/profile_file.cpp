#include "profile/profile_file.h"

#include <algorithm>
#include <type_traits>

#include "profile/profile_text.h"

namespace updater::profile {
namespace {

// Positions in the text are 32-bit.
constexpr std::size_t kMaxFile = std::size_t{1} << 30;

template <typename Char>
bool IsBlank(Char c) {
  const auto unit = static_cast<std::make_unsigned_t<Char>>(c);
  return (unit >= 0x09 && unit <= 0x0D) || unit == 0x1A || unit == 0x20;
}

template <typename Text>
Text Trim(Text text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A name or value ends at a zero byte, as a C string does.
template <typename Text>
Text UpToZero(Text text) {
  return text.substr(0, text.find(typename Text::value_type{}));
}

TextSpan SpanOf(std::u16string_view text, std::u16string_view part) {
  return {static_cast<std::uint32_t>(part.data() - text.data()),
          static_cast<std::uint32_t>(part.size())};
}

// The value as a buffer of `size` units receives it: quotes wrapped around all of it are taken
// off, and then the text loses one more unit when the buffer could not have held the closing one.
std::u16string_view Copied(std::u16string_view value, std::size_t size) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    const std::u16string_view quoted = value.substr(1);
    std::u16string_view copy = quoted.substr(0, size - 1);
    if (size >= quoted.size() && !copy.empty()) copy.remove_suffix(1);
    return copy;
  }
  return value.substr(0, size - 1);
}

}  // namespace

ProfileFile::ProfileFile() {
  AddSection({});  // the keys before the first section
}

ProfileFile::ProfileFile(std::string_view file) : ProfileFile() {
  text_ = DecodeProfileText(file.substr(0, kMaxFile));
  const std::u16string_view text = text_;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
    const std::u16string_view line = Trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    if (line.front() == u'[') {
      const std::size_t close = line.rfind(u']');
      if (close != std::u16string_view::npos) {
        AddSection(SpanOf(text, UpToZero(Trim(line.substr(1, close - 1)))));
        continue;
      }
    }
    const std::size_t equals = line.find(u'=');
    const std::u16string_view name = UpToZero(Trim(line.substr(0, equals)));
    Value value;
    if (equals != std::u16string_view::npos) {
      value = {SpanOf(text, UpToZero(Trim(line.substr(equals + 1)))), true};
    }
    AddKey(SpanOf(text, name), value);
  }
}

void ProfileFile::AddSection(TextSpan name) {
  section_index_.AddIfNew(text_, 0, name, sections_);
  ++sections_;
}

void ProfileFile::AddKey(TextSpan name, Value value) {
  if (key_index_.AddIfNew(text_, sections_ - 1, name, static_cast<std::uint32_t>(values_.size())))
    values_.push_back(value);
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view fallback, std::size_t buffer_size) const {
  if (buffer_size == 0) return {};
  const std::u16string_view text = text_;
  const std::u16string section_name = FromCodePage(Trim(UpToZero(section)));
  const std::u16string key_name = FromCodePage(Trim(UpToZero(key)));
  if (const auto number = section_index_.Find(text, 0, section_name)) {
    if (const auto found = key_index_.Find(text, *number, key_name)) {
      const Value& value = values_[*found];
      if (value.present)
        return ToCodePage(Copied(text.substr(value.text.begin, value.text.size), buffer_size));
    }
  }
  std::u16string fallback_text = FromCodePage(UpToZero(fallback));
  while (fallback_text.size() > 1 && fallback_text.back() == u' ') fallback_text.pop_back();
  return ToCodePage(Copied(fallback_text, buffer_size));
}

}  // namespace updater::profile
