#include "app/form/process_end.h"

#include <atomic>
#include <cstdio>

#include "app/form/system_end.h"
#include "update/write_gate.h"

namespace updater::form {
namespace {

std::atomic<StdoutCopy*> log_to_finish{nullptr};
std::atomic_flag ending = ATOMIC_FLAG_INIT;
std::atomic<int> exit_code{0};

}  // namespace

void SetExitCode(int code) {
  exit_code = code;
}

int ExitCode() {
  return exit_code.load();
}

void SetLogToFinish(StdoutCopy* log) {
  log_to_finish = log;
}

void EndProcessNow(int code) {
  if (ending.test_and_set()) WaitForTheEnd();  // another thread is ending the process already
  if (StdoutCopy* log = log_to_finish.load()) log->Drain(StdoutCopy::kEndStall);
  std::fflush(stderr);
  EndNow(code);
}

void EndProcessNow() {
  EndProcessNow(exit_code.load());
}

void EndAfterFileWrite() {
  // Not released: the process ends while it is held, so no new write can begin.
  FileWriteGate().lock();
  EndProcessNow();
}

}  // namespace updater::form
