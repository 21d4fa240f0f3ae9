/*
 * Holds the one process-wide mutex that each caller is given.
 */
#include "update/write_gate.h"

namespace updater {

std::mutex& FileWriteGate() {
  static std::mutex gate;
  return gate;
}

}  // namespace updater
