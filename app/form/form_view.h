// What the shared form needs of a window: the controls as plain values. Each toolkit implements
// it over its own controls; the form decides what goes into them. Every call is made on the
// window's (UI) thread, but for the log where the view says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace updater::form {

class FormView {
 public:
  virtual ~FormView() = default;

  virtual void SetTitle(std::string_view text) = 0;
  virtual void SetHostLabel(std::string_view text) = 0;
  virtual void SetPortLabel(std::string_view text) = 0;

  // The host field's list (shown names, UTF-8), in order; the field's text stays as it is.
  virtual void SetServerList(std::span<const std::string> hosts) = 0;
  virtual std::string HostText() const = 0;
  virtual void SetHostText(std::string_view text) = 0;

  // The port field's text as typed; the form reads and writes it by the port field's rules.
  virtual std::string PortText() const = 0;
  virtual void SetPortText(std::string_view text) = 0;

  virtual void SetCheckCaption(std::string_view text) = 0;
  virtual void EnableCheck(bool enabled) = 0;
  // Whether the Check button has the keyboard focus.
  virtual bool CheckHasFocus() const = 0;
  // The check has ended and the button had the focus when it began: the view gives the focus
  // back to the button unless the user has put it elsewhere meanwhile.
  virtual void GiveFocusBackToCheck() = 0;
  // The download's progress in the disabled button: `received` of `total` bytes (total 0: none),
  // with `description` ("N of M bytes", empty for none) for screen readers.
  virtual void ShowCheckProgress(std::uint32_t received, std::uint32_t total,
                                 std::string_view description) = 0;

  // Adds one line (UTF-8, already cut to what the log shows): it is in the log when this returns,
  // on screen then or at the view's next paint.
  virtual void AppendLogLine(std::string_view line) = 0;
  // Takes the oldest `count` lines out of the log.
  virtual void DropOldestLogLines(std::size_t count) = 0;
  // True when the two calls above may also come from a check's worker, one at a time: the view
  // keeps the line at once and shows it on its own thread. The worker then never waits for the
  // window's thread to log a line (under Wine each such wait is a round trip through the
  // wineserver that costs far more than the line).
  virtual bool TakesLogLinesFromAnyThread() const { return false; }
};

}  // namespace updater::form
