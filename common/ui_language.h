// The language of the program's texts, as the game's configuration names it.
#pragma once

#include <cstdint>

namespace updater {

enum class UiLanguage : std::int32_t { Russian = 0, English = 1 };

}  // namespace updater
