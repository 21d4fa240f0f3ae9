#include "app/form/system_end.h"
#include "platform/windows_api.h"

namespace updater::form {

void EndNow(int exit_code) {
  const auto code = static_cast<UINT>(exit_code);
  ::TerminateProcess(::GetCurrentProcess(), code);
  // TerminateProcess does not return for the own process; the compiler cannot know that.
  ::ExitProcess(code);
}

void WaitForTheEnd() {
  while (true) ::Sleep(INFINITE);
}

}  // namespace updater::form
