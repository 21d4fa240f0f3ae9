// What a check needs of the window that started it. The window carries each call out on its own
// thread, in the order made, and returns only when it is done; tests put a recording fake here.
#pragma once

#include <string>
#include <string_view>

#include "update/check_outcome.h"

namespace updater {

class CheckWindow {
 public:
  virtual ~CheckWindow() = default;

  // The host field's text (UTF-8), exactly as typed or picked.
  virtual std::string HostText() = 0;
  // The port field's value, read by the field's own rules.
  virtual long PortValue() = 0;
  // Puts a server into the host and port fields (the unattended defaults).
  virtual void SetServer(std::string_view host, long port) = 0;
  // Adds one line (UTF-8) at the end of the log and shows it before returning.
  virtual void AppendLog(std::string_view line) = 0;
  // Enables the Check button again with the given caption.
  virtual void GiveBackCheckButton(std::string_view caption) = 0;
  // Ends the process (unattended runs, after the last line); how the check ended may set its exit
  // code.
  virtual void EndProcess(CheckOutcome outcome) = 0;
};

}  // namespace updater
