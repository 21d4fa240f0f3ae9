// The window's behaviour, once, against a view without a toolkit: construction, the wait caption,
// checks attended and unattended, the fallback without a thread, focus, closing during a write,
// progress, the port field and the log's bound.
#include "app/form/shared_form.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "app/form/shown_line.h"
#include "tests/form/fake_view.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_folder.h"
#include "update/update_check.h"
#include "update/write_gate.h"

namespace updater::test {
namespace {

using namespace std::chrono_literals;

const char kEnglish[] =
    "[Game Options]\nLanguage=engl\nRemoteHost_0=first.example\nRemoteHost_1=second.example\n";

class FormTest : public ::testing::Test {
 protected:
  ~FormTest() override {
    if (worker_.joinable()) worker_.join();
  }

  form::FormSetup Setup(std::string_view config, bool unattended = false) {
    form::FormSetup setup;
    setup.config = game_.ProfileOf(config);
    setup.check.unattended = unattended;
    setup.check.default_host = "127.0.0.1";
    setup.check.game_folder = game_.Game();
    setup.check.timeouts = {5s, 5s};
    setup.end_process = [this](CheckOutcome outcome) {
      ended_with_ = outcome;
      ++process_ends_;
    };
    setup.log_copy = [this](std::string_view line) { copy_.emplace_back(line); };
    // The check on a thread of the test's own, so that the test can wait for its end.
    setup.start_check = [this](std::shared_ptr<CheckWindow> window, CheckSettings settings) {
      progress_ = settings.progress;
      if (!run_checks_) return true;  // a check that runs for as long as the test wants
      worker_ = std::thread([this, window, settings] {
        RunUpdateCheck(*window, settings);
        std::lock_guard lock(ui_->mutex);
        check_over_ = true;
        ui_->changed.notify_all();
      });
      return true;
    };
    return setup;
  }

  std::unique_ptr<form::SharedForm> Open(form::FormSetup setup) {
    return std::make_unique<form::SharedForm>(view_, std::make_unique<PumpedUiThread>(ui_),
                                              std::move(setup));
  }

  bool RunUntilIdle() {
    return RunUntil(*ui_, [&] {
      return view_.check_enabled && !view_.log.empty() && view_.log.back() == "Checking end.";
    });
  }

