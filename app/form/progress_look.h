// The download's fill behind the disabled Check button's caption, for both windows: how much of
// the button it covers, and the colours it is drawn in. The system's own disabled caption is grey
// on grey (about 1.7:1): the caption is set so that it reads at least 4.5:1 on the face and on
// the fill. Each window converts its toolkit's colours to and from this plain form and paints.
#pragma once

#include <cstdint>

#include "app/form/colour_contrast.h"

namespace updater::form {

struct ProgressColours {
  Rgb face;
  Rgb caption;
  Rgb fill;
};

// For a button whose face is `face`: the caption from the system's `disabled_caption`, darkened
// (or lightened, on a dark face) until it stands out well from the face, and the fill a tint of
// the selection colour `highlight` on which that caption still reads.
ProgressColours ChooseProgressColours(Rgb face, Rgb disabled_caption, Rgb highlight);

// How far the download has come, as the fill shows it.
class ProgressFill {
 public:
  // `received` of `total` bytes (more than total counts as total); total 0 takes the fill away.
  // False when the fill stays as it was.
  bool Set(std::uint32_t received, std::uint32_t total);
  // The share of the width that the fill covers, 0 to 1 (0 when there is none).
  double Share() const;
  // The pixels the fill covers of a face `width` pixels wide, rounded to the nearest.
  int Width(int width) const;
  bool Shown() const { return total_ != 0; }

 private:
  std::uint32_t received_ = 0;
  std::uint32_t total_ = 0;
};

}  // namespace updater::form
