/*
 * Ends through _exit, or sleeps in pause, again after each handled signal.
 */
#include <unistd.h>

#include "app/form/system_end.h"

namespace updater::form {

void EndNow(int exit_code) {
  ::_exit(exit_code);
}

void WaitForTheEnd() {
  while (true) ::pause();
}

}  // namespace updater::form
