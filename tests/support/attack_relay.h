// A relay on a loopback port between the updater and an update server, as someone on the network
// path sits there: it passes the dialogue on, and changes what the tests tell it to on the way
// back (the list's entries, a file's reply), or answers a request itself without asking the
// server. It records the client's lines, so that a test sees whether "Bye" came.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace updater::test {

struct ListedEntry {
  std::string name;
  std::string checksum_text;
};

struct FileReply {
  std::string reply_line;  // "Catch" or "Catchpack"
  std::string payload;     // as sent
};

struct Tampering {
  // Edits the server's list before the client gets it.
  std::function<void(std::vector<ListedEntry>&)> list;
  // Edits the server's reply for a name before the client gets it.
  std::function<void(const std::string& name, FileReply&)> reply;
  // Replies the relay gives itself, for names it never asks the server for.
  std::map<std::string, FileReply> own_replies;
};

class AttackRelay {
 public:
  AttackRelay(std::uint16_t server_port, Tampering tampering);
  ~AttackRelay();
  AttackRelay(const AttackRelay&) = delete;
  AttackRelay& operator=(const AttackRelay&) = delete;

  std::uint16_t Port() const { return listener_.Port(); }
  // Every line the client sent so far, over every connection.
  std::vector<std::string> ClientLines() const;

 private:
  void Serve();
  void Relay(platform::StreamSocket& client);

  std::uint16_t server_port_;
  Tampering tampering_;
  platform::ListeningSocket listener_;
  mutable std::mutex lines_mutex_;
  std::vector<std::string> client_lines_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace updater::test
