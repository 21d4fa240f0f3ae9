/*
 * Counts this process's threads by walking a snapshot of the threads in the system.
 */
#include "platform/windows_api.h"
#include "tests/support/process_threads.h"

#include <tlhelp32.h>

namespace updater::test {

int RunningThreadsOfThisProcess() {
  const platform::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  int count = 0;
  for (bool more = ::Thread32First(snapshot.Get(), &entry); more;
       more = ::Thread32Next(snapshot.Get(), &entry)) {
    // The snapshot covers all processes, so the owner decides.
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  return count;
}

}  // namespace updater::test
