// A window for the shared form without a toolkit: the controls as plain values, and a UI thread
// that the test pumps itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/form/form_view.h"
#include "app/form/ui_thread.h"

namespace updater::test {

class FakeView : public form::FormView {
 public:
  void SetTitle(std::string_view text) override { title = text; }
  void SetHostLabel(std::string_view text) override { host_label = text; }
  void SetPortLabel(std::string_view text) override { port_label = text; }
  void SetServerList(std::span<const std::string> hosts) override {
    servers.assign(hosts.begin(), hosts.end());
  }
  std::string HostText() const override { return host; }
  void SetHostText(std::string_view text) override { host = text; }
  std::string PortText() const override { return port; }
  void SetPortText(std::string_view text) override { port = text; }
  void SetCheckCaption(std::string_view text) override {
    caption = text;
    captions.emplace_back(text);
  }
  void EnableCheck(bool enabled) override {
    if (form_gone) ++calls_after_form_gone;
    check_enabled = enabled;
    if (!enabled) has_focus = false;  // a disabled button loses the focus
  }
  bool CheckHasFocus() const override { return has_focus; }
  void GiveFocusBackToCheck() override {
    has_focus = true;
    ++focus_given_back;
  }
  void ShowCheckProgress(std::uint32_t new_received, std::uint32_t new_total,
                         std::string_view new_description) override {
    received = new_received;
    total = new_total;
    description = new_description;
  }
  void AppendLogLine(std::string_view line) override {
    if (on_log_line) on_log_line();
    const std::lock_guard lock(log_mutex);
    if (form_gone) ++calls_after_form_gone;
    log.emplace_back(line);
    log_threads.push_back(std::this_thread::get_id());
  }
  void DropOldestLogLines(std::size_t count) override {
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(count));
    dropped += count;
  }
  bool TakesLogLinesFromAnyThread() const override { return any_thread_log; }

  std::string title, host_label, port_label, host, port, caption, description;
  std::vector<std::string> servers, log, captions;
  bool check_enabled = true;
  bool has_focus = false;
  int focus_given_back = 0;
  std::uint32_t received = 0, total = 0;
  std::size_t dropped = 0;
  // Where the log's lines were added, one for each line.
  std::vector<std::thread::id> log_threads;
  // The log takes lines from any thread (only then may the two below change while a check runs).
  bool any_thread_log = false;
  std::mutex log_mutex;
  // Set by a test when it destroys the form: the view must hear nothing more.
  bool form_gone = false;
  int calls_after_form_gone = 0;
  // Called as each log line comes, before it is added.
  std::function<void()> on_log_line;
};

// The test's own thread is the UI thread: calls from other threads wait in a queue until the test
// runs them (RunUntil). Once closed, calls return false without running, as a destroyed window's.
class PumpedUiThread : public form::UiThread {
 public:
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<const std::function<void()>*, std::promise<void>>> calls;
    bool closed = false;
    std::thread::id owner = std::this_thread::get_id();
  };

  explicit PumpedUiThread(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

  bool RunAndWait(const std::function<void()>& action) override {
    if (std::this_thread::get_id() == queue_->owner) {
      action();
      return true;
    }
    std::future<void> done;
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->closed) return false;
      std::promise<void> promise;
      done = promise.get_future();
      queue_->calls.emplace_back(&action, std::move(promise));
    }
    queue_->changed.notify_all();
    try {
      done.get();
      return true;
    } catch (const std::future_error&) {
      return false;
    }
  }

 private:
  std::shared_ptr<Queue> queue_;
};

// Runs the queued calls until `done` holds; false after a minute without it (a hung check).
inline bool RunUntil(PumpedUiThread::Queue& queue, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::unique_lock lock(queue.mutex);
  while (!done()) {
    if (queue.calls.empty()) {
      if (queue.changed.wait_until(lock, deadline) == std::cv_status::timeout && !done()) {
        return false;
      }
      continue;
    }
    auto call = std::move(queue.calls.front());
    queue.calls.pop_front();
    lock.unlock();
    (*call.first)();
    call.second.set_value();
    lock.lock();
  }
  return true;
}

// The window goes: queued calls are dropped unrun and later ones refused.
inline void Close(PumpedUiThread::Queue& queue) {
  std::lock_guard lock(queue.mutex);
  queue.closed = true;
  queue.calls.clear();  // the broken promises end the waits
}

}  // namespace updater::test
