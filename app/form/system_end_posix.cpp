#include <unistd.h>

#include "app/form/system_end.h"

namespace updater::form {

void EndNow() {
  ::_exit(0);
}

void WaitForTheEnd() {
  while (true) ::pause();
}

}  // namespace updater::form
