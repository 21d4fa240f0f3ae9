// The window's cost on a check: 10,000 files of 4 KiB fetched through the real window and through
// the recording fake (the difference over the lines is the window's cost per log line), a 512 MiB
// fetch with and without progress published, and the memory of a log of 100,000 lines. Runs on
// whatever platform QT_QPA_PLATFORM names (windowless when unset); scripts/window_bench.sh runs it
// windowless and on an X server.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QTextBlock>
#include <fstream>

#include "app/qt/main_form.h"
#include "bench/dataset.h"
#include "peer/update_server.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_folder.h"
#include "update/update_check.h"

namespace {

using updater::test::TempFolder;

constexpr int kFiles = 10000;

// The second field of /proc/self/statm is the resident set in pages, hence the page size: 25,600
// pages of 4,096 bytes give 100 MiB.
double ResidentMiB() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_Fetch10000ThroughTheFake(benchmark::State& state) {
  // Built once, before the loop, so that making the 10,000 files is not timed.
  updater::peer::UpdateServer server(updater::bench::TenThousandSmallFiles());
  std::size_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new folder for each iteration keeps one fetch from finding the files of the last. The
    // pointer lets reset() delete the folder while the timer is paused.
    auto game = std::make_unique<TempFolder>();
    state.ResumeTiming();
    updater::CheckSettings settings;
    settings.language = updater::UiLanguage::English;
    settings.game_folder = game->Game();
    updater::test::RecordingWindow window("127.0.0.1", server.Port());
    updater::RunUpdateCheck(window, settings);
    lines = window.log.size();
    state.PauseTiming();
    game.reset();
    state.ResumeTiming();
  }
  state.counters["log_lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_Fetch10000ThroughTheFake)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Fetch10000ThroughTheWindow(benchmark::State& state) {
  updater::peer::UpdateServer server(updater::bench::TenThousandSmallFiles());
  for (auto _ : state) {
    state.PauseTiming();
    // As with the fake, each iteration starts from its own folder; building and showing the form
    // stay outside the timing too.
    auto game = std::make_unique<TempFolder>();
    updater::FormSetup setup;
    setup.config = game->ProfileOf("[Game Options]\nLanguage=engl\n");
    setup.check.default_host = "127.0.0.1";
    setup.check.game_folder = game->Game();
    auto form = std::make_unique<updater::TMainForm>(std::move(setup));
    form->CsePort->SetValue(server.Port());
    form->show();
    // Handles the events that showing the form has queued, so that they are not charged to the
    // fetch.
    QApplication::processEvents();
    state.ResumeTiming();
    form->BCheckClick();
    // Two signs must agree before the clock stops: the button is enabled again and the log's last
    // line is the closing one. Without the second, log lines still to be appended could fall
    // outside the measurement.
    while (!form->BCheck->isEnabled() ||
           !form->MLog->document()->lastBlock().text().startsWith("Checking end.")) {
      // The 50 ms limit brings the loop back to its test even while events keep arriving.
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    state.PauseTiming();
    state.counters["log_lines"] = form->MLog->document()->blockCount();
    // The form goes before the folder that its settings point into.
    form.reset();
    game.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Fetch10000ThroughTheWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

// One file of 512 MiB through the recording fake; argument 1 publishes the progress as the window
// has it done, 0 does not.
void BM_Fetch512MiB(benchmark::State& state) {
  const std::size_t size = std::size_t{512} << 20;
  updater::peer::UpdateServer server(
      {updater::peer::MakeServedFile("big.pak", updater::bench::MixedContent(size, 7), false)});
  const auto progress = std::make_shared<updater::TransferProgress>();
  for (auto _ : state) {
    state.PauseTiming();
    auto game = std::make_unique<TempFolder>();
    state.ResumeTiming();
    updater::CheckSettings settings;
    settings.language = updater::UiLanguage::English;
    settings.game_folder = game->Game();
    // Both arguments run the same code but for this assignment, so the gap between their times is
    // the cost of publishing progress.
    if (state.range(0) != 0) settings.progress = progress;
    updater::test::RecordingWindow window("127.0.0.1", server.Port());
    updater::RunUpdateCheck(window, settings);
    state.PauseTiming();
    // Success means exactly four log lines with "Done" in the second; a fetch that failed early
    // must not pass for a fast one.
    const bool fetched = window.log.size() == 4 && window.log[1].starts_with("Done");
    game.reset();
    state.ResumeTiming();
    if (!fetched) {
      state.SkipWithError(("the fetch failed: " + window.log.back()).c_str());
      // SkipWithError only marks the run as failed; leaving the loop is up to the caller.
      break;
    }
  }
  // Five iterations make 2,684,354,560 bytes, more than a signed 32-bit count holds.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Fetch512MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LogOf100000Lines(benchmark::State& state) {
  for (auto _ : state) {
    TempFolder folder;
    updater::FormSetup setup;
    setup.config = folder.ProfileOf("[Game Options]\nLanguage=engl\n");
    updater::TMainForm form(std::move(setup));
    form.show();
    QApplication::processEvents();
    // Taken once the form is on show, so that the difference below leaves out the form's own
    // start-up memory.
    const double before = ResidentMiB();
    for (int i = 0; i < 100000; ++i) {
      // Even numbers give a "Receive" line and odd ones a "Done" line: 102 gives "Receive
      // small\2\f102 4096 bytes."
      form.Form().AppendLog(i % 2 ? "Done, for 0 seconds."
                                  : "Receive small\\" + std::to_string(i % 100) + "\\f" +
                                        std::to_string(i) + " 4096 bytes.");
    }
    state.counters["log_MiB"] = ResidentMiB() - before;
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
// One iteration only: memory the process keeps from an earlier form could be reused and hide the
// log's growth.
BENCHMARK(BM_LogOf100000Lines)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Has to precede the QApplication, whose constructor loads the platform plugin; a value set by
  // the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Takes Qt's own options out of argv before the benchmark library parses the rest.
  QApplication application(argc, argv);
  benchmark::AddCustomContext("qt_platform", QGuiApplication::platformName().toStdString());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
