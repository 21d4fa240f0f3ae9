// The window as a check sees it, without a window: for an unattended run where no window can be
// made (no display). The fields are plain values; log lines go only to the sink.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "update/check_window.h"

namespace updater::win32 {

class HeadlessWindow : public CheckWindow {
 public:
  HeadlessWindow(std::function<void(std::string_view)> log_sink, std::function<void()> end_process)
      : log_sink_(std::move(log_sink)), end_process_(std::move(end_process)) {}

  std::string HostText() override { return host_; }
  long PortValue() override { return port_; }
  void SetServer(std::string_view host, long port) override {
    host_ = host;
    port_ = port;
  }
  void AppendLog(std::string_view line) override {
    if (log_sink_) log_sink_(line);
  }
  void GiveBackCheckButton(std::string_view) override {}
  void EndProcess() override {
    if (end_process_) end_process_();
  }

 private:
  std::function<void(std::string_view)> log_sink_;
  std::function<void()> end_process_;
  std::string host_;
  long port_ = 0;
};

}  // namespace updater::win32
