// The form without a window, for an unattended run where no window can be made (no display, or no
// room for the toolkit's threads): the fields are plain values, nothing is drawn, and the log's
// lines go only to the copy. Its "UI thread" is the caller's: the check runs there, start to end.
#pragma once

#include <functional>
#include <string>

#include "app/form/form_view.h"
#include "app/form/shared_form.h"
#include "app/form/ui_thread.h"

namespace updater::form {

class WindowlessView : public FormView {
 public:
  void SetTitle(std::string_view) override {}
  void SetHostLabel(std::string_view) override {}
  void SetPortLabel(std::string_view) override {}
  void SetServerList(std::span<const std::string>) override {}
  std::string HostText() const override { return host_; }
  void SetHostText(std::string_view text) override { host_ = text; }
  std::string PortText() const override { return port_; }
  void SetPortText(std::string_view text) override { port_ = text; }
  void SetCheckCaption(std::string_view) override {}
  void EnableCheck(bool) override {}
  bool CheckHasFocus() const override { return false; }
  void GiveFocusBackToCheck() override {}
  void ShowCheckProgress(std::uint32_t, std::uint32_t, std::string_view) override {}
  void AppendLogLine(std::string_view) override {}
  void DropOldestLogLines(std::size_t) override {}

 private:
  std::string host_;
  std::string port_;
};

class CallerThread : public UiThread {
 public:
  bool RunAndWait(const std::function<void()>& action) override {
    action();
    return true;
  }
};

// Runs the unattended check of `setup` on this thread, through the form over a WindowlessView; it
// ends as the check's end ends the process.
void RunWindowless(FormSetup setup);

}  // namespace updater::form
