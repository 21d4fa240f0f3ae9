#include "app/form/shown_line.h"

namespace updater::form {
namespace {

// What a cut line keeps of its start and of its end (the end holds the size and "bytes.").
constexpr std::size_t kShownHead = 700;
constexpr std::size_t kShownTail = 200;
constexpr std::string_view kEllipsis = "\u2026";

bool IsContinuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string CutInTheMiddle(std::string_view utf8, std::size_t head, std::size_t tail,
                           std::string_view mark) {
  if (utf8.size() <= head + tail) return std::string(utf8);
  std::size_t head_end = head;
  while (head_end > 0 && IsContinuationByte(utf8[head_end])) --head_end;
  std::size_t tail_start = utf8.size() - tail;
  while (tail_start < utf8.size() && IsContinuationByte(utf8[tail_start])) ++tail_start;
  std::string cut;
  cut.reserve(head_end + mark.size() + (utf8.size() - tail_start));
  cut.append(utf8.substr(0, head_end)).append(mark).append(utf8.substr(tail_start));
  return cut;
}

std::string ShownLine(std::string_view utf8) {
  if (utf8.size() <= kLongestShownLine) return std::string(utf8);
  return CutInTheMiddle(utf8, kShownHead, kShownTail, kEllipsis);
}

}  // namespace updater::form
