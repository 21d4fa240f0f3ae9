// One client's connection, from its greeting to its end, all from one release. It owns its
// socket, its request handler (which holds the line buffer), its idle deadline and the payload
// being sent; payloads go from the store's file to the socket by sendfile. Anything the server
// does not accept ends this connection alone.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "server/request_handler.h"
#include "server/serve_stats.h"
#include "server/served_release.h"

namespace updater::server {

class Connection;

// What a connection needs from whoever keeps it.
class ConnectionOwner {
 public:
  virtual ~ConnectionOwner() = default;
  virtual void ConnectionEnded(Connection& connection, std::string_view log_line) = 0;
  virtual ServeStats& Stats() = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::ip::tcp::socket socket, std::string client,
             std::shared_ptr<const ServedRelease> release, std::chrono::milliseconds idle_timeout,
             ConnectionOwner& owner);

  const std::string& Client() const { return client_; }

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
  void Moved() { last_progress_ = std::chrono::steady_clock::now(); }
  void Finish(Ending ending);

  asio::ip::tcp::socket socket_;
  asio::steady_timer idle_timer_;
  std::string client_;
  RequestHandler handler_;
  std::chrono::milliseconds idle_timeout_;
  ConnectionOwner& owner_;

  // What is being sent: bytes the handler holds (a word, the list, a file's header), then the
  // payload.
  std::string_view out_;
  platform::UniqueFd payload_;
  off_t payload_offset_ = 0;
  std::uint64_t payload_left_ = 0;
  bool payload_packed_ = false;
  bool sending_file_ = false;

  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_progress_;
  std::uint64_t files_sent_ = 0;
  std::uint64_t bytes_sent_ = 0;
  bool ended_ = false;
};

}  // namespace updater::server
