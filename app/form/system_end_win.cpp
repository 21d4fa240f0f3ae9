#include "app/form/system_end.h"
#include "platform/windows_api.h"

namespace updater::form {

void EndNow() {
  ::TerminateProcess(::GetCurrentProcess(), 0);
  // TerminateProcess does not return for the own process; the compiler cannot know that.
  ::ExitProcess(0);
}

void WaitForTheEnd() {
  while (true) ::Sleep(INFINITE);
}

}  // namespace updater::form
