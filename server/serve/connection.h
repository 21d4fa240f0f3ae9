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
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "server/serve/proxy_header.h"
#include "server/serve/rate_budget.h"
#include "server/serve/request_handler.h"
#include "server/serve/send_pacer.h"
#include "server/serve/serve_options.h"
#include "server/serve/serve_stats.h"
#include "server/serve/served_release.h"

namespace updater::server {

class Connection;

// How the log names a peer: "ADDRESS:PORT".
std::string ClientName(const asio::ip::tcp::endpoint& endpoint);

// What a connection needs from whoever keeps it.
class ConnectionOwner {
 public:
  virtual ~ConnectionOwner() = default;
  // `log_line` is empty for a connection that is not a player's (a balancer's health check).
  virtual void ConnectionEnded(Connection& connection, std::string_view log_line) = 0;
  virtual ServeStats& Stats() = 0;
  // Counts one more connection under the per-address limit for a player a balancer named;
  // false, counting nothing, when that player has its limit.
  virtual bool TakeAddress(const std::string& key) = 0;
  // The budget every connection's sending shares; null when the server's rate is not capped.
  virtual RateBudget* ServerBudget() = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `client` names it in the log; `address_key` is what the per-address limit counted it under
  // (empty: not counted). A connection from a balancer (`from_balancer`) is no player's yet: it
  // must begin with a PROXY header, which names the player to log, count and limit, or says it
  // is the balancer's own health check.
  Connection(asio::ip::tcp::socket socket, std::string client, std::string address_key,
             std::shared_ptr<const ServedRelease> release, const ConnectionLimits& limits,
             ConnectionOwner& owner, bool from_balancer = false);

  const std::string& Client() const { return client_; }
  const std::string& AddressKey() const { return address_key_; }

  // Before Start: greets, but refuses the dialogue past it (the server drains).
  void RefuseDialogue() { handler_.RefuseDialogue(); }
  void Start();
  // Ends the dialogue where it stands; safe from any thread.
  void Stop();

 private:
  void Continue();
  bool Pump();
  void ReadMore();
  void WaitOrFail();
  void WaitWritable();
  void WatchIdle();
  void WatchLine();
  void WatchRate();
  void WatchProxyHeader();
  bool TakeProxyHeader(std::size_t count);
  void PauseUntil(const SendPacer::Answer& answer);
  void EndPause();
  bool Behind();
  std::uint64_t Unsent();
  std::uint64_t BytesTaken();
  void Moved() { last_progress_ = std::chrono::steady_clock::now(); }
  void Finish(Ending ending, std::string_view detail = {});
  void Refuse(Refusal refusal);
  // Ends every wait and lets the payload go; the socket stays open until CloseSocket.
  void StopWatching();
  void CloseSocket(Ending ending);

  asio::ip::tcp::socket socket_;
  asio::steady_timer idle_timer_;
  asio::steady_timer line_timer_;
  asio::steady_timer rate_timer_;
  asio::steady_timer pause_timer_;
  std::string client_;
  std::string address_key_;
  RequestHandler handler_;
  // While a balancer's header is awaited.
  std::unique_ptr<ProxyHeaderParser> proxy_header_;
  // Counted as a dialogue: accepted, and its end logged and counted. A balancer's connection is
  // counted once its header names a player, or when it ends without one.
  bool dialogue_ = true;
  bool health_check_ = false;
  ConnectionLimits limits_;
  ConnectionOwner& owner_;
  SendPacer pacer_;

  // What is being sent: bytes the handler holds (a word, the list, a file's header), then the
  // payload.
  std::string_view out_;
  platform::UniqueFd payload_;
  off_t payload_offset_ = 0;
  std::uint64_t payload_left_ = 0;
  bool payload_packed_ = false;
  bool sending_file_ = false;
  bool reading_ = false;
  // Waiting for the rate caps' budget, since `paused_at_`, for `paused_cap_`; pauses begun.
  bool paused_ = false;
  std::chrono::steady_clock::time_point paused_at_;
  RateCap paused_cap_ = RateCap::Connection;
  std::uint64_t pauses_ = 0;

  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_progress_;
  // The request line the line deadline watches (1 for the first), 0 for none.
  std::size_t watched_line_ = 0;
  // At the rate floor's last look: what the client had taken, whether it was behind, and the
  // pauses begun by then.
  std::uint64_t taken_at_look_ = 0;
  bool behind_at_look_ = false;
  std::uint64_t pauses_at_look_ = 0;
  std::uint64_t files_sent_ = 0;
  std::uint64_t bytes_sent_ = 0;
  std::uint64_t bytes_received_ = 0;
  bool ended_ = false;
};

}  // namespace updater::server
