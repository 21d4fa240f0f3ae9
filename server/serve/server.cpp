#include "server/serve/server.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <vector>

namespace updater::server {
namespace {

constexpr int kSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGUSR1, SIGUSR2};

void WriteToStderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  // One write a line, so lines never mix with another writer's.
  [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

// How the log names the channel served: not at all for the live one, whose lines stay as scripts
// that know no channels read them.
std::string OfChannel(const std::string& channel) {
  return channel == kLiveChannel ? "" : " of channel " + channel;
}

sigset_t HeldSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

// Who the agent check answers: those named for it, else the balancers, else this host.
std::vector<AddressRange> AgentCheckers(const ServeOptions& options) {
  if (!options.agent_from.empty()) return options.agent_from;
  if (!options.proxy_from.empty()) return options.proxy_from;
  return {*AddressRange::Parse("127.0.0.0/8"), *AddressRange::Parse("::1")};
}

}  // namespace

Server::Server(ServeOptions options)
    : options_(std::move(options)),
      store_(options_.store),
      log_(options_.log ? options_.log : WriteToStderr, options_.log_queue_lines,
           stats_.log_lines_dropped),
      connections_(
          options_, stats_, [this](std::string_view line) { Log(line); },
          [this] { StopEveryLoop(); }),
      control_work_(asio::make_work_guard(io_)),
      strand_(asio::make_strand(io_)),
      acceptor_(strand_),
      signals_(strand_),
      stop_deadline_(strand_),
      accept_pause_(strand_) {
  stats_.configured = {
      .channel = options_.channel,
      .max_connections = options_.max_connections,
      .max_per_address = options_.max_per_address,
      .max_per_network = options_.max_per_network,
      .idle_timeout_seconds = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(options_.limits.idle_timeout).count()),
      .stop_deadline_seconds = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(options_.stop_deadline).count()),
  };
  // A client that goes away mid-send must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  const unsigned threads =
      options_.threads ? options_.threads : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) {
    connection_loops_.push_back(std::make_unique<asio::io_context>(1));
    loop_work_.push_back(asio::make_work_guard(*connection_loops_.back()));
    // A loop's descriptors (its epoll, eventfd and timerfd) are made here, by its first timer,
    // not at the first accept into it, when every descriptor may be taken.
    const asio::steady_timer makes_the_reactor(*connection_loops_.back());
  }
  current_ = ServedRelease::LoadCurrent(store_, options_.channel, options_.kept_payloads);
  ListenOn(acceptor_, "players", options_.address, options_.port);
  port_ = acceptor_.local_endpoint().port();
  Log("serving release " + current_->Id() + " (" + std::to_string(current_->FileCount()) +
      " files)" + OfChannel(options_.channel) + " on " + AddressAndPort(options_.address, port_));
  if (!options_.metrics_address.empty()) {
    metrics_ = std::make_unique<MetricsEndpoint>(
        io_, options_.metrics_address, options_.metrics_port, options_.max_metrics_connections,
        [this] { return MetricsText(stats_, *CurrentRelease()); });
    Log("metrics on http://" + AddressAndPort(options_.metrics_address, metrics_->Port()) +
        "/metrics");
  }
  if (!options_.agent_address.empty()) {
    std::vector<AddressRange> checkers = AgentCheckers(options_);
    std::string answered;
    for (const auto& range : checkers) answered += " " + range.ToString();
    agent_ = std::make_unique<AgentEndpoint>(io_, options_.agent_address, options_.agent_port,
                                             std::move(checkers), options_.max_agent_connections,
                                             options_.agent_answer_time,
                                             [this] { return stats_.draining.load(); });
    Log("agent check on " + AddressAndPort(options_.agent_address, agent_->Port()));
    Log("agent check answers" + answered + " only");
  }
  Accept();
  reloader_ = std::jthread([this](std::stop_token stop) { Reloads(stop); });
}

Server::~Server() = default;

void Server::HoldSignals() {
  const sigset_t set = HeldSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Server::Run(bool signals) {
  if (signals) {
    // The signals stay blocked in every thread for good: a handler would run on whichever thread
    // the kernel picks, and two signals sent one after the other could then be acted on in the
    // other order. Read from one descriptor, they come one at a time, those held back since
    // start-up first.
    HoldSignals();
    const sigset_t set = HeldSignals();
    const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "cannot read signals");
    signals_.assign(fd);
    asio::dispatch(strand_, [this] { WaitForSignal(); });
  }
  std::vector<std::jthread> workers;
  for (auto& loop : connection_loops_) workers.emplace_back([&loop = *loop] { loop.run(); });
  io_.run();
  // The control loop ends only when everything is over (or ended at once): so do the others.
  StopEveryLoop();
}

void Server::StopEveryLoop() {
  io_.stop();
  for (auto& loop : connection_loops_) loop->stop();
}

