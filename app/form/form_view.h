// What the shared form needs of a window: the controls as plain values. Each toolkit implements
// it over its own controls; the form decides what goes into them. Every call is made on the
// window's (UI) thread.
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

  // Adds one line (UTF-8, already cut to what the log shows) and shows it before returning.
  virtual void AppendLogLine(std::string_view line) = 0;
  // Takes the oldest `count` lines out of the log.
  virtual void DropOldestLogLines(std::size_t count) = 0;
};

}  // namespace updater::form
