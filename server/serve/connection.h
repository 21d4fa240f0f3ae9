// One client's connection, from its greeting (after the PROXY header, on a balancer's connection)
// to its end, all from one release. It owns its socket, its request handler (which holds the line
// buffer), its deadlines and the payload being sent; payloads go from the store's file to the
// socket by sendfile, paced by the rate caps. Anything the server does not accept, and a client
// too slow for the limits, ends this connection alone.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "server/serve/bounded_acceptor.h"
#include "server/serve/client_watch.h"
#include "server/serve/proxy_header.h"
#include "server/serve/rate_budget.h"
#include "server/serve/request_handler.h"
#include "server/serve/send_pacer.h"
#include "server/serve/serve_options.h"
#include "server/serve/serve_stats.h"
#include "server/serve/served_release.h"
#include "server/serve/watch_queue.h"

namespace updater::server {

class Connection;

// A connection's socket and timer run on one io_context, named by its own executor type: an
// executor of any kind would make each of them, and each wait on them, larger by a polymorphic
// executor, which ten thousand idle connections pay for.
using ConnectionSocket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;
using ConnectionTimer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                                   asio::wait_traits<std::chrono::steady_clock>,
                                                   asio::io_context::executor_type>;

// How the log names a peer: "ADDRESS:PORT", an IPv6 address in brackets ("[2001:db8::1]:4040").
std::string ClientName(const asio::ip::tcp::endpoint& endpoint);

// What a connection needs from whoever keeps it.
class ConnectionOwner {
 public:
  virtual ~ConnectionOwner() = default;
  // `log_line` is empty for a connection that is not a player's (a balancer's health check).
  // Frees the connection's slots, then logs.
  virtual void ConnectionEnded(Connection& connection, std::string_view log_line) = 0;
  virtual ServeStats& Stats() = 0;
  // Counts one more connection under the per-address limits for a player a balancer named: the
  // key it is counted under, or nothing (counting nothing, and saying which limit refused it in
  // `refusal`) when that player or its network has its limit.
  virtual std::optional<std::string> TakeAddress(const asio::ip::address& player,
                                                 Refusal& refusal) = 0;
  // Writes a line to the server's log.
  virtual void Log(std::string_view line) = 0;
  // The budget every connection's sending shares; null when the server's rate is not capped.
  virtual RateBudget* ServerBudget() = 0;
  // The budget the connections counted under `address_key` share; null when a player's rate is
  // not capped or the key is not counted.
  virtual std::shared_ptr<RateBudget> PlayerBudget(const std::string& address_key) = 0;
};

// Its member functions live in files by job: connection.cpp its life from start to end,
// connection_send.cpp sending and pacing, connection_watch.cpp the timers that end a slow client,
// connection_proxy.cpp a balancer's header.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `client` names it in the log; `address_key` is what the per-address limit counted it under
  // (empty: not counted). A connection from a balancer (`from_balancer`) is no player's yet: it
  // must begin with a PROXY header, which names the player to log, count and limit, or says it
  // is the balancer's own health check.
  Connection(ConnectionSocket socket, std::string client, std::string address_key,
             std::shared_ptr<const ServedRelease> release, const ConnectionLimits& limits,
             ConnectionOwner& owner, bool from_balancer = false);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& AddressKey() const { return address_key_; }

  // Before Start: greets, but refuses the dialogue past it (the server drains).
  void RefuseDialogue() { handler_.RefuseDialogue(); }
  void Start();
  // Ends the dialogue where it stands; safe from any thread.
  void Stop();

 private:
  // What the connection counts as, decided once: a player's dialogue (accepted, its end logged
  // and counted) or a balancer's own health check (neither); undecided while a balancer's header
  // is awaited.
  enum class Kind : std::uint8_t { Undecided, Dialogue, HealthCheck };
  // The one place the accepted and health-check counts move.
  void CountAs(Kind kind);

  // connection.cpp
  void Continue();
  void ReadMore();
  ssize_t ReadNow();
  void WaitReadable();
  void TakeRead(ssize_t count);
  void Finish(Ending ending, std::string_view detail = {});
  void Refuse(Refusal refusal);
  // Ends every wait and lets the payload go; the socket stays open until CloseSocket.
  void StopWatching();
  void CloseSocket(Ending ending);
  // connection_send.cpp
  bool Capped() const { return pacer_ && pacer_->Capped(); }
  // Shares the budget of the player the connection is counted under, when players are capped.
  void SharePlayerBudget();
  bool Pump();
  void WaitOrFail();
  void WaitWritable();
  void PauseUntil(const SendPacer::Answer& answer);
  void EndPause();
  std::uint64_t Unsent();
  // connection_watch.cpp
  void WatchLine();
  // Queues the connection on its loop's watch at the nearest of the looks due (the idle timeout,
  // the watched line's deadline, the rate floor, a balancer's header).
  void ArmWatch();
  friend class WatchQueue;
  void LookAtClient();
  std::chrono::steady_clock::time_point NextLookAt() const;
  bool HoldsBytesForClient() const;
  void NoteSent(std::uint64_t bytes);
  // connection_proxy.cpp
  bool TakeProxyHeader(std::size_t count);

  ConnectionSocket socket_;
  // Its loop's, where the looks of the watch wait for their time; each asks at its own.
  WatchQueue& watch_queue_;
  WatchQueue::Place watch_place_;
  // Made at the first pause: a connection the caps never hold back has none.
  std::unique_ptr<ConnectionTimer> pause_timer_;
  std::string client_;
  std::string address_key_;
  RequestHandler handler_;
  // While a balancer's header is awaited.
  std::unique_ptr<ProxyHeaderParser> proxy_header_;
  ConnectionOwner& owner_;
  // Made when a rate cap applies to the connection: most have none, and an idle one would carry
  // the pacer's state for nothing.
  std::unique_ptr<SendPacer> pacer_;
  ClientWatch watch_;

  // What is being sent: bytes the handler holds (a word, the list, a file's header), then the
  // payload.
  std::string_view out_;
  PayloadFile payload_;
  off_t payload_offset_ = 0;
  std::uint64_t payload_left_ = 0;
  std::string_view payload_name_;
  // The watched line's deadline, until it is looked at; max: none.
  std::chrono::steady_clock::time_point line_look_ = std::chrono::steady_clock::time_point::max();
  // Waiting for the rate caps' budget since `paused_at_`, for `paused_cap_`.
  std::chrono::steady_clock::time_point paused_at_;

  std::chrono::steady_clock::time_point started_;
  std::uint64_t files_sent_ = 0;

  // The small fields together, so that ten thousand idle connections pay no padding for them.
  RateCap paused_cap_ = RateCap::Connection;
  Kind kind_ = Kind::Undecided;
  bool payload_packed_ = false;
  bool sending_file_ = false;
  bool reading_ = false;
  bool ended_ = false;
};

}  // namespace updater::server
