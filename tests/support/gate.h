// Holds a scripted peer (or any other thread) at a point until the test opens the gate; it opens
// on its own when it goes out of scope, so that a failed test never leaves the peer waiting.
#pragma once

#include <chrono>
#include <future>
#include <mutex>

namespace updater::test {

class Gate {
 public:
  ~Gate() { Open(); }
  void Open() {
    std::call_once(opened_, [this] { promise_.set_value(); });
  }
  // Until opened, or at most kLongestWait (a test that fails never holds the peer for good).
  void Wait() const { future_.wait_for(kLongestWait); }

  static constexpr std::chrono::seconds kLongestWait{20};

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
  std::once_flag opened_;
};

}  // namespace updater::test
