/*
 * Runs the listening socket, the signals and the stop timer on one io_context shared by several
 * threads. The constructor loads a release, binds the port and queues the first accept, but no
 * handler runs before Run. Each accepted socket goes to the connection manager together with the
 * release current at that moment. Reload swaps that release under mutex_, while Stop closes the
 * acceptor and leaves open connections until they end or the deadline fires.
 */
#include "server/server.h"

#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

namespace updater::server {
namespace {

// When the system has no descriptor left for an accept, wait this long before the next one.
constexpr std::chrono::milliseconds kAcceptPause{100};

void WriteToStderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  // One write a line, so lines of different threads never mix.
  [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

Server::Server(ServeOptions options)
    : options_(std::move(options)),
      store_(options_.store),
      connections_(
          options_, stats_, [this](std::string_view line) { Log(line); }, [this] { io_.stop(); }),
      acceptor_(io_),
      signals_(io_),
      stop_deadline_(io_),
      accept_pause_(io_) {
  // Set before the first Log call below. The connection manager's callback goes through Log, so it
  // picks up this default although it was built earlier.
  if (!options_.log) options_.log = WriteToStderr;
  // A client that goes away mid-send must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Loaded before the port opens, so a store without a usable release throws here and no client
  // ever connects.
  current_ = ServedRelease::LoadCurrent(store_);
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options_.address), options_.port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  // Read back from the socket, because with port 0 the system picks one.
  port_ = acceptor_.local_endpoint().port();
  Log("serving release " + current_->Id() + " (" + std::to_string(current_->FileCount()) +
      " files) on " + options_.address + ":" + std::to_string(port_));
  if (!options_.metrics_address.empty()) {
    metrics_ = std::make_unique<MetricsEndpoint>(
        io_, options_.metrics_address, options_.metrics_port,
        [this] { return MetricsText(stats_, *CurrentRelease()); });
    Log("metrics on http://" + options_.metrics_address + ":" + std::to_string(metrics_->Port()) +
        "/metrics");
  }
  Accept();
}

Server::~Server() = default;

void Server::Run(bool signals) {
  if (signals) {
    signals_.add(SIGHUP);
    signals_.add(SIGTERM);
    signals_.add(SIGINT);
    WaitForSignal();
  }
  // hardware_concurrency may return 0, hence the floor of 1. The calling thread counts too: 8
  // threads are 7 workers plus the caller.
  const unsigned threads =
      options_.threads ? options_.threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::jthread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([this] { io_.run(); });
  // The pending signal wait counts as work, so with signals on this returns through io_.stop().
  // The jthreads then join as the vector is destroyed.
  io_.run();
}

void Server::WaitForSignal() {
  signals_.async_wait([this](const std::error_code& error, int signal) {
    if (error) return;
    if (signal == SIGHUP) {
      Reload();
    } else if (connections_.Stopping()) {
      Log("asked to stop again: ending every transfer now");
      ArmStopDeadline(std::chrono::milliseconds(0));
    } else {
      Stop();
    }
    // One wait delivers one signal, so it is armed again for the next.
    WaitForSignal();
  });
}

void Server::Accept() {
  // Each socket gets its own strand, so handlers run through it do not overlap although many
  // threads run io_.
  acceptor_.async_accept(asio::make_strand(io_),
                         [this](const std::error_code& error, asio::ip::tcp::socket socket) {
                           // Closing the acceptor aborts a pending accept; one that had already
                           // completed is caught by is_open.
                           if (error == asio::error::operation_aborted || !acceptor_.is_open())
                             return;
                           if (error) {
                             // Out of descriptors, most likely: the connections under way go on;
                             // try again shortly.
                             Log("accept failed: " + error.message());
                             accept_pause_.expires_after(kAcceptPause);
                             accept_pause_.async_wait([this](const std::error_code& paused) {
                               if (!paused) Accept();
                             });
                             return;
                           }
                           connections_.Admit(std::move(socket), CurrentRelease());
                           Accept();
                         });
}

void Server::Reload() {
  try {
    // Loaded outside the mutex, since it reads the disk and may wait for a lock; accepts are held
    // up just for the swap.
    auto release = ServedRelease::LoadCurrent(store_);
    std::string previous;
    {
      const std::lock_guard lock(mutex_);
      if (release->Id() == current_->Id()) return;
      previous = current_->Id();
      current_ = std::move(release);
    }
    Log("serving release " + CurrentRelease()->Id() + " to new connections (was " + previous + ")");
  } catch (const std::exception& error) {
    Log(std::string("reload failed, still serving the release before: ") + error.what());
  }
}

void Server::Stop() {
  asio::post(io_, [this] { StopOnIo(); });
}

void Server::StopOnIo() {
  const auto open = connections_.BeginStop();
  if (!open) return;
  std::error_code ignored;
  acceptor_.close(ignored);
  accept_pause_.cancel();
  Log("stopping: " + std::to_string(*open) + " connections under way may finish");
  // With no connection left to end, nothing else would stop the io_context.
  if (*open == 0) return io_.stop();
  ArmStopDeadline(options_.stop_deadline);
}

void Server::ArmStopDeadline(std::chrono::milliseconds after) {
  // Setting a new expiry cancels the wait before it, whose handler then sees an error and does
  // nothing. A second signal thus replaces the long deadline with 0 ms.
  stop_deadline_.expires_after(after);
  stop_deadline_.async_wait([this](const std::error_code& error) {
    if (!error) connections_.StopAll();
  });
}

std::shared_ptr<const ServedRelease> Server::CurrentRelease() const {
  const std::lock_guard lock(mutex_);
  // The caller's copy keeps the release and its lock alive even if Reload swaps current_ right
  // after.
  return current_;
}

void Server::Log(std::string_view line) {
  options_.log(line);
}

}  // namespace updater::server
