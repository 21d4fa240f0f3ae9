// The serving side of update-server: accepts connections on a control io_context and hands each,
// with the release current at its accept, to the connection manager on one of the io threads: a
// thread per core, each with an io_context of its own, so that a connection lives its whole life
// on one thread and no thread is woken for another's work; takes a
// newly published release on Reload (SIGHUP), drains on Drain (SIGUSR1) until EndDrain (SIGUSR2)
// and stops gracefully on Stop (SIGTERM). The acceptor, its pause, the stop deadline and the
// signals live on one strand; the log is written by a thread of its own, and a reload's reading
// of the store is done off the io threads.
#pragma once

#include <sys/signalfd.h>

#include <array>
#include <asio.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "server/serve/accept_failures.h"
#include "server/serve/agent_endpoint.h"
#include "server/serve/connection_manager.h"
#include "server/serve/log_queue.h"
#include "server/serve/metrics.h"
#include "server/serve/serve_options.h"
#include "server/serve/serve_stats.h"
#include "server/serve/served_release.h"
#include "server/store/store.h"

namespace updater::server {

class Server {
 public:
  // Loads the current release and starts listening. Throws StoreError or std::system_error.
  explicit Server(ServeOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Blocks SIGHUP, SIGTERM, SIGINT, SIGUSR1 and SIGUSR2 in the calling thread and so in every
  // thread it starts; Run(true) then reads them, one at a time in the order they are taken, from
  // a signalfd on the strand. One that comes while the release loads waits for the loop instead
  // of ending the process. Call it before any thread starts (before making the server).
  static void HoldSignals();

  std::uint16_t Port() const { return port_; }
  // The metrics port, 0 when metrics are off.
  std::uint16_t MetricsPort() const { return metrics_ ? metrics_->Port() : 0; }
  // The agent check's port, 0 when there is none.
  std::uint16_t AgentPort() const { return agent_ ? agent_->Port() : 0; }

  // Serves on the configured number of threads until a stop has finished. With `signals`,
  // SIGHUP reloads, SIGUSR1 drains, SIGUSR2 ends the drain, and SIGTERM or SIGINT stop (a second
  // one ends every transfer at once).
  void Run(bool signals);

  // Takes the store's current release for new connections; a connection keeps the release it
  // started with. Reads the store in the calling thread; safe from any thread. On failure the
  // old release stays and the failure is logged.
  void Reload();
  // Refuses new dialogues (each newcomer is greeted, then refused), tells the agent check
  // "drain", and lets the transfers under way go on; until EndDrain. Safe from any thread.
  void Drain();
  void EndDrain();
  // Stops taking new players; transfers under way go on until they end or the stop deadline
  // passes, then Run returns. With an agent check the stop drains, keeping the listener open for
  // the balancer's health checks; without one it closes the listener, so that connects are
  // refused and a client tries its next address. Safe from any thread.
  void Stop();

  std::shared_ptr<const ServedRelease> CurrentRelease() const;
  ServeStats& Stats() { return stats_; }

 private:
  void Accept();
  void WaitForSignal();
  void TakeSignal(int signal);
  void StopOnStrand();
  void ArmStopDeadline(std::chrono::milliseconds after);
  void AskReload();
  void Reloads(std::stop_token stop);
  void Log(std::string_view line);
  void StopEveryLoop();
  asio::io_context& NextConnectionsLoop();

  ServeOptions options_;
  Store store_;
  ServeStats stats_;
  LogQueue log_;
  // One a thread, each run by that thread only; guarded by work until the server stops.
  // Made before the control loop and gone after it: an accept it holds has a socket of one.
  std::vector<std::unique_ptr<asio::io_context>> connection_loops_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> loop_work_;
  asio::io_context io_;  // the acceptor, the signals, the stop, the metrics and agent endpoints
  std::size_t next_loop_ = 0;  // on the strand
  ConnectionManager connections_;
  // Every loop runs until StopEveryLoop: the control loop too, with nothing of its own left to do
  // while the last transfers end on theirs.
  asio::executor_work_guard<asio::io_context::executor_type> control_work_;
  asio::strand<asio::io_context::executor_type> strand_;
  // On the strand:
  asio::ip::tcp::acceptor acceptor_;
  // The held signals, read in order; no thread ever takes them by a handler.
  asio::posix::stream_descriptor signals_;
  std::array<signalfd_siginfo, 16> signals_read_{};
  asio::steady_timer stop_deadline_;
  asio::steady_timer accept_pause_;
  AcceptFailures accept_failures_;
  bool stopping_ = false;

  std::uint16_t port_ = 0;
  std::unique_ptr<MetricsEndpoint> metrics_;
  std::unique_ptr<AgentEndpoint> agent_;

  mutable std::mutex mutex_;  // guards the release and the reload wish below
  std::shared_ptr<const ServedRelease> current_;
  bool reload_asked_ = false;
  std::condition_variable_any reload_changed_;
  std::jthread reloader_;  // last: it ends first
};

}  // namespace updater::server