  TempFolder game_;
  FakeView view_;
  std::shared_ptr<PumpedUiThread::Queue> ui_ = std::make_shared<PumpedUiThread::Queue>();
  std::atomic<int> process_ends_{0};
  std::optional<CheckOutcome> ended_with_;  // what the last end of the process was told
  std::vector<std::string> copy_;
  std::shared_ptr<TransferProgress> progress_;
  bool run_checks_ = true;
  bool check_over_ = false;  // under the UI queue's lock
  std::thread worker_;
};

TEST_F(FormTest, ConstructionSetsCaptionsListAndFieldsPerLanguage) {
  const struct {
    const char* config;
    const char* title;
    const char* host_label;
    const char* port_label;
    const char* check;
    std::vector<std::string> servers;
  } cases[] = {
      {kEnglish, "Updater     v1.6", "Host", "Port", "Check", {"first.example", "second.example"}},
      {"[Game Options]\nRemoteHost_0=only.example\n",
       "Обновления     v1.6",
       "Хост",
       "Порт",
       "Проверить",
       {"only.example"}},
#ifndef _WIN32
      // A host name that is not UTF-8 is read as Windows-1251 (on Windows the system's code page
      // reads it: the Win32 window's tests hold that, per code page).
      {"[Game Options]\nLanguage=engl\nRemoteHost_0=\xcf\xf0\xe8\xec\xe5\xf0\n",
       "Updater     v1.6",
       "Host",
       "Port",
       "Check",
       {"Пример"}},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    FakeView view;
    form::SharedForm form(view, std::make_unique<PumpedUiThread>(ui_), Setup(c.config));
    EXPECT_EQ(view.title, c.title);
    EXPECT_EQ(view.host_label, c.host_label);
    EXPECT_EQ(view.port_label, c.port_label);
    EXPECT_EQ(view.caption, c.check);
    EXPECT_EQ(view.servers, c.servers);
    EXPECT_EQ(view.host, "127.0.0.1");  // the default host, whatever the list
    EXPECT_EQ(view.port, "4040");
    EXPECT_TRUE(view.check_enabled);
    EXPECT_TRUE(view.log.empty());
  }
}

TEST_F(FormTest, WaitCaptionCyclesWhileACheckRunsAndNeverWhenIdle) {
  run_checks_ = false;
  const auto form = Open(Setup(kEnglish));
  for (int tick = 0; tick < 3; ++tick) form->WaitTick();
  EXPECT_EQ(view_.captions, std::vector<std::string>{"Check"});  // idle: ticks change nothing

  form->CheckClicked();
  EXPECT_FALSE(view_.check_enabled);
  EXPECT_EQ(view_.caption, "Wait");
  EXPECT_EQ(view_.log, std::vector<std::string>{"Begin checking..."});
  const std::vector<std::string> cycle = {"Wait",
                                          ".Wait.",
                                          "..Wait..",
                                          "...Wait...",
                                          "....Wait....",
                                          ".....Wait.....",
                                          "......Wait......",
                                          ".......Wait.......",
                                          "........Wait........",
                                          ".........Wait........."};
  for (int round = 0; round < 2; ++round) {
    for (const std::string& expected : cycle) {
      form->WaitTick();
      EXPECT_EQ(view_.caption, expected);
    }
  }
  form->CheckClicked();  // the button is disabled: no second check
  EXPECT_EQ(view_.log.size(), 1u);

  form->GiveBackCheckButton("Check");
  const std::size_t captions = view_.captions.size();
  form->WaitTick();
  EXPECT_EQ(view_.caption, "Check");
  EXPECT_EQ(view_.captions.size(), captions);
}

TEST_F(FormTest, AttendedChecksAddTheirLinesBelowEachOther) {
  const auto form = Open(Setup(kEnglish));
  for (int round = 0; round < 2; ++round) {
    ScriptPeer peer;
    GreetAndList(peer, ListBody({})).Expect(kBye).Close();
    peer.Start();
    view_.port = std::to_string(peer.Port());
    form->CheckClicked();
    ASSERT_TRUE(RunUntilIdle());
    worker_.join();
  }
  const std::vector<std::string> expected = {"Begin checking...", "No update needed.",
                                             "Checking end.",     "Begin checking...",
                                             "No update needed.", "Checking end."};
  EXPECT_EQ(view_.log, expected);
  EXPECT_EQ(copy_, expected);  // the copy gets every line, in order
  EXPECT_EQ(view_.caption, "Check");
  EXPECT_TRUE(view_.check_enabled);
  EXPECT_EQ(process_ends_.load(), 0);
}

TEST_F(FormTest, UnattendedCheckStartsAtConstructionOnTheDefaultServerAndEndsTheProcess) {
  form::FormSetup setup = Setup(kEnglish, /*unattended=*/true);
  setup.check.default_host = "";  // no server: the check fails at once
  const auto form = Open(std::move(setup));
  // Checking before the window is first shown.
  EXPECT_FALSE(view_.check_enabled);
  EXPECT_EQ(view_.caption, "Wait");
  EXPECT_EQ(view_.log, std::vector<std::string>{"Begin checking..."});
  view_.host = "typed.example";
  ASSERT_TRUE(RunUntilIdle());
  worker_.join();
  EXPECT_EQ(process_ends_.load(), 1);
  EXPECT_EQ(ended_with_, CheckOutcome::Failed);
  EXPECT_EQ(view_.host, "");  // the default server, put into the fields
  EXPECT_EQ(view_.port, "4040");
  EXPECT_EQ(view_.log,
            (std::vector<std::string>{"Begin checking...", "Can't connect to update server.",
                                      "Checking end."}));
}

TEST_F(FormTest, WithoutAThreadTheCheckEndsAtOnce) {
  for (const bool unattended : {false, true}) {
    SCOPED_TRACE(unattended);
    FakeView view;
    process_ends_ = 0;
    form::FormSetup setup = Setup(kEnglish, unattended);
    setup.start_check = [](auto, auto) { return false; };
    form::SharedForm form(view, std::make_unique<PumpedUiThread>(ui_), std::move(setup));
    if (!unattended) form.CheckClicked();
    EXPECT_EQ(view.log, (std::vector<std::string>{"Begin checking...", "Checking end."}));
    EXPECT_TRUE(view.check_enabled);
    EXPECT_EQ(view.caption, "Check");
    EXPECT_FALSE(form.CheckRunning());
    EXPECT_EQ(process_ends_.load(), unattended ? 1 : 0);
    if (unattended) {
      EXPECT_EQ(ended_with_, CheckOutcome::Failed);  // no check, no update
    }
  }
}

TEST_F(FormTest, FocusComesBackToTheButtonOnlyIfItHadIt) {
  run_checks_ = false;
  for (const bool had_focus : {false, true}) {
    SCOPED_TRACE(had_focus);
    FakeView view;
    form::SharedForm form(view, std::make_unique<PumpedUiThread>(ui_), Setup(kEnglish));
    view.has_focus = had_focus;
    form.CheckClicked();
    EXPECT_FALSE(view.has_focus);
    form.GiveBackCheckButton("Check");
    EXPECT_EQ(view.focus_given_back, had_focus ? 1 : 0);
    // The next check starts from where the focus is then.
    view.has_focus = false;
    form.CheckClicked();
    form.GiveBackCheckButton("Check");
    EXPECT_EQ(view.focus_given_back, had_focus ? 1 : 0);
  }
}

TEST_F(FormTest, ClosingDuringACheckEndsTheProcessUnderTheWriteGate) {
  run_checks_ = false;
  std::atomic<bool> gate_held_at_end{false};
  form::FormSetup setup = Setup(kEnglish);
  setup.end_process = [&](CheckOutcome outcome) {
    ++process_ends_;
    ended_with_ = outcome;
    // Another thread finds the gate taken: no file write can begin or be under way.
    std::thread probe([&] {
      const bool free = FileWriteGate().try_lock();
      if (free) FileWriteGate().unlock();
      gate_held_at_end = !free;
    });
    probe.join();
  };
  const auto form = Open(std::move(setup));
  form->Closing();  // idle: the window just closes
  EXPECT_EQ(process_ends_.load(), 0);

  form->CheckClicked();
  form->Closing();
  EXPECT_EQ(process_ends_.load(), 1);
  EXPECT_EQ(ended_with_, CheckOutcome::Failed);  // the check never came to its end
  EXPECT_TRUE(gate_held_at_end.load());
}

TEST_F(FormTest, ClosingWaitsForAFileWriteUnderWay) {
  run_checks_ = false;
  std::atomic<bool> write_done{false};
  form::FormSetup setup = Setup(kEnglish);
  setup.end_process = [&](CheckOutcome) {
    ++process_ends_;
    EXPECT_TRUE(write_done.load());
  };
  const auto form = Open(std::move(setup));
  form->CheckClicked();
  std::promise<void> closing;
  std::thread closer;
  {
    const std::lock_guard write_under_way(FileWriteGate());
    closer = std::thread([&] {
      closing.set_value();
      form->Closing();
    });
    // The write goes on until the window is being closed: a Closing that did not wait for it
    // would end the process before the write is done.
    EXPECT_EQ(closing.get_future().wait_for(1min), std::future_status::ready);
    write_done = true;
  }
  closer.join();
  EXPECT_EQ(process_ends_.load(), 1);
}

TEST_F(FormTest, ProgressShowsInTheButtonWithItsTextPerLanguage) {
  run_checks_ = false;
  const struct {
    const char* config;
    const char* text;
  } cases[] = {{kEnglish, "1024 of 4096 bytes"}, {"", "1024 из 4096 байт"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    FakeView view;
    form::SharedForm form(view, std::make_unique<PumpedUiThread>(ui_), Setup(c.config));
    form.CheckClicked();
    form.WaitTick();
    EXPECT_EQ(view.total, 0u);  // nothing arrives yet
    EXPECT_EQ(view.description, "");
    progress_->Begin(4096);
    progress_->Advance(1024);
    form.WaitTick();
    EXPECT_EQ(view.received, 1024u);
    EXPECT_EQ(view.total, 4096u);
    EXPECT_EQ(view.description, c.text);
    form.GiveBackCheckButton("x");
    EXPECT_EQ(view.total, 0u);
    EXPECT_EQ(view.description, "");
  }
}

TEST_F(FormTest, PortIsReadByTheFieldsRulesAndSetClamped) {
  const auto form = Open(Setup(kEnglish));
  const struct {
    const char* text;
    long value;
    const char* shown_after;
  } reads[] = {
      {"4040", 4040, "4040"}, {"70000", 70000, "70000"},  // reading does not clamp
      {"  $10", 16, "  $10"}, {"0x1F", 31, "0x1F"},      {"-5", -5, "-5"},
      {"", 0, "0"},           {"port", 0, "0"},          {"4294967296", 0, "0"},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.text);
    view_.port = r.text;
    EXPECT_EQ(form->PortValue(), r.value);
    EXPECT_EQ(view_.port, r.shown_after);
  }
  form->SetServer("a.example", 70000);
  EXPECT_EQ(view_.port, "65535");
  form->SetServer("a.example", -1);
  EXPECT_EQ(view_.port, "0");
  EXPECT_EQ(view_.host, "a.example");
}

TEST_F(FormTest, LogKeepsItsNewestLinesAndTheCopyKeepsEvery) {
  run_checks_ = false;
  const auto form = Open(Setup(kEnglish));
  const std::size_t lines = form::kLogLinesKept + form::kLogLinesDroppedAtOnce / 2;
  for (std::size_t i = 0; i < lines; ++i) form->AppendLog(std::to_string(i));
  ASSERT_EQ(copy_.size(), lines);
  EXPECT_EQ(copy_.front(), "0");
  EXPECT_EQ(view_.dropped, form::kLogLinesDroppedAtOnce);
  ASSERT_EQ(view_.log.size(), lines - form::kLogLinesDroppedAtOnce);
  EXPECT_LE(view_.log.size(), form::kLogLinesKept);
  EXPECT_EQ(view_.log.front(), std::to_string(form::kLogLinesDroppedAtOnce));
  EXPECT_EQ(view_.log.back(), std::to_string(lines - 1));
}

TEST_F(FormTest, LongLinesAreShownCutAndCopiedWhole) {
  const auto form = Open(Setup(kEnglish));
  const std::string line = "Receive " + std::string(10'000'000, 'n') + " 1 bytes.";
  form->AppendLog(line);
  ASSERT_EQ(view_.log.size(), 1u);
  EXPECT_LE(view_.log[0].size(), form::kLongestShownLine);
  EXPECT_NE(view_.log[0].find("\u2026"), std::string::npos);
  EXPECT_EQ(copy_, std::vector<std::string>{line});
}

TEST_F(FormTest, AFormDestroyedWhileItsCheckRunsIsNeverReached) {
  form::FormSetup setup = Setup(kEnglish);
  setup.check.default_host = "";  // the check fails at once once it has its server
  auto form = Open(std::move(setup));
  view_.host = "";
  form->CheckClicked();
  {
    // The check waits for its first answer from the window.
    std::unique_lock lock(ui_->mutex);
    ASSERT_TRUE(
        ui_->changed.wait_for(lock, std::chrono::minutes(1), [&] { return !ui_->calls.empty(); }));
  }
  // The form goes while the window's thread goes on serving the calls.
  form.reset();
  view_.form_gone = true;
  ASSERT_TRUE(RunUntil(*ui_, [&] { return check_over_; }));
  worker_.join();
  EXPECT_EQ(view_.calls_after_form_gone, 0);
  EXPECT_EQ(view_.log, std::vector<std::string>{"Begin checking..."});
}

// Where the view takes log lines from any thread, the worker adds its lines itself, never waiting
// for the window's thread; elsewhere every line is added on the window's thread. Either way the
// log and its copy get every line in order.
TEST_F(FormTest, LogLinesComeFromTheWorkerOnlyWhereTheViewTakesThemFromAnyThread) {
  for (const bool any_thread : {false, true}) {
    SCOPED_TRACE(any_thread);
    view_.log.clear();
    view_.log_threads.clear();
    copy_.clear();
    check_over_ = false;
    view_.any_thread_log = any_thread;
    const auto form = Open(Setup(kEnglish));
    ScriptPeer peer;
    GreetAndList(peer, ListBody({})).Expect(kBye).Close();
    peer.Start();
    view_.port = std::to_string(peer.Port());
    form->CheckClicked();
    const std::thread::id worker_id = worker_.get_id();
    ASSERT_TRUE(RunUntil(*ui_, [&] { return check_over_; }));
    worker_.join();
    const std::vector<std::string> expected = {"Begin checking...", "No update needed.",
                                               "Checking end."};
    EXPECT_EQ(view_.log, expected);
    EXPECT_EQ(copy_, expected);
    const std::thread::id ui_id = std::this_thread::get_id();
    const std::thread::id worker_lines = any_thread ? worker_id : ui_id;
    EXPECT_EQ(view_.log_threads, (std::vector<std::thread::id>{ui_id, worker_lines, worker_lines}));
  }
}

// A line coming straight in holds the form's going away until it is added; the lines after it
// never reach the view.
TEST_F(FormTest, AFormGoingAwayWaitsForTheLineComingStraightIn) {
  view_.any_thread_log = true;
  bool line_entered = false;  // under the UI queue's lock
  std::promise<void> let_line_go;
  std::shared_future<void> go = let_line_go.get_future().share();
  std::atomic<bool> first_worker_line = true;
  const std::thread::id ui_id = std::this_thread::get_id();
  view_.on_log_line = [&] {
    if (std::this_thread::get_id() != ui_id && first_worker_line.exchange(false)) {
      {
        std::lock_guard lock(ui_->mutex);
        line_entered = true;
      }
      ui_->changed.notify_all();
      go.wait();
    }
  };
  form::FormSetup setup = Setup(kEnglish);
  setup.check.default_host = "";  // the check fails at once once it has its server
  auto form = Open(std::move(setup));
  view_.host = "";
  form->CheckClicked();
  // The window's thread serves the check until the worker is inside the view with a line.
  ASSERT_TRUE(RunUntil(*ui_, [&] { return line_entered; }));
  auto gone = std::async(std::launch::async, [&] { form.reset(); });
  EXPECT_EQ(gone.wait_for(200ms), std::future_status::timeout);  // held by the line under way
  let_line_go.set_value();
  gone.get();
  {
    const std::lock_guard lock(view_.log_mutex);
    view_.form_gone = true;
  }
  // The rest of the check finds no form: the window's thread serves it (its calls do nothing).
  ASSERT_TRUE(RunUntil(*ui_, [&] { return check_over_; }));
  worker_.join();
  EXPECT_EQ(view_.calls_after_form_gone, 0);
  EXPECT_EQ(view_.log,
            (std::vector<std::string>{"Begin checking...", "Can't connect to update server."}));
}

}  // namespace
}  // namespace updater::test
