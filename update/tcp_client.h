// The blocking IPv4 TCP client that a check talks to the update server through.
//
// Reading goes through a StreamReader (lines at CR LF however the stream is split, a read-ahead
// buffer that later reads take from first). Nothing here throws: failures show as results.
//
// Every wait is bounded: each connection attempt by TcpTimeouts::connect, each receive by
// TcpTimeouts::idle_read (no byte for that long), a whole line by TcpTimeouts::line, and all the
// waiting on the server by a floor on its rate (TcpTimeouts::rate_window), so that a server that
// trickles a line, a list or a payload cannot hold a check for ever. A read that runs out fails
// like a closed connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/rate_floor.h"
#include "update/stream_reader.h"
#include "update/tcp_timeouts.h"
#include "update/transport.h"

namespace updater {

enum class BlockMode { ThreadBlocking };

class TcpClient : private ByteSource {
 public:
  explicit TcpClient(TcpTimeouts timeouts = {},
                     std::unique_ptr<Transport> transport = SocketTransport());
  ~TcpClient() override;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // A dotted IPv4 address, or a host name whose IPv4 addresses are tried in the resolver's order.
  void SetRemoteHost(std::string_view host) { remote_host_ = host; }
  // The port as decimal text.
  void SetRemotePort(std::string_view port) { remote_port_ = port; }
  void SetBlockMode(BlockMode) {}

  // true: opens the socket and makes one connection attempt (every address of a host name, within
  // TcpTimeouts::connect). false: shuts the connection down in
  // both directions and closes it, dropping unread bytes.
  void SetActive(bool active);
  // True when connected; when the attempt of SetActive(true) failed, makes one more.
  bool Connect();
  // True when the connection ended (the server closed it, or it failed) before a single byte
  // arrived on it: what a server that is full and turns players away at once looks like. A read
  // that ran out of time is not such an end.
  bool EndedBeforeAnyByte() const { return dropped_ && !received_any_; }
  // Closes this connection and connects to the host name's next address, within what is left of
  // the budget of the attempt that made it. False when no further address accepts in time.
  bool ConnectNextAddress();

  // Sends the text and CR LF, also after the server has closed its side (it may still read). A
  // failure shows at the next read.
  void Sendln(std::string_view text);
  // The bytes up to the next CR LF, which is consumed. When the connection ends first: the bytes
  // received until then, often none.
  std::string Receiveln();
  // One receive of at most destination.size() bytes: the count (at least 1), 0 when the server has
  // closed the connection, -1 when the receive failed or timed out.
  long ReceiveBuf(std::span<std::byte> destination);
  // Waits until data or the server's close arrives, at most `timeout`. Consumes nothing.
  bool WaitForData(std::chrono::milliseconds timeout);

 private:
  bool Attempt();
  // Forgets everything of the connection before: what was read, how it ended, the rate so far.
  void Restart();
  long Receive(std::span<std::byte> into, SteadyClock::time_point deadline) override;
  long WaitAndReceive(std::span<std::byte> into, SteadyClock::time_point deadline);
  SteadyClock::time_point Now() const override { return transport_->Now(); }

  TcpTimeouts timeouts_;
  std::string remote_host_;
  std::string remote_port_;
  std::unique_ptr<Transport> transport_;  // never null
  StreamReader reader_;
  RateFloor rate_floor_;
  bool ended_ = false;    // closed by the server, failed or timed out: no more waiting
  bool dropped_ = false;  // ended by the server's close or a failure, not by a time limit
  bool received_any_ = false;
};

// Receives exactly destination.size() bytes, or fails as soon as the connection ends.
bool ReceiveExact(TcpClient& connection, std::span<std::byte> destination);

// Receives a 4-byte integer, least significant byte first.
std::optional<std::uint32_t> ReceiveLittleEndian32(TcpClient& connection);

}  // namespace updater
