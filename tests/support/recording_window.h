// A window for checks run in tests: it answers with a set host and port and records everything the
// check does to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/check_window.h"

namespace updater::test {

class RecordingWindow : public CheckWindow {
 public:
  RecordingWindow(std::string initial_host, long initial_port)
      : host(std::move(initial_host)), port(initial_port) {}

  std::string HostText() override { return host; }
  long PortValue() override { return port; }
  void SetServer(std::string_view new_host, long new_port) override {
    host = new_host;
    port = new_port;
    server_set = true;
  }
  void AppendLog(std::string_view line) override { log.emplace_back(line); }
  void GiveBackCheckButton(std::string_view new_caption) override {
    button_enabled = true;
    caption = new_caption;
    log_size_when_button_given_back = log.size();
  }
  void EndProcess(CheckOutcome outcome) override {
    process_ended = true;
    ended_with = outcome;
  }

  std::string host;
  long port;
  bool server_set = false;
  std::vector<std::string> log;
  bool button_enabled = false;
  std::string caption;
  std::size_t log_size_when_button_given_back = 0;
  bool process_ended = false;
  std::optional<CheckOutcome> ended_with;  // what EndProcess was told
};

}  // namespace updater::test
