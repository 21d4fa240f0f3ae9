// Held while a received file is being written. Whoever must end the process at once (the window
// being closed during a check) takes it first, so that the process never ends in mid-write.
#pragma once

#include <mutex>

namespace updater {

std::mutex& FileWriteGate();

}  // namespace updater
