#include "app/form/progress_look.h"

namespace updater::form {
namespace {

// The caption stands out well from the face, so that the fill can be a clear tint and still
// leave the caption readable on it.
constexpr double kCaptionContrast = 7.0;
// How far the fill's tint goes from the selection colour towards the face.
constexpr double kFillTowardsFace = 0.3;
// A little above readable, so that rounding a channel never takes the fill below it.
constexpr double kFillContrast = kReadableContrast + 0.3;

}  // namespace

ProgressColours ChooseProgressColours(Rgb face, Rgb disabled_caption, Rgb highlight) {
  ProgressColours colours;
  colours.face = face;
  colours.caption = ReadableAgainst(disabled_caption, face, kCaptionContrast);
  colours.fill =
      ReadableAgainst(Blend(highlight, face, kFillTowardsFace), colours.caption, kFillContrast);
  return colours;
}

bool ProgressFill::Set(std::uint32_t received, std::uint32_t total) {
  if (received > total) received = total;
  if (received == received_ && total == total_) return false;
  received_ = received;
  total_ = total;
  return true;
}

double ProgressFill::Share() const {
  if (total_ == 0) return 0.0;
  return static_cast<double>(received_) / static_cast<double>(total_);
}

int ProgressFill::Width(int width) const {
  return static_cast<int>(width * Share() + 0.5);
}

}  // namespace updater::form