// Round robin: the loops share the connections evenly in number.
asio::io_context& Server::NextConnectionsLoop() {
  asio::io_context& loop = *connection_loops_[next_loop_];
  next_loop_ = (next_loop_ + 1) % connection_loops_.size();
  return loop;
}

void Server::WaitForSignal() {
  signals_.async_read_some(asio::buffer(signals_read_),
                           [this](const std::error_code& error, std::size_t count) {
                             if (error == asio::error::operation_aborted) return;
                             if (error)
                               return Log("cannot read signals any more: " + error.message());
                             for (std::size_t i = 0; i < count / sizeof(signalfd_siginfo); ++i) {
                               TakeSignal(static_cast<int>(signals_read_[i].ssi_signo));
                             }
                             WaitForSignal();
                           });
}

void Server::TakeSignal(int signal) {
  if (signal == SIGHUP) {
    AskReload();
  } else if (signal == SIGUSR1) {
    Drain();
  } else if (signal == SIGUSR2) {
    EndDrain();
  } else if (stopping_) {
    Log("asked to stop again: ending every transfer now");
    ArmStopDeadline(std::chrono::milliseconds(0));
  } else {
    StopOnStrand();
  }
}

void Server::Accept() {
  acceptor_.async_accept(NextConnectionsLoop(), [this](const std::error_code& error,
                                                       ConnectionSocket socket) {
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (error) {
      // Out of descriptors, most likely: the connections under way go on;
      // try again shortly.
      if (auto line = accept_failures_.Failed(error.message(), std::chrono::steady_clock::now())) {
        Log(*line);
      }
      accept_pause_.expires_after(kAcceptPause);
      accept_pause_.async_wait([this](const std::error_code& paused) {
        if (!paused && acceptor_.is_open()) Accept();
      });
      return;
    }
    connections_.Admit(std::move(socket), CurrentRelease());
    Accept();
  });
}

void Server::AskReload() {
  {
    const std::lock_guard lock(mutex_);
    reload_asked_ = true;
  }
  reload_changed_.notify_all();
}

// The reloads SIGHUP asks for, one at a time, so that reading a large manifest never holds an io
// thread; asks that come during one are served by one more.
void Server::Reloads(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!reload_changed_.wait(lock, stop, [&] { return reload_asked_; })) return;
      reload_asked_ = false;
    }
    Reload();
  }
}

void Server::Reload() {
  try {
    auto release = ServedRelease::LoadCurrent(store_, options_.channel, options_.kept_payloads);
    std::string previous;
    {
      const std::lock_guard lock(mutex_);
      if (release->Id() == current_->Id()) return;
      previous = current_->Id();
      current_.swap(release);
    }
    Log("serving release " + CurrentRelease()->Id() + OfChannel(options_.channel) +
        " to new connections (was " + previous + ")");
  } catch (const std::exception& error) {
    Log(std::string("reload failed, still serving the release before: ") + error.what());
  }
}

void Server::Drain() {
  const std::size_t open = connections_.BeginDrain();
  Log("draining: new dialogues are refused, " + std::to_string(open) +
      " transfers under way may finish");
}

void Server::EndDrain() {
  if (connections_.EndDrain()) {
    Log("drain ended: new dialogues are served");
  } else {
    Log("drain not ended: the server is stopping");
  }
}

void Server::Stop() {
  asio::post(strand_, [this] { StopOnStrand(); });
}

void Server::StopOnStrand() {
  if (stopping_) return;
  stopping_ = true;
  // Behind a balancer that asks the agent, a closed listener would fail its health check and
  // have the replica's sessions cut; it stays open while the stop drains.
  const bool keep_listening = agent_ != nullptr;
  const std::size_t open = connections_.BeginStop(keep_listening).value_or(0);
  if (keep_listening) {
    Log("stopping: draining, " + std::to_string(open) + " transfers under way may finish");
  } else {
    std::error_code ignored;
    acceptor_.close(ignored);
    accept_pause_.cancel();
    Log("stopping: " + std::to_string(open) + " connections under way may finish");
  }
  if (open == 0) return StopEveryLoop();
  ArmStopDeadline(options_.stop_deadline);
}

void Server::ArmStopDeadline(std::chrono::milliseconds after) {
  stop_deadline_.expires_after(after);
  stop_deadline_.async_wait([this](const std::error_code& error) {
    if (!error) connections_.StopAll();
  });
}

std::shared_ptr<const ServedRelease> Server::CurrentRelease() const {
  const std::lock_guard lock(mutex_);
  return current_;
}

void Server::Log(std::string_view line) {
  if (!options_.log_timestamps) return log_.Push(line);
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(stamp + length, sizeof stamp - length, ".%03dZ ", static_cast<int>(millis));
  log_.Push(std::string(stamp).append(line));
}

}  // namespace updater::server
